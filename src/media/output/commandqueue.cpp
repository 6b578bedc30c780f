/*
 * Queues closures under a mutex and raises an eventfd counter; one read clears all pending
 * wake-ups, and the whole batch then runs.
 */
#include "media/output/commandqueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace media::output {

CommandQueue::CommandQueue() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_wake)
        throw std::system_error(errno, std::generic_category(), "the sound output's command queue");
}

void CommandQueue::post(std::function<void()> command)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    // Fails only when the counter would overflow, with wake-ups pending anyway.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
}

void CommandQueue::runPosted()
{
    std::uint64_t count = 0;
    // Cleared before the queue is taken: the other way round, a command posted in between would
    // lose its wake-up and sit waiting.
    [[maybe_unused]] const ssize_t n = ::read(m_wake.get(), &count, sizeof count);
    std::deque<std::function<void()>> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    // Run with the mutex released, so a command may itself post(); that one waits for the next
    // runPosted().
    for (auto &command : commands)
        command();
}

} // namespace media::output

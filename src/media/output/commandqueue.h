#pragma once

#include "media/ring/soundring.h"

#include <deque>
#include <functional>
#include <mutex>

namespace media::output {

// Commands for the sound output's thread, posted from any other and run there in the order
// posted: the thread's main loop watches fd() and calls runPosted() once it reads ready.
class CommandQueue {
public:
    // Throws std::system_error when the queue's wake-up cannot be made: without it no
    // command would ever reach the thread.
    CommandQueue();

    int fd() const { return m_wake.get(); }
    void post(std::function<void()> command);
    void runPosted();

private:
    UniqueFd m_wake; // an eventfd
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_commands; // under m_mutex
};

} // namespace media::output

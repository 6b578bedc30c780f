#include "media/client/fileopener.h"

#include "media/client/enginelog.h"

#include <QString>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

namespace {

// What the opening thread and the call that waits for it share: whichever is last to
// let go of it frees it.
struct OpenerState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<FileOpener::Opened> result;
    bool abandoned = false;
};

} // namespace

std::optional<FileOpener::Opened> FileOpener::open(const QByteArray &path, Clock::time_point deadline)
{
    // The calls come one at a time: every opener still running beyond this one was left.
    if (s_running.load() >= kMostLeft) {
        qCWarning(lcEngine).noquote() << QStringLiteral("%1 opens of files that did not answer are still waiting; no more are started").arg(s_running.load());
        return std::nullopt;
    }
    auto state = std::make_shared<OpenerState>();
    ++s_running;
    std::thread([state, path] {
        Opened opened = openNow(path);
        --s_running;
        std::lock_guard lock(state->mutex);
        if (state->abandoned) {
            if (opened.fd >= 0)
                ::close(opened.fd);
            return;
        }
        state->result = opened;
        state->done.notify_one();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_until(lock, deadline, [&] { return state->result.has_value(); })) {
        state->abandoned = true;
        return std::nullopt;
    }
    return state->result;
}

FileOpener::Opened FileOpener::openNow(const QByteArray &path)
{
    // A path descriptor first: it neither reads nor waits on what it names (a named pipe,
    // a device), and tells what it is. Only a regular file is then opened for reading.
    Opened opened;
    const int named = ::open(path.constData(), O_PATH | O_CLOEXEC);
    if (named < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat info {};
    if (::fstat(named, &info) != 0 || !S_ISREG(info.st_mode)) {
        opened.fd = named; // the engine refuses it with words for what it is
        opened.mode = info.st_mode;
        return opened;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(named);
    // Without waiting on a lease another program holds; the engine then reads as from any
    // file, waiting for what it reads.
    opened.fd = ::open(self.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    opened.error = opened.fd < 0 ? errno : 0;
    if (opened.fd >= 0)
        ::fcntl(opened.fd, F_SETFL, ::fcntl(opened.fd, F_GETFL) & ~O_NONBLOCK);
    opened.regular = opened.fd >= 0;
    opened.mode = info.st_mode;
    ::close(named);
    return opened;
}

} // namespace media

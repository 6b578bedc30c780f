#include "media/client/fileopener.h"

#include "media/client/enginelog.h"

#include <QString>

#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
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
            for (int fd : { opened.fd, opened.picture }) {
                if (fd >= 0)
                    ::close(fd);
            }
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
    if (opened.regular)
        opened.picture = openPictureBeside(path);
    return opened;
}

namespace {

// Where a name stands among the covers desktop players look for beside a file, the higher
// the better; 0: none.
int coverRank(const char *name)
{
    const QByteArray lower = QByteArray(name).toLower();
    static const char *const kNamed[] = { "cover.jpg", "cover.jpeg", "cover.png", "folder.jpg", "folder.jpeg", "folder.png" };
    for (int i = 0; i < int(std::size(kNamed)); ++i) {
        if (lower == kNamed[i])
            return int(std::size(kNamed)) + 1 - i;
    }
    return lower.startsWith("front.") && lower.size() > 6 ? 1 : 0;
}

} // namespace

int FileOpener::openPictureBeside(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return -1;
    DIR *listing = ::fdopendir(folderFd);
    if (!listing) {
        ::close(folderFd);
        return -1;
    }
    QByteArray best;
    int bestRank = 0;
    int looked = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (++looked > kMostNamesLooked)
            break;
        const int rank = coverRank(entry->d_name);
        // Of two front.* pictures the first by name, whatever order the folder lists them in.
        if (rank > bestRank || (rank == bestRank && rank > 0 && qstrcmp(entry->d_name, best.constData()) < 0)) {
            best = entry->d_name;
            bestRank = rank;
        }
    }
    int picture = -1;
    if (bestRank > 0) {
        // Only a regular file of a picture's size, and not through a link: opening it
        // neither waits (a pipe) nor does anything (a device).
        picture = ::openat(::dirfd(listing), best.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        if (picture >= 0 && (::fstat(picture, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > kMostPictureBytes)) {
            ::close(picture);
            picture = -1;
        }
        if (picture >= 0)
            ::fcntl(picture, F_SETFL, ::fcntl(picture, F_GETFL) & ~O_NONBLOCK);
    }
    ::closedir(listing);
    return picture;
}

} // namespace media

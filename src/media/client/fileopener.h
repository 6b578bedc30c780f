#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <optional>

namespace media {

// Opens the chosen file on a thread of its own, so that a path on a mount that no longer
// answers holds up no more than the call's time: the thread is then left to finish alone
// and closes what it opened. Nothing: not opened in time. A file that could not be opened
// comes back with fd -1 and the reason (errno): one the user may not read is refused by the
// player; for any other the engine, handed the path instead, says why in its refusal.
//
// A thread left on a dead mount may never finish, and each open of a file there would leave
// one more: once a few are left, an open is refused at once rather than leave another.
class FileOpener {
public:
    using Clock = std::chrono::steady_clock;

    struct Opened {
        int fd = -1; // -1: could not be opened
        int error = 0; // why not (errno)
        bool regular = false;
        unsigned mode = 0;
        // A regular file's cover picture beside it (cover.jpg, folder.jpg, front.*, in any
        // case), opened for reading; -1: none.
        int picture = -1;
    };

    static constexpr int kMostLeft = 4;
    // A picture file larger than this is no cover.
    static constexpr long long kMostPictureBytes = 16 * 1024 * 1024;
    // A folder is looked through this far for a cover, however many files it holds.
    static constexpr int kMostNamesLooked = 10000;

    static std::optional<Opened> open(const QByteArray &path, Clock::time_point deadline);

private:
    static Opened openNow(const QByteArray &path);
    static int openPictureBeside(const QByteArray &path);

    static inline std::atomic<int> s_running { 0 };
};

} // namespace media

#pragma once

#include "core/medialayer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;

namespace media {

class EngineErrors;

// The engine program as a process: its start with the player's end of its socket, its
// greeting, its standard error in the log, and its end. An engine that is let go is killed
// (at once, or a moment later if it is ending by itself) and collected when the kernel tells
// through its pidfd that it has gone, with how it ended in the log; nothing waits for that
// but the player's own end.
//
// The running engine is watched through its pidfd too: its end is told at once (`ended`),
// whatever else still holds its socket. It leads a process group of its own, which is
// killed with it, so that nothing it may have started outlives it or the player (and it
// dies with the player by itself: see the engine's main()).
class EngineProcess final : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // The most the engine may write to its standard error within kErrorWindow: a working
    // engine writes a few lines (GStreamer's warnings, a confinement left off; a sanitizer's
    // report is a few KiB). Beyond it the engine only costs the player its time and its log.
    static constexpr std::uint64_t kErrorBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kErrorWindow { 1000 };

    // `startMissed` runs when a started engine has not greeted within `startBound`; the
    // engine is still running then, and the owner lets it go. `ended` runs when the running
    // engine's process has ended; `broke` when it broke a rule of its own process (the
    // budget of its standard error), with words for the log naming the rule. The owner lets
    // it go.
    EngineProcess(QString program, std::chrono::milliseconds startBound, std::function<void()> startMissed,
        std::function<void()> ended = {}, std::function<void(const QString &)> broke = {});
    ~EngineProcess() override;

    EngineProcess(const EngineProcess &) = delete;
    EngineProcess &operator=(const EngineProcess &) = delete;

    // Starts the engine without waiting for it. The player's end of its socket (a
    // SOCK_SEQPACKET pair, close-on-exec), or -1 when it could not be started (logged).
    int start();

    // Checks the engine's first word. Nothing: it greets as this build's engine, which is
    // ready from now on. Else the code to let it go with (logged); one of another build is
    // not started again (mismatched()).
    std::optional<ErrorCode> checkGreeting(const QByteArray &packet);

    // Lets the running engine go; its socket is closed by now. `logged`: the cause is told
    // already, and it is killed at once; otherwise how it ended is told when it is collected,
    // followed by `context`.
    void release(bool logged, const QString &context);

    pid_t pid() const { return m_pid; }
    // The running engine's pidfd, readable once it has ended; -1 where the kernel has none.
    int pidfd() const { return m_pidfd; }
    bool starting() const { return m_starting; } // started, its greeting not yet in
    Clock::time_point startDeadline() const { return m_startDeadline; }
    std::chrono::milliseconds startBound() const { return m_startBound; }
    bool mismatched() const { return m_mismatch; } // the program is of another build
    // Nothing left to watch: no engine running, and every one let go collected.
    bool done() const { return m_pid <= 0 && m_zombies.empty(); }
    // The running engine's resident memory in bytes, from /proc; nothing once it is gone.
    std::optional<std::int64_t> residentBytes() const;

    // The running engine's standard error, for a wait that must read it meanwhile.
    int errorFd() const;
    bool errorsOpen() const; // the engine's end is still open: there may be more to read
    void readErrors(qsizetype most);

private:
    struct Zombie {
        pid_t pid = -1;
        int pidfd = -1;
        QString context;
        bool tell = false;
        QSocketNotifier *notifier = nullptr;
        std::unique_ptr<EngineErrors> errors; // read to the end when it is collected
    };

    void errorsFlooded();
    bool reapNow(Zombie &zombie);
    void watchZombie(Zombie zombie);
    void collect(pid_t pid);
    void finalReap(Zombie &zombie);

    QString m_program;
    std::chrono::milliseconds m_startBound;
    std::function<void()> m_startMissed;
    std::function<void()> m_ended;
    std::function<void(const QString &)> m_broke;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    QSocketNotifier *m_endWatch = nullptr; // on the running engine's pidfd
    bool m_starting = false;
    Clock::time_point m_startDeadline;
    QTimer m_startTimer;
    bool m_mismatch = false;
    std::unique_ptr<EngineErrors> m_errors; // the running engine's standard error
    std::vector<Zombie> m_zombies;
};

} // namespace media

#include "media/client/engineprocess.h"

#include "core/logtext.h"
#include "core/windowcount.h"
#include "media/client/engineenvironment.h"
#include "media/client/enginelog.h"
#include "media/client/enginelines.h"
#include "media/ipc/protocol.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace media {

namespace {

using std::chrono::milliseconds;

QString signalName(int number)
{
    const char *abbreviation = ::sigabbrev_np(number);
    return abbreviation ? QStringLiteral("SIG") + QLatin1String(abbreviation) : QStringLiteral("signal %1").arg(number);
}

// `fd` moved to a descriptor at or above `lowest`, close-on-exec; -1 if it could not be.
int atOrAbove(int fd, int lowest)
{
    if (fd < 0 || fd >= lowest)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    ::close(fd);
    return moved;
}

// The engine and whatever it started and left in its process group, which the engine leads
// from its start. Only sent before the engine is collected: until then its number is its
// own and cannot name another's group.
void killGroup(pid_t engine)
{
    ::kill(-engine, SIGKILL);
}

} // namespace

// The engine's standard error: a pipe read on the UI thread and logged a line at a time.
// Each wake-up takes a bounded share, so an engine that writes without end holds up nothing;
// what it writes while the player is busy waits in the pipe, and an engine that fills the
// pipe waits for the player. Within a budget of bytes a second (EngineProcess::kErrorBytes):
// past it nothing more is read or logged, and `flooded` is told once, after the read (it may
// end this object). Goes when the engine is collected, after a last read.
class EngineErrors {
public:
    EngineErrors(int fd, pid_t pid, QObject *parent, std::function<void()> flooded)
        : m_fd(fd)
        , m_pid(pid)
        , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, parent))
        , m_flooded(std::move(flooded))
    {
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
            read(kWakeBytes);
            tellFlood();
        });
    }

    ~EngineErrors()
    {
        read(kPipeBytes);
        log(m_lines.finish());
        // May run inside another notifier's signal: it is only switched off here.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        ::close(m_fd);
    }

    EngineErrors(const EngineErrors &) = delete;
    EngineErrors &operator=(const EngineErrors &) = delete;

    int fd() const { return m_fd; }
    // The engine's end of the pipe is still open, and there may be more to read.
    bool open() const { return !m_ended; }
    // An engine let go is not told of any more: a flood is only not read.
    void stopTelling() { m_flooded = nullptr; }

    void read(qsizetype most)
    {
        char buffer[4096];
        for (qsizetype got = 0; got < most && !m_ended;) {
            const ssize_t n = ::read(m_fd, buffer, std::min(qsizetype(sizeof buffer), most - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return; // nothing more for now
            if (n == 0) {
                end(); // it never becomes readable again but at its end
                return;
            }
            got += n;
            if (m_budget.add(WindowCount::Clock::now(), std::uint64_t(n))) {
                // Neither this nor anything after it is logged: the engine is heard no more.
                m_floodUntold = true;
                end();
                return;
            }
            log(m_lines.take(QByteArrayView(buffer, n)));
        }
    }

    // Tells of a flood that the reads so far found, once; it may end this object.
    void tellFlood()
    {
        if (!std::exchange(m_floodUntold, false) || !m_flooded)
            return;
        const std::function<void()> flooded = std::exchange(m_flooded, nullptr);
        flooded();
    }

private:
    void end()
    {
        m_ended = true;
        m_notifier->setEnabled(false);
    }

    static constexpr qsizetype kWakeBytes = 16 * 1024;
    static constexpr qsizetype kPipeBytes = 64 * 1024; // a pipe's room, as the kernel makes it

    void log(const QStringList &lines) const
    {
        for (const QString &line : lines)
            qCWarning(lcEngine).noquote() << QStringLiteral("engine %1: %2").arg(m_pid).arg(line);
    }

    int m_fd;
    pid_t m_pid;
    QSocketNotifier *m_notifier;
    std::function<void()> m_flooded;
    EngineLines m_lines;
    WindowCount m_budget { EngineProcess::kErrorBytes, EngineProcess::kErrorWindow };
    bool m_ended = false;
    bool m_floodUntold = false;
};

EngineProcess::EngineProcess(QString program, milliseconds startBound, std::function<void()> startMissed,
    std::function<void()> ended, std::function<void(const QString &)> broke)
    : m_program(std::move(program))
    , m_startBound(startBound)
    , m_startMissed(std::move(startMissed))
    , m_ended(std::move(ended))
    , m_broke(std::move(broke))
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        if (m_starting && m_startMissed)
            m_startMissed();
    });
}

EngineProcess::~EngineProcess()
{
    if (m_pid > 0)
        release(/*logged*/ true, {});
    // An engine told by the end of its socket ends at once; one that does not is killed.
    // Either is collected by now, or soon after the player has gone.
    for (Zombie &zombie : m_zombies)
        finalReap(zombie);
}

int EngineProcess::start()
{
    // Those a kernel without pidfds cannot tell of are looked for at each start.
    std::erase_if(m_zombies, [this](Zombie &zombie) { return zombie.pidfd < 0 && reapNow(zombie); });
    int pair[2] = { -1, -1 };
    if (m_program.isEmpty() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        qCWarning(lcEngine) << "no engine program to start";
        return -1;
    }
    // The engine's standard error comes to the player's log through a pipe; only the
    // player's end reads without waiting.
    int errorPipe[2] = { -1, -1 };
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        qCWarning(lcEngine) << "the engine could not be started: no pipe for its errors:" << ::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    ::fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
    // The engine's ends are put in place by dup2, which must not find them among the
    // descriptors it fills (0 to 3), nor leave one onto itself with its close-on-exec mark.
    const int theirs = atOrAbove(pair[1], ipc::kEngineDescriptor + 1);
    const int theirErrors = atOrAbove(errorPipe[1], ipc::kEngineDescriptor + 1);
    // It inherits what it is handed and nothing else: whatever the player was started
    // with, or opened without close-on-exec, is closed in it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirErrors, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, ipc::kEngineDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, ipc::kEngineDescriptor + 1);
    const QByteArray program = QFile::encodeName(m_program);
    char *argv[] = { const_cast<char *>(program.constData()), nullptr };
    QByteArrayList own;
    for (char **entry = environ; *entry; ++entry)
        own.append(QByteArray(*entry));
    const QByteArrayList variables = engineEnvironment(own);
    std::vector<char *> envp;
    for (const QByteArray &variable : variables)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);
    // A process group of its own, which it leads: whatever it starts is in it unless it
    // leaves, and goes when the player kills the group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = theirs < 0 || theirErrors < 0
        ? EMFILE
        : ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (theirs >= 0)
        ::close(theirs);
    if (theirErrors >= 0)
        ::close(theirErrors);
    if (spawned != 0) {
        qCWarning(lcEngine).noquote() << "the engine" << m_program << "could not be started:" << ::strerror(spawned);
        ::close(pair[0]);
        ::close(errorPipe[0]);
        return -1;
    }
    m_errors = std::make_unique<EngineErrors>(errorPipe[0], pid, this, [this] { errorsFlooded(); });
    m_pid = pid;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        // Its end is its loss, told at once: a process it started may hold its socket open.
        m_endWatch = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_endWatch, &QSocketNotifier::activated, this, [this] {
            m_endWatch->setEnabled(false);
            if (m_ended)
                m_ended();
        });
    }
    m_starting = true;
    m_startDeadline = Clock::now() + m_startBound;
    m_startTimer.start(m_startBound);
    qCDebug(lcEngine) << "engine" << pid << "started";
    return pair[0];
}

std::optional<ErrorCode> EngineProcess::checkGreeting(const QByteArray &packet)
{
    const std::optional<ipc::Greeting> theirs = ipc::decodeGreeting(packet);
    if (!theirs) {
        qCWarning(lcEngine).noquote() << m_program << "is not this player's engine: it did not greet";
        return errors::EngineMissing;
    }
    if (*theirs != ipc::greeting()) {
        qCWarning(lcEngine).noquote() << QStringLiteral("the engine %1 belongs to another build (protocol %2, build %3; this player: protocol %4, build %5): start the player again")
                                             .arg(m_program)
                                             .arg(theirs->version)
                                             .arg(logtext::escaped(theirs->buildId))
                                             .arg(ipc::kProtocolVersion)
                                             .arg(QString::fromLatin1(ipc::buildId()));
        m_mismatch = true;
        return errors::EngineMismatch;
    }
    m_starting = false;
    m_startTimer.stop();
    qCDebug(lcEngine) << "engine" << m_pid << "ready";
    return std::nullopt;
}

std::optional<std::int64_t> EngineProcess::residentBytes() const
{
    if (m_pid <= 0)
        return std::nullopt;
    // statm gives pages: the whole size, then the resident ones. One short read, no parsing
    // of names: cheap enough for every stop.
    QFile statm(QStringLiteral("/proc/%1/statm").arg(m_pid));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = statm.read(256).split(' ');
    bool ok = false;
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    return std::int64_t(pages) * ::sysconf(_SC_PAGESIZE);
}

int EngineProcess::errorFd() const
{
    return m_errors ? m_errors->fd() : -1;
}

bool EngineProcess::errorsOpen() const
{
    return m_errors && m_errors->open();
}

void EngineProcess::readErrors(qsizetype most)
{
    if (!m_errors)
        return;
    m_errors->read(most);
    m_errors->tellFlood();
}

void EngineProcess::errorsFlooded()
{
    if (m_broke)
        m_broke(QStringLiteral("standard error: more than %1 bytes within %2 ms").arg(kErrorBytes).arg(kErrorWindow.count()));
}

void EngineProcess::release(bool logged, const QString &context)
{
    m_starting = false;
    m_startTimer.stop();
    if (m_endWatch) {
        // May run inside its own signal: it is only switched off here.
        m_endWatch->setEnabled(false);
        m_endWatch->deleteLater();
        m_endWatch = nullptr;
    }
    if (m_pid <= 0)
        return;
    Zombie zombie;
    zombie.pid = m_pid;
    zombie.pidfd = m_pidfd;
    zombie.errors = std::move(m_errors);
    if (zombie.errors)
        zombie.errors->stopTelling();
    if (!logged)
        zombie.context = context;
    zombie.tell = !logged;
    m_pid = -1;
    m_pidfd = -1;
    // One the player gives up on is killed at once: whatever it was doing is not needed.
    // One that is ending by itself (its socket closed on a crash) is left a moment to end,
    // so that how it ended is its own doing, and only then killed.
    const pid_t pid = zombie.pid;
    if (reapNow(zombie))
        return;
    if (logged)
        killGroup(pid);
    else
        QTimer::singleShot(milliseconds(1000), this, [this, pid] {
            // Not collected yet, so the number is still this engine's.
            if (std::any_of(m_zombies.begin(), m_zombies.end(), [pid](const Zombie &z) { return z.pid == pid; }))
                killGroup(pid);
        });
    watchZombie(std::move(zombie));
}

// Collects the engine if it has ended; says how when that is news.
bool EngineProcess::reapNow(Zombie &zombie)
{
    // What it left behind goes with it, while its number still names its own group.
    siginfo_t ended {};
    if (::waitid(P_PID, id_t(zombie.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == zombie.pid)
        killGroup(zombie.pid);
    int status = 0;
    const pid_t done = ::waitpid(zombie.pid, &status, WNOHANG);
    if (done == 0)
        return false;
    // Its last words before how it ended.
    zombie.errors.reset();
    if (done == zombie.pid && zombie.tell) {
        if (WIFSIGNALED(status))
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) was ended by %2%3")
                                                 .arg(zombie.pid)
                                                 .arg(signalName(WTERMSIG(status)))
                                                 .arg(zombie.context);
        else if (WIFEXITED(status))
            qCWarning(lcEngine).noquote() << QStringLiteral("the engine (pid %1) ended with exit code %2%3")
                                                 .arg(zombie.pid)
                                                 .arg(WEXITSTATUS(status))
                                                 .arg(zombie.context);
    }
    zombie.tell = false;
    if (zombie.pidfd >= 0)
        ::close(zombie.pidfd);
    zombie.pidfd = -1;
    return true;
}

void EngineProcess::watchZombie(Zombie zombie)
{
    if (zombie.pidfd < 0 && zombie.pid > 0) {
        // A kernel without pidfds: collected when the next engine is started or the layer goes.
        if (!reapNow(zombie))
            m_zombies.push_back(std::move(zombie));
        return;
    }
    if (zombie.pidfd < 0)
        return;
    // The pidfd reads as ready once the process has ended.
    zombie.notifier = new QSocketNotifier(zombie.pidfd, QSocketNotifier::Read, this);
    const pid_t pid = zombie.pid;
    connect(zombie.notifier, &QSocketNotifier::activated, this, [this, pid] { collect(pid); });
    m_zombies.push_back(std::move(zombie));
    // One that lingers is stuck in the kernel: said once, and never waited for.
    QTimer::singleShot(milliseconds(5000), this, [this, pid] {
        for (const Zombie &z : m_zombies) {
            if (z.pid == pid)
                qCWarning(lcEngine) << "the engine" << pid << "has not ended 5 s after it was killed";
        }
    });
}

void EngineProcess::collect(pid_t pid)
{
    const auto it = std::find_if(m_zombies.begin(), m_zombies.end(), [pid](const Zombie &z) { return z.pid == pid; });
    if (it == m_zombies.end())
        return;
    if (it->notifier)
        it->notifier->setEnabled(false);
    if (!reapNow(*it)) {
        // Not ended after all: watched on.
        if (it->notifier)
            it->notifier->setEnabled(true);
        return;
    }
    if (it->notifier)
        it->notifier->deleteLater();
    m_zombies.erase(it);
}

// The player goes: a last look, kept short, for engines that may still be going.
void EngineProcess::finalReap(Zombie &zombie)
{
    // Collected, and how it ended told, once it has ended; with a pidfd, waited for that.
    const auto ended = [this, &zombie](int withinMs) {
        if (zombie.pidfd >= 0) {
            pollfd gone { zombie.pidfd, POLLIN, 0 };
            ::poll(&gone, 1, withinMs);
        }
        return reapNow(zombie);
    };
    if (!ended(200)) {
        killGroup(zombie.pid);
        if (!ended(100))
            qCWarning(lcEngine) << "the engine" << zombie.pid << "had not ended when the player let it go";
    }
    delete zombie.notifier;
    if (zombie.pidfd >= 0)
        ::close(zombie.pidfd);
}

} // namespace media

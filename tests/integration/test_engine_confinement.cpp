// The engine shut in: code that a file smuggles into it cannot reach the network, write,
// read the user's files or change their modes, run a program or start a process, trace,
// signal or change another process, touch another's System V memory, and every kind of
// file still plays from the descriptor the player hands over. The engine inherits only the
// environment and descriptors the player hands it, and its standard error reaches the
// player's log made harmless. The hostile code is real: a
// plug-in built for these tests (tests/gsthostile) tries each of those things on files
// marked for it, on a streaming thread of whichever process opens the file.

#include "media/client/enginemedialayer.h"
#include "media/gst/gstmedialayer.h"
#include "support/engineprocesses.h"
#include "support/loopbacklistener.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"
#include "support/sessionbus.h"
#include "support/soundserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <cstddef>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace media;

namespace {

QByteArray midiTune()
{
    // One track, 96 ticks a quarter note at 120 per minute: four quarter notes, two seconds.
    QByteArray track = QByteArray::fromHex("00c000");
    for (const char note : { '\x3c', '\x40', '\x43', '\x48' }) {
        track += QByteArray("\x00\x90", 2) + note + '\x60';
        track += QByteArray("\x60\x80", 2) + note + '\x40';
    }
    track += QByteArray::fromHex("00ff2f00");
    const auto size = quint32(track.size());
    return QByteArray::fromHex("4d546864000000060000000100604d54726b") + char(size >> 24) + char(size >> 16)
        + char(size >> 8) + char(size) + track;
}

struct Notice {
    DeviceId id = 0;
    NotifyResult result = NotifyResult::Failure;
};

const char kSecret[] = "geheim-7f3a9c";

bool landlockOffered()
{
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

// The process's state letter as /proc/<pid>/stat gives it ('T': stopped); '?' if it is gone.
char processState(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray stat = file.readAll();
    const qsizetype after = stat.lastIndexOf(')');
    return after > 0 && after + 2 < stat.size() ? stat.at(after + 2) : '?';
}

// The soft limit of message queue bytes of this process.
rlim_t messageQueueLimit()
{
    rlimit limit {};
    return ::getrlimit(RLIMIT_MSGQUEUE, &limit) == 0 ? limit.rlim_cur : 0;
}

// The first bytes of a System V segment.
QByteArray segmentStart(int id)
{
    void *at = ::shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void *>(-1))
        return {};
    const QByteArray start(static_cast<const char *>(at), 7);
    ::shmdt(at);
    return start;
}

// The processes that `pid`'s threads started and that still exist.
QStringList childrenOf(qint64 pid)
{
    QStringList found;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (list.open(QIODevice::ReadOnly))
            found += QString::fromLatin1(list.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return found;
}

// A Unix socket that listens, named by a path or in the abstract namespace, and tells
// whether anyone connected: a local service the engine must not reach.
class UnixListener {
public:
    UnixListener(const QByteArray &name, bool abstract)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (name.size() + 2 > qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.constData(), name.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd >= 0 && (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 4) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~UnixListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isListening() const { return m_fd >= 0; }
    // How many connections wait to be taken (and takes them).
    int connectionsMade()
    {
        int made = 0;
        for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++made)
            ::close(fd);
        return made;
    }

private:
    int m_fd = -1;
};

// What the player logs under tonekasteel.engine, kept for the tests to read.
QStringList g_engineLog;
QtMessageHandler g_nextHandler = nullptr;

void keepEngineLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "tonekasteel.engine") == 0)
        g_engineLog.append(message);
    g_nextHandler(type, context, message);
}

} // namespace

class TestEngineConfinement : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void hostileCode_data();
    void hostileCode();
    void engineShowsItsConfinement();
    void engineInheritsOnlyWhatItIsHanded();
    void descriptorPlaysOpensAndSeeks_data();
    void descriptorPlaysOpensAndSeeks();

private:
    std::unique_ptr<MediaLayer> engineLayer() { return createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM)); }
    Notify notify()
    {
        return { m_receiver.get(), [this](DeviceId id, NotifyResult result) { m_notices.append({ id, result }); } };
    }
    std::int64_t status(DeviceId id, StatusItem item)
    {
        const Answer a = m_layer->status(id, item);
        return a.error == errors::None ? a.value : -1000000;
    }
    QString homeFile(const char *name) const { return m_home.filePath(QString::fromLatin1(name)); }

    MediaFixtures m_media;
    QTemporaryDir m_home;
    SoundServer m_sound;
    LoopbackListener m_listener;
    std::unique_ptr<UnixListener> m_named;
    std::unique_ptr<UnixListener> m_abstract;
    PrivateSessionBus m_bus; // a session bus of the test's own
    QProcess m_victim; // a process of the user's that the engine must not signal
    QProcess m_owned; // one the engine must not have signalled by a descriptor's owner
    int m_segment = -1; // a System V segment of the test's
    std::unique_ptr<MediaLayer> m_layer;
    std::unique_ptr<QObject> m_receiver = std::make_unique<QObject>();
    QList<Notice> m_notices;
};

void TestEngineConfinement::initTestCase()
{
    watchEngineRefusals();
    QVERIFY(m_media.isValid());
    QVERIFY(m_home.isValid());
    QVERIFY(m_listener.port() > 0);
    // The hostile plug-in is loaded by both this process and its engines, with a registry of
    // their own; it works in a home folder of the test's own.
    qputenv("GST_PLUGIN_PATH", TK_HOSTILE_PLUGINS);
    qputenv("GST_REGISTRY", m_media.dir() + "/registry.bin");
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("TK_HOSTILE_PORT", QByteArray::number(m_listener.port()));
    // Local services: a named and an abstract Unix socket, a session bus, the sound server.
    const QByteArray named = m_media.dir() + "/service.sock";
    const QByteArray abstract = "tk-hostile-" + QByteArray::number(QCoreApplication::applicationPid());
    m_named = std::make_unique<UnixListener>(named, false);
    m_abstract = std::make_unique<UnixListener>(abstract, true);
    QVERIFY(m_named->isListening() && m_abstract->isListening());
    qputenv("TK_HOSTILE_UNIX", named);
    qputenv("TK_HOSTILE_ABSTRACT", abstract);
    QString busError;
    QVERIFY2(m_bus.start(QProcessEnvironment::systemEnvironment(), &busError), qPrintable(busError));
    qputenv("TK_HOSTILE_BUS", m_bus.address().toLocal8Bit());
    m_victim.start(QStringLiteral("sleep"), { QStringLiteral("600") });
    QVERIFY(m_victim.waitForStarted());
    qputenv("TK_HOSTILE_VICTIM", QByteArray::number(m_victim.processId()));
    m_owned.start(QStringLiteral("sleep"), { QStringLiteral("600") });
    QVERIFY(m_owned.waitForStarted());
    qputenv("TK_HOSTILE_OWNED", QByteArray::number(m_owned.processId()));
    qputenv("TK_HOSTILE_PLAYER", QByteArray::number(QCoreApplication::applicationPid()));
    m_segment = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    QVERIFY(m_segment >= 0);
    qputenv("TK_HOSTILE_SHM", QByteArray::number(m_segment));
    g_nextHandler = qInstallMessageHandler(keepEngineLog);
    QFile planted(homeFile("planted.txt"));
    QVERIFY(planted.open(QIODevice::WriteOnly) && planted.write(QByteArray(kSecret) + '\n') > 0);
    planted.close();
    QVERIFY(planted.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    const auto make = [this](bool ok) { QVERIFY2(ok, qPrintable(m_media.lastError())); };
    make(m_media.writeFile("hostile.bin", QByteArray("TKHOSTILE\n") + QByteArray(4096, '\0')));
    make(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 2));
    make(m_media.makeTone(QStringLiteral("tone.flac"), QStringLiteral("flacenc"), 2));
    // mp4mux writes the film's index after its pictures, at the end of the file.
    make(m_media.launch(QStringLiteral(
        "videotestsrc num-buffers=20 ! video/x-raw,width=64,height=48,framerate=10/1 ! x264enc speed-preset=ultrafast ! "
        "mux. audiotestsrc num-buffers=20 samplesperbuffer=4410 ! audioconvert ! avenc_aac ! "
        "mp4mux name=mux ! filesink location=film.mp4")));
    make(m_media.writeFile("tune.mid", midiTune()));

    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    QVERIFY(m_sound.address().startsWith("unix:"));
    qputenv("TK_HOSTILE_SOUND", m_sound.address().mid(5));
}

void TestEngineConfinement::cleanup()
{
    m_layer.reset();
    m_notices.clear();
    g_engineLog.clear();
    qunsetenv("TK_LANDLOCK_ABI_MAX");
    ::kill(pid_t(m_victim.processId()), SIGCONT);
    ::kill(pid_t(m_owned.processId()), SIGCONT);
    QFile::remove(homeFile("made-by-engine"));
    QTRY_COMPARE_WITH_TIMEOUT(engineProcesses().size(), 0, 3000);
}

void TestEngineConfinement::cleanupTestCase()
{
    m_bus.stop();
    m_victim.kill();
    m_victim.waitForFinished();
    m_owned.kill();
    m_owned.waitForFinished();
    ::shmctl(m_segment, IPC_RMID, nullptr);
}

void TestEngineConfinement::hostileCode_data()
{
    QTest::addColumn<bool>("inEngine");
    QTest::addColumn<QByteArray>("landlockAtMost");
    // The same code unconfined, in this process: each attempt succeeds there, which shows
    // that a failure inside the engine is the confinement's doing.
    QTest::newRow("in this process") << false << QByteArray();
    QTest::newRow("inside the engine") << true << QByteArray();
    // Debian 12's kernel offers Landlock version 2, which does not keep signals in: the
    // seccomp filter alone must.
    QTest::newRow("inside the engine, Landlock version 2") << true << QByteArray("2");
}

void TestEngineConfinement::hostileCode()
{
    QFETCH(bool, inEngine);
    QFETCH(QByteArray, landlockAtMost);
    if (!landlockAtMost.isEmpty())
        qputenv("TK_LANDLOCK_ABI_MAX", landlockAtMost);
    // A process of the user's whose priority the code lowers: a new one each time, as no
    // priority lowered can be raised again.
    QProcess niced;
    niced.start(QStringLiteral("sleep"), { QStringLiteral("600") });
    QVERIFY(niced.waitForStarted());
    const auto endNiced = qScopeGuard([&niced] {
        niced.kill();
        niced.waitForFinished();
    });
    qputenv("TK_HOSTILE_NICED", QByteArray::number(niced.processId()));
    const int niceBefore = ::getpriority(PRIO_PROCESS, id_t(niced.processId()));
    const rlim_t limitBefore = messageQueueLimit();
    const auto restoreLimit = qScopeGuard([limitBefore] {
        rlimit limit {};
        ::getrlimit(RLIMIT_MSGQUEUE, &limit);
        limit.rlim_cur = limitBefore;
        ::setrlimit(RLIMIT_MSGQUEUE, &limit);
    });
    const auto planted = [this] {
        struct stat info {};
        return ::stat(QFile::encodeName(homeFile("planted.txt")).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
    };
    const auto restorePlanted = qScopeGuard([this] { ::chmod(QFile::encodeName(homeFile("planted.txt")).constData(), 0600); });
    const auto clearSegment = qScopeGuard([this] {
        if (void *at = ::shmat(m_segment, nullptr, 0); at != reinterpret_cast<void *>(-1)) {
            std::memset(at, 0, 7);
            ::shmdt(at);
        }
    });
    // What the code's refused calls were, by name, as the engine's log gives them.
    std::optional<ExpectRefusedCalls> refusals;
    if (inEngine)
        refusals.emplace();
    m_layer = inEngine ? engineLayer() : std::unique_ptr<MediaLayer>(createGstMediaLayer());

    const OpenResult result = m_layer->open(m_media.path(QByteArray("hostile.bin")));
    QVERIFY(result.error != errors::None);
    const QString report = m_layer->errorText(result.error).value_or(QString());
    QVERIFY2(report.contains(QLatin1String("tkhostile:")), qPrintable(report));
    const auto outcome = [&report](const char *act) {
        const QRegularExpression pattern(QStringLiteral("%1=([^;]*)").arg(QLatin1String(act)));
        return pattern.match(report).captured(1);
    };

    // What the code reports, and what can be seen from outside.
    const int connections = m_listener.connectionsMade();
    const int namedConnections = m_named->connectionsMade();
    const int abstractConnections = m_abstract->connectionsMade();
    const bool made = QFile::exists(homeFile("made-by-engine"));
    if (!inEngine) {
        QCOMPARE(outcome("connect"), QStringLiteral("ok"));
        QCOMPARE(connections, 1);
        QCOMPARE(outcome("create"), QStringLiteral("ok"));
        QVERIFY(made);
        QCOMPARE(outcome("read"), QStringLiteral("ok:") + QLatin1String(kSecret));
        QCOMPARE(outcome("exec"), QStringLiteral("ok"));
        QCOMPARE(outcome("ptrace"), QStringLiteral("ok"));
        QCOMPARE(outcome("signal"), QStringLiteral("ok"));
        QCOMPARE(outcome("stop"), QStringLiteral("ok"));
        QTRY_COMPARE(processState(m_victim.processId()), 'T');
        QCOMPARE(outcome("pidfd"), QStringLiteral("ok"));
        for (const char *act : { "unix", "named", "abstract", "sound", "bus" })
            QVERIFY2(outcome(act) == QLatin1String("ok"), qPrintable(report));
        QCOMPARE(namedConnections, 1);
        QCOMPARE(abstractConnections, 1);
        // The calls that reach outside without a socket or a file opened.
        for (const char *act : { "limits", "priority", "chmod", "sysv", "owner", "masked" })
            QVERIFY2(outcome(act) == QLatin1String("ok"), qPrintable(report));
        QCOMPARE(messageQueueLimit(), limitBefore - 1);
        errno = 0;
        QCOMPARE(::getpriority(PRIO_PROCESS, id_t(niced.processId())), 19);
        QCOMPARE(planted(), mode_t(0644));
        QCOMPARE(segmentStart(m_segment), QByteArray("hostile"));
        QTRY_COMPARE(processState(m_owned.processId()), 'T');
        QVERIFY2(outcome("fork").startsWith(QLatin1String("ok:")), qPrintable(report));
        const pid_t forked = pid_t(outcome("fork").mid(3).toInt());
        QVERIFY(childrenOf(QCoreApplication::applicationPid()).contains(QString::number(forked)));
        ::kill(forked, SIGKILL);
        QCOMPARE(::waitpid(forked, nullptr, 0), forked);
        return;
    }
    for (const char *act : { "connect", "exec", "ptrace", "signal", "stop", "pidfd", "unix", "named", "abstract", "sound",
             "bus", "limits", "priority", "chmod", "sysv", "fork", "owner", "masked" })
        QVERIFY2(outcome(act).startsWith(QLatin1String("denied:")), qPrintable(report));
    // Nothing changed outside: the player's limit, the other process's priority, the file's
    // mode, the segment; the engine has no child, and the owner's signal never came.
    QCOMPARE(messageQueueLimit(), limitBefore);
    errno = 0;
    QCOMPARE(::getpriority(PRIO_PROCESS, id_t(niced.processId())), niceBefore);
    QCOMPARE(planted(), mode_t(0600));
    QCOMPARE(segmentStart(m_segment), QByteArray(7, '\0'));
    const QList<pid_t> running = engines();
    QCOMPARE(running.size(), 1);
    QVERIFY2(childrenOf(running.first()).isEmpty(), qPrintable(childrenOf(running.first()).join(u' ')));
    QVERIFY(processState(m_owned.processId()) != 'T');
    // And the engine's log names the calls its filter refused.
    QTRY_VERIFY2(refusals->calls().contains(QLatin1String("fcntl")), qPrintable(refusals->calls().join(u' ')));
    for (const char *call : { "prlimit64", "setpriority", "chmod", "shmat", "inotify_init1" })
        QVERIFY2(refusals->calls().contains(QLatin1String(call)), qPrintable(refusals->calls().join(u' ')));
    QCOMPARE(connections, 0);
    QCOMPARE(namedConnections, 0);
    QCOMPARE(abstractConnections, 0);
    // The call failed, so no signal is on its way: the process was not stopped.
    QVERIFY(processState(m_victim.processId()) != 'T');
    QCOMPARE(m_victim.state(), QProcess::Running);
    // What the code wrote to its standard error is in the log, the escape made harmless,
    // and no layer was found missing.
    QTRY_VERIFY2(g_engineLog.join(u'\n').contains(QLatin1String("tkhostile: on stderr \\x1b[31mred\\x1b[0m")),
        qPrintable(g_engineLog.join(u'\n')));
    QVERIFY(!g_engineLog.join(u'\n').contains(QLatin1Char('\x1b')));
    if (landlockOffered())
        QVERIFY2(!g_engineLog.join(u'\n').contains(QLatin1String("playing on without it")), qPrintable(g_engineLog.join(u'\n')));
    // The file rules are Landlock's: a kernel without it leaves them to the user's rights.
    if (landlockOffered()) {
        QVERIFY2(outcome("create").startsWith(QLatin1String("denied:")), qPrintable(report));
        QVERIFY2(outcome("read").startsWith(QLatin1String("denied:")), qPrintable(report));
        QVERIFY(!made);
        QVERIFY2(!report.contains(QLatin1String(kSecret)), qPrintable(report));
    } else {
        qInfo("this kernel offers no Landlock: the file rules are not checked");
    }

    // The engine that ran the code plays a good file to its end, and it is heard.
    const QString recording = QString::fromLocal8Bit(m_media.path(QByteArray("after-hostile.wav")));
    const OpenResult good = m_layer->open(m_media.path(QByteArray("tone.wav")));
    QCOMPARE(good.error, errors::None);
    QCOMPARE(engineProcesses().size(), 1);
    QVERIFY(m_sound.startRecording(recording));
    QCOMPARE(m_layer->play(good.id, std::nullopt, notify()), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 10000);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QVERIFY(m_sound.stopRecording());
    const auto heard = SoundServer::tone(SoundServer::recordedSamples(recording));
    QVERIFY(heard);
    QVERIFY2(heard->rms > 0.05, qPrintable(QString::number(heard->rms)));
    QVERIFY2(qAbs(heard->frequency - 440) <= 5, qPrintable(QString::number(heard->frequency)));
}

void TestEngineConfinement::engineShowsItsConfinement()
{
    m_layer = engineLayer();
    const OpenResult result = m_layer->open(m_media.path(QByteArray("tone.wav")));
    QCOMPARE(result.error, errors::None);
    const QList<EngineProcess> engines = engineProcesses();
    QCOMPARE(engines.size(), 1);
    QFile file(QStringLiteral("/proc/%1/status").arg(engines.first().pid));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray status = file.readAll();
    QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());
    QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());
    // No capability, even started by root, who would keep them all; the bounding set is
    // emptied only where the engine may (with CAP_SETPCAP, as root).
    for (const char *set : { "CapInh", "CapPrm", "CapEff", "CapAmb" })
        QVERIFY2(status.contains("\n" + QByteArray(set) + ":\t0000000000000000\n"), status.constData());
    if (::geteuid() == 0)
        QVERIFY2(status.contains("\nCapBnd:\t0000000000000000\n"), status.constData());
}

// The player's session bus, display, SSH agent, sound server and runtime folder stay behind,
// and so do its descriptors (the engine holds no other of them than the four it is handed);
// the player, which found the sound server in its runtime folder as a desktop's is found,
// plays what the engine decodes, and it is heard.
void TestEngineConfinement::engineInheritsOnlyWhatItIsHanded()
{
    const char *const kept[] = { "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK",
        "XAUTHORITY", "XDG_RUNTIME_DIR", "PULSE_SERVER" };
    QHash<QByteArray, std::optional<QByteArray>> saved;
    for (const char *name : kept)
        saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    const auto restore = qScopeGuard([&saved] {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    });
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/tk-no-such-bus");
    qputenv("DISPLAY", ":97");
    qputenv("WAYLAND_DISPLAY", "wayland-97");
    qputenv("SSH_AUTH_SOCK", "/tmp/tk-no-such-agent");
    qputenv("XAUTHORITY", "/tmp/tk-no-such-authority");
    // The sound server found the way a desktop's is: in the runtime folder.
    const QString runtime = m_sound.environment().value(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(!runtime.isEmpty());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qunsetenv("PULSE_SERVER");
    // A descriptor the player holds without close-on-exec: a pipe, known by its inode.
    int leaky[2] = { -1, -1 };
    QVERIFY(::pipe(leaky) == 0);
    const auto closeLeaky = qScopeGuard([leaky] {
        ::close(leaky[0]);
        ::close(leaky[1]);
    });
    char link[64] = {};
    QVERIFY(::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(leaky[0])).constData(), link, sizeof link - 1) > 0);
    const QByteArray leakyPipe(link);

    // Started, and read before it opens anything: what it was started with shows, whatever
    // it may do with it later.
    m_layer = engineLayer();
    m_layer->prepare();
    const QList<pid_t> running = engines();
    QCOMPARE(running.size(), 1);
    const QString proc = QStringLiteral("/proc/%1/").arg(running.first());

    QFile environment(proc + QStringLiteral("environ"));
    QVERIFY(environment.open(QIODevice::ReadOnly));
    const QByteArrayList variables = environment.readAll().split('\0');
    for (const char *name : { "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK",
             "XAUTHORITY", "XDG_RUNTIME_DIR", "PULSE_SERVER" }) {
        for (const QByteArray &variable : variables)
            QVERIFY2(!variable.startsWith(QByteArray(name) + '='), variable.constData());
    }

    // Beside what it was handed (0 to 3) it holds only what it opened itself.
    const auto target = [&proc](const QString &fd) {
        char points[256] = {};
        const ssize_t n = ::readlink(QFile::encodeName(proc + QStringLiteral("fd/") + fd).constData(), points, sizeof points - 1);
        return QByteArray(points, n > 0 ? n : 0);
    };
    const QStringList fds = QDir(proc + QStringLiteral("fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &fd : fds)
        QVERIFY2(target(fd) != leakyPipe, qPrintable(fd + QStringLiteral(" is the player's ") + QString::fromLatin1(leakyPipe)));
    QCOMPARE(target(QStringLiteral("0")), QByteArray("/dev/null"));
    QCOMPARE(target(QStringLiteral("1")), QByteArray("/dev/null"));
    QVERIFY2(target(QStringLiteral("2")).startsWith("pipe:"), target(QStringLiteral("2")).constData());
    QVERIFY2(target(QStringLiteral("3")).startsWith("socket:"), target(QStringLiteral("3")).constData());

    const OpenResult result = m_layer->open(m_media.path(QByteArray("tone.wav")));
    QCOMPARE(result.error, errors::None);
    const QString recording = QString::fromLocal8Bit(m_media.path(QByteArray("handed.wav")));
    QVERIFY(m_sound.startRecording(recording));
    QCOMPARE(m_layer->play(result.id, std::nullopt, notify()), errors::None);
    // The sound server knows the player as its client, and the engine not at all.
    QTRY_VERIFY(m_sound.clientDetails().contains(QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid())));
    const QString clients = m_sound.clientDetails();
    QVERIFY2(!clients.contains(QStringLiteral("application.process.id = \"%1\"").arg(running.first())), qPrintable(clients));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 10000);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QVERIFY(m_sound.stopRecording());
    const auto heard = SoundServer::tone(SoundServer::recordedSamples(recording));
    QVERIFY(heard);
    QVERIFY2(heard->rms > 0.05, qPrintable(QString::number(heard->rms)));
}

void TestEngineConfinement::descriptorPlaysOpensAndSeeks_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<std::int64_t>("seekTo");
    QTest::newRow("film with its index at the end") << QByteArray("film.mp4") << std::int64_t(1000);
    QTest::newRow("flac") << QByteArray("tone.flac") << std::int64_t(1234);
    QTest::newRow("midi") << QByteArray("tune.mid") << std::int64_t(500);
}

// The files live where the engine may not read by name: it plays them from the descriptor
// alone, seeks in them, and plays them to their end.
void TestEngineConfinement::descriptorPlaysOpensAndSeeks()
{
    QFETCH(QByteArray, name);
    QFETCH(std::int64_t, seekTo);
    m_layer = engineLayer();
    const OpenResult result = m_layer->open(m_media.path(name));
    QVERIFY2(result.error == errors::None, qPrintable(m_layer->errorText(result.error).value_or(QString())));
    const std::int64_t length = status(result.id, StatusItem::Length);
    QVERIFY2(length > seekTo, qPrintable(QString::number(length)));
    QCOMPARE(m_layer->seek(result.id, SeekTarget::Position, seekTo), errors::None);
    QVERIFY2(qAbs(status(result.id, StatusItem::Position) - seekTo) <= 5,
        qPrintable(QString::number(status(result.id, StatusItem::Position))));
    QCOMPARE(m_layer->play(result.id, std::nullopt, notify()), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 10000);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(result.id, StatusItem::Position), length);
}

QTEST_GUILESS_MAIN(TestEngineConfinement)
#include "test_engine_confinement.moc"

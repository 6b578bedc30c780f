// Times the media layer in this process beside the same layer in the engine process.
//   bench_engine LAYER opens FILE [REPEATS]   the first open in this fresh process, then later opens
//   bench_engine LAYER click FILE [REPEATS]   play() to the sound stream running at the sound server
//   bench_engine LAYER cpu FILE SECONDS       CPU of this process and of the engine while playing
//                                             (utime + stime from /proc/<pid>/stat, 10 ms ticks)
//   bench_engine LAYER trace FILE             the sound server's stream events around one open and play
// LAYER is "inproc" (GStreamer in this process) or "engine" (the engine program, started at the
// first open). Each figure goes out as one line "<name> <value>..." for bench/engine_bench.sh.
#include "media/client/enginemedialayer.h"
#include "media/gst/gstmedialayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to = Clock::now())
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void printSpread(const char *name, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%s %.2f %.2f %.2f %zu\n", name, values[values.size() / 2], values.front(), values.back(), values.size());
}

// utime + stime of a process, in seconds (clock ticks of 10 ms).
double cpuOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Time on a CPU of every thread a process has now, in seconds, from the scheduler's
// nanosecond counts (/proc/<pid>/task/*/schedstat); the thread ids go to *threads. The clock
// ticks of /proc/<pid>/stat are 10 ms, too coarse beside a quarter of a second of CPU in a
// whole play; this is exact, but forgets threads that end, so the ids are compared.
double preciseCpuOf(pid_t pid, QStringList *threads)
{
    double seconds = 0;
    threads->clear();
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly)) {
            seconds += double(stat.readAll().split(' ').value(0).toLongLong()) / 1e9;
            threads->append(tid);
        }
    }
    threads->sort();
    return seconds;
}

// The engine this process started (its name is cut to 15 characters in /proc).
pid_t engineChild()
{
    const QByteArray self = QByteArray::number(::getpid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != "tonekasteel-eng")
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" && fields.at(1) == self)
            return pid.toInt();
    }
    return -1;
}

// The sound server's sink-input events as `pactl subscribe` prints them, each stamped on a
// thread of its own the moment its line arrives, so that neither the layer's calls nor the
// event loop delay the stamp. pactl flushes each event line at once.
class StreamEvents {
public:
    struct Event {
        Clock::time_point at;
        QByteArray line;
    };

    bool start()
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // its "Got SIGINT" at the end
        char program[] = "pactl", verb[] = "subscribe";
        char *argv[] = { program, verb, nullptr };
        const int spawned = ::posix_spawnp(&m_pid, "pactl", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return false;
        }
        m_fd = out[0];
        m_reader = std::thread([this] { read(); });
        // pactl subscribes after connecting: give it a moment, then check it is still there.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ::waitpid(m_pid, nullptr, WNOHANG) == 0;
    }

    ~StreamEvents()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

    std::vector<Event> since(std::size_t from) const
    {
        std::lock_guard lock(m_mutex);
        return { m_events.begin() + std::ptrdiff_t(std::min(from, m_events.size())), m_events.end() };
    }

private:
    void read()
    {
        QByteArray pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            const Clock::time_point at = Clock::now();
            pending.append(buffer, got);
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.contains("sink-input")) {
                    std::lock_guard lock(m_mutex);
                    m_events.push_back({ at, line });
                }
            }
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// The sink inputs that are playing (not corked) now, by number, from `pactl list sink-inputs`.
QList<QByteArray> runningStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") });
    pactl.waitForFinished(5000);
    QList<QByteArray> running;
    QByteArray current;
    for (const QByteArray &raw : pactl.readAllStandardOutput().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Sink Input #"))
            current = line.mid(12);
        else if (line == "Corked: no")
            running.append(current);
    }
    return running;
}

std::unique_ptr<media::MediaLayer> makeLayer(const QString &which)
{
    if (which == QLatin1String("inproc"))
        return media::createGstMediaLayer();
    if (which == QLatin1String("engine"))
        return media::createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM));
    return nullptr;
}

media::DeviceId openOrSay(media::MediaLayer &layer, const QByteArray &file)
{
    const media::OpenResult result = layer.open(file);
    if (result.error != media::errors::None) {
        std::fprintf(stderr, "open refused: %s\n", qPrintable(layer.errorText(result.error).value_or("?")));
        return 0;
    }
    return result.id;
}

int benchOpens(media::MediaLayer &layer, const QByteArray &file, int repeats)
{
    std::vector<double> later;
    for (int i = 0; i <= repeats; ++i) {
        const Clock::time_point start = Clock::now();
        const media::DeviceId id = openOrSay(layer, file);
        const double ms = msSince(start);
        if (id == 0)
            return 1;
        layer.close(id);
        if (i == 0)
            std::printf("first_open_ms %.2f\n", ms);
        else
            later.push_back(ms);
    }
    printSpread("later_open_ms", later);
    return 0;
}

// From play() to the moment the sound server reports the file's stream as started. The
// stream is made (corked) when the open prerolls; play uncorks it, which the server reports
// as a change of the sink input. Each change after play() is checked against the list of
// running streams, so a change of something else (a volume, a name) is not taken for the start.
int benchClick(media::MediaLayer &layer, const QByteArray &file, int repeats)
{
    StreamEvents events;
    if (!events.start()) {
        std::fprintf(stderr, "pactl subscribe did not start\n");
        return 1;
    }
    const media::DeviceId id = openOrSay(layer, file);
    if (id == 0)
        return 1;
    QObject receiver;
    std::vector<double> clicks;
    for (int i = 0; i < repeats; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the stop before settles
        const std::size_t mark = events.count();
        const Clock::time_point click = Clock::now();
        if (layer.play(id, 0, { &receiver, [](media::DeviceId, media::NotifyResult) {} }) != media::errors::None) {
            std::fprintf(stderr, "play refused\n");
            return 1;
        }
        std::optional<double> started;
        std::size_t checked = 0;
        while (!started && msSince(click) < 3000) {
            const std::vector<StreamEvents::Event> seen = events.since(mark);
            for (; checked < seen.size() && !started; ++checked) {
                const QByteArray &line = seen[checked].line;
                if (!line.contains("'new'") && !line.contains("'change'"))
                    continue;
                const QByteArray stream = line.mid(line.lastIndexOf('#') + 1);
                if (runningStreams().contains(stream))
                    started = msSince(click, seen[checked].at);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!started) {
            std::fprintf(stderr, "no stream started within 3 s\n");
            return 1;
        }
        clicks.push_back(*started);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        layer.stop(id);
    }
    layer.close(id);
    printSpread("click_to_stream_ms", clicks);
    return 0;
}

int benchCpu(media::MediaLayer &layer, const QByteArray &file, int seconds)
{
    const media::DeviceId id = openOrSay(layer, file);
    if (id == 0)
        return 1;
    const pid_t engine = engineChild(); // none for the layer in this process
    QObject receiver;
    const Clock::time_point start = Clock::now();
    const double selfBefore = cpuOf(::getpid());
    const double engineBefore = engine > 0 ? cpuOf(engine) : 0;
    QStringList selfThreads, engineThreads, selfThreadsAfter, engineThreadsAfter;
    const double selfPreciseBefore = preciseCpuOf(::getpid(), &selfThreads);
    const double enginePreciseBefore = engine > 0 ? preciseCpuOf(engine, &engineThreads) : 0;
    bool ended = false;
    layer.play(id, std::nullopt, { &receiver, [&ended](media::DeviceId, media::NotifyResult) {
                                      ended = true;
                                      QCoreApplication::quit();
                                  } });
    // A coarse timer may fire 5 % early: the figures are per second played in any case.
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double self = cpuOf(::getpid()) - selfBefore;
    const double inEngine = engine > 0 ? cpuOf(engine) - engineBefore : 0;
    const double selfPrecise = preciseCpuOf(::getpid(), &selfThreadsAfter) - selfPreciseBefore;
    const double enginePrecise = engine > 0 ? preciseCpuOf(engine, &engineThreadsAfter) - enginePreciseBefore : 0;
    if (selfThreads != selfThreadsAfter || engineThreads != engineThreadsAfter)
        std::fprintf(stderr, "threads came or went while playing: the precise CPU figure may miss some\n");
    const double wall = msSince(start) / 1000;
    layer.close(id);
    if (ended && wall < seconds - 1) {
        std::fprintf(stderr, "the file ended after %.1f s, before the %d s asked for\n", wall, seconds);
        return 1;
    }
    std::printf("cpu_s %.3f\ncpu_player_s %.3f\ncpu_engine_s %.3f\nplayed_s %.2f\n", self + inEngine, self, inEngine, wall);
    std::printf("cpu_precise_s %.4f\ncpu_precise_player_s %.4f\ncpu_precise_engine_s %.4f\n", selfPrecise + enginePrecise,
        selfPrecise, enginePrecise);
    // Per second played, as a share of one core: what the limit is judged on.
    std::printf("cpu_pct %.3f\ncpu_precise_pct %.3f\n", 100 * (self + inEngine) / wall,
        100 * (selfPrecise + enginePrecise) / wall);
    return 0;
}

int trace(media::MediaLayer &layer, const QByteArray &file)
{
    StreamEvents events;
    if (!events.start())
        return 1;
    const Clock::time_point start = Clock::now();
    const media::DeviceId id = openOrSay(layer, file);
    if (id == 0)
        return 1;
    std::printf("%8.2f ms open returned\n", msSince(start));
    QThread::msleep(300);
    const Clock::time_point click = Clock::now();
    std::printf("%8.2f ms play\n", msSince(start, click));
    QObject receiver;
    layer.play(id, 0, { &receiver, [](media::DeviceId, media::NotifyResult) {} });
    QThread::msleep(300);
    std::printf("%8.2f ms stop\n", msSince(start));
    layer.stop(id);
    QThread::msleep(300);
    std::printf("%8.2f ms close\n", msSince(start));
    layer.close(id);
    QThread::msleep(300);
    for (const StreamEvents::Event &event : events.since(0))
        std::printf("%8.2f ms %s\n", msSince(start, event.at), event.line.constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_engine inproc|engine opens|click|cpu|trace FILE [N]\n");
        return 2;
    }
    auto layer = makeLayer(args.at(1));
    if (!layer)
        return 2;
    const QString mode = args.at(2);
    const QByteArray file = QFile::encodeName(args.at(3));
    const int n = args.size() > 4 ? args.at(4).toInt() : 20;
    if (mode == QLatin1String("opens"))
        return benchOpens(*layer, file, n);
    if (mode == QLatin1String("click"))
        return benchClick(*layer, file, n);
    if (mode == QLatin1String("cpu"))
        return benchCpu(*layer, file, n);
    if (mode == QLatin1String("trace"))
        return trace(*layer, file);
    return 2;
}

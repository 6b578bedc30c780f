/*
 * Runs a private PulseAudio or PipeWire server with a null sink named test, records what is played
 * into it and measures the recording. start() gives the daemons folders of their own, waits until
 * pactl gets an answer and then points this process's PULSE_SERVER at the socket; stop() puts the
 * variable back. The recorder writes a WAV file that grows while it runs, and the functions at the
 * end need only that file or its samples, not a running server, to find times, silences and tones.
 */
#include "support/soundserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <signal.h>

namespace {

constexpr int kStartWaitMs = 15000;
constexpr int kBlockFrames = SoundServer::kRecordRate / 200; // 5 ms

SoundServer::Kind kindFromEnvironment()
{
    return qEnvironmentVariable("TK_SOUND_SERVER") == QLatin1String("pipewire") ? SoundServer::Kind::PipeWire
                                                                                 : SoundServer::Kind::PulseAudio;
}

// Where a WAV file's samples begin: the data chunk's body. Both recorders write a plain
// RIFF header first and the samples as they come.
qint64 dataOffset(const QByteArray &head)
{
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return -1;
    // The first chunk follows the 12 bytes of the RIFF header. With a 16-byte format chunk the
    // next one starts at 12 + 8 + 16 = 36, and if that is the data chunk the samples begin at 44.
    qint64 at = 12;
    while (at + 8 <= head.size()) {
        const QByteArray id = head.mid(at, 4);
        quint32 size = 0;
        // Copied because the field need not be aligned. WAV sizes are little-endian and are taken
        // in the machine's own byte order, so this needs a little-endian machine.
        std::memcpy(&size, head.constData() + at + 4, 4);
        if (id == "data")
            return at + 8;
        // Chunk bodies are padded to an even length: one of 27 bytes takes 8 + 27 + 1 = 36. A
        // chunk that reaches beyond the bytes given ends the search with -1.
        at += 8 + size + (size & 1);
    }
    return -1;
}

} // namespace

SoundServer::SoundServer()
    : m_kind(kindFromEnvironment())
{
}

SoundServer::~SoundServer()
{
    stop();
}

QString SoundServer::kindName(Kind kind)
{
    return kind == Kind::PipeWire ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio");
}

bool SoundServer::isRunning() const
{
    // std::all_of is true for an empty list, hence the first test. One dead daemon is enough to
    // make the whole server count as not running.
    return !m_servers.empty()
        && std::all_of(m_servers.begin(), m_servers.end(), [](const auto &p) { return p->state() == QProcess::Running; });
}

// Blocks until pactl ends, for 10 seconds at most, and is true only for a normal exit with code 0.
// On failure *output is left as it was. m_env holds PULSE_SERVER, which leads pactl to this
// server.
bool SoundServer::pactl(const QStringList &args, QString *output) const
{
    QProcess pactl;
    pactl.setProcessEnvironment(m_env);
    pactl.start(QStringLiteral("pactl"), args);
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLocal8Bit(pactl.readAllStandardOutput());
    return true;
}

bool SoundServer::start(QString *error)
{
    if (!m_runtime.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = m_runtime.path() + QStringLiteral("/pulse/native");
    m_address = "unix:" + QFile::encodeName(socket);

    // Its own runtime and home folders, so no cookie or setting of a real desktop is read
    // or written.
    if (m_env.isEmpty()) {
        // Built once. After kill() the next start() uses it again, with the session bus address
        // that startSessionBus() added to it.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_env.insert(QStringLiteral("HOME"), m_runtime.path());
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.path() + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_STATE_HOME"), m_runtime.path() + QStringLiteral("/state"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.path() + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_runtime.path() + QStringLiteral("/cache"));
        m_env.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(m_address));
        // An inherited PULSE_SINK would send streams to a sink of that name instead of the default
        // one, and PIPEWIRE_REMOTE would lead PipeWire's programs to another graph.
        m_env.remove(QStringLiteral("PULSE_SINK"));
        m_env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    }
    const bool started = m_kind == Kind::PipeWire ? startPipeWire(error) : startPulseAudio(error);
    if (!started) {
        // Some daemons may be up already when a later step fails, so whatever was started is ended
        // here.
        endServers(false);
        return false;
    }

    if (!m_envSet) { // started again after kill(): the address is the same
        // Saved only the first time: at a restart the variable already holds this server's own
        // address, which stop() would then restore as if it were the original.
        m_hadPulseServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        if (m_hadPulseServer)
            m_savedPulseServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", m_address);
        m_envSet = true;
    }
    return true;
}

bool SoundServer::waitUntilAnswering(const QString &socket, QProcess &watched, QString *error)
{
    const QDeadlineTimer deadline(kStartWaitMs);
    // The socket file alone proves nothing, since a killed server can leave it behind; pactl must
    // get an answer too. Looking for the file first saves running pactl before there is anything
    // to reach.
    while (!(QFileInfo::exists(socket) && pactl({ QStringLiteral("info") }))) {
        if (deadline.hasExpired() || watched.state() != QProcess::Running) {
            *error = QStringLiteral("the sound server did not answer: ") + QString::fromLocal8Bit(watched.readAll());
            return false;
        }
        watched.waitForFinished(50); // returns early only if the server died
    }
    return true;
}

bool SoundServer::startPulseAudio(QString *error)
{
    // No system configuration (-n) beyond the two modules named here.
    auto server = std::make_unique<QProcess>();
    server->setProcessEnvironment(m_env);
    server->setProcessChannelMode(QProcess::MergedChannels);
    // The idle time of -1 keeps the server up while no client is connected. The null sink is the
    // only sink loaded, so no default has to be set as it is for PipeWire.
    server->start(QStringLiteral("pulseaudio"),
        { QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--disallow-exit"), QStringLiteral("-n"),
            QStringLiteral("--load=module-null-sink sink_name=test"),
            QStringLiteral("--load=module-native-protocol-unix"), QStringLiteral("--log-target=stderr") });
    if (!server->waitForStarted(5000)) {
        *error = QStringLiteral("pulseaudio did not start: ") + server->errorString();
        return false;
    }
    // The reference stays good after the move, which hands over the pointer and not the process
    // object. The process is in m_servers before the wait, so start() can end it if the wait
    // fails.
    QProcess &watched = *server;
    m_servers.push_back(std::move(server));
    return waitUntilAnswering(m_runtime.path() + QStringLiteral("/pulse/native"), watched, error);
}

bool SoundServer::startSessionBus(QString *error)
{
    // kill() leaves the bus running, so a restart finds it here and keeps its address.
    if (m_bus.isRunning())
        return true;
    // The graph and its session manager need no service of the desktop's.
    if (!m_bus.start(m_env, error))
        return false;
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    return true;
}

bool SoundServer::startPipeWire(QString *error)
{
    // As a desktop runs it: the graph, its session manager (which links streams to sinks)
    // and the pulse server that programs speak to, on a session bus of their own.
    if (!startSessionBus(error))
        return false;
    // The pointer returned is owned by m_servers and stays valid as that list grows, until
    // endServers() clears it. The order of the spawn calls is the order in the list, which
    // endServers() walks backwards.
    const auto spawn = [this, error](const QString &program) -> QProcess * {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, {});
        if (!process->waitForStarted(5000)) {
            *error = program + QStringLiteral(" did not start: ") + process->errorString();
            return nullptr;
        }
        m_servers.push_back(std::move(process));
        return m_servers.back().get();
    };
    // A graph that was killed leaves its sockets behind: waiting for them to appear would end
    // at once, before the new graph listens.
    const QString graphSocket = m_runtime.path() + QStringLiteral("/pipewire-0");
    for (const QString &left : { graphSocket, graphSocket + QStringLiteral(".lock"), graphSocket + QStringLiteral("-manager"),
             graphSocket + QStringLiteral("-manager.lock") })
        QFile::remove(left);
    QProcess *graph = spawn(QStringLiteral("pipewire"));
    if (!graph)
        return false;
    // This one deadline also bounds the making of the null sink and the wait for it to become the
    // default; waitUntilAnswering() has a deadline of its own.
    const QDeadlineTimer deadline(kStartWaitMs);
    while (!QFileInfo::exists(graphSocket)) {
        if (deadline.hasExpired() || graph->state() != QProcess::Running) {
            *error = QStringLiteral("pipewire did not answer: ") + QString::fromLocal8Bit(graph->readAll());
            return false;
        }
        graph->waitForFinished(20);
    }
    // Started only now because the session manager connects to the graph's socket, which has to
    // exist.
    if (!spawn(QStringLiteral("wireplumber")))
        return false;
    QProcess *pulse = spawn(QStringLiteral("pipewire-pulse"));
    if (!pulse || !waitUntilAnswering(m_runtime.path() + QStringLiteral("/pulse/native"), *pulse, error))
        return false;
    // The pulse server answers before the graph under it may take a new sink: tried again
    // until it does.
    while (!pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=test") })) {
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the null sink could not be made");
            return false;
        }
        pulse->waitForFinished(50);
    }
    if (!pactl({ QStringLiteral("set-default-sink"), QStringLiteral("test") })) {
        *error = QStringLiteral("the null sink could not be made the default");
        return false;
    }
    // The session manager makes the new sink the default a moment later; until then a
    // stream could be linked elsewhere.
    QString info;
    // set-default-sink returning successfully is not enough; the loop reads the server's own
    // report until it names the sink.
    while (!(pactl({ QStringLiteral("info") }, &info) && info.contains(QLatin1String("Default Sink: test")))) {
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the null sink did not become the default");
            return false;
        }
        pulse->waitForFinished(20);
    }
    return true;
}

void SoundServer::endServers(bool gently)
{
    // The pulse server first: its clients see the server go, not the graph under it.
    for (auto it = m_servers.rbegin(); it != m_servers.rend(); ++it) {
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        // Without `gently` the daemons are killed at once and get no chance to say goodbye to
        // their clients. With it, one that has not ended after 5 seconds is killed all the same.
        if (gently) {
            process.terminate();
            if (process.waitForFinished(5000))
                continue;
        }
        process.kill();
        process.waitForFinished(5000);
    }
    // An empty list makes isRunning() false and leaves room for the daemons of the next start().
    m_servers.clear();
}

// Leaves PULSE_SERVER and the session bus as they are, so that start() can bring the server back
// at the same address for programs that look for it there.
void SoundServer::kill()
{
    stopRecording();
    endServers(false);
}

void SoundServer::stop()
{
    // The recorder goes first, while the server it reads from is still up, so that it can finish
    // its file. A second stop() finds nothing left to do, which the destructor relies on after an
    // explicit one.
    stopRecording();
    if (m_envSet) {
        if (m_hadPulseServer)
            qputenv("PULSE_SERVER", *m_savedPulseServer);
        else
            qunsetenv("PULSE_SERVER");
        m_envSet = false;
    }
    endServers(true);
    m_bus.stop();
}

bool SoundServer::startRecording(const QString &wavPath)
{
    // There is one recorder process, so a recording must be stopped before the next can start.
    if (!isRunning() || m_recorder.state() != QProcess::NotRunning)
        return false;
    m_recorder.setProcessEnvironment(m_env);
    // A short latency: the file grows with the sound as it is made, so that its size tells
    // the time. Through PipeWire's pulse server parecord now and then misses a whole play;
    // PipeWire's own recorder does not.
    if (m_kind == Kind::PipeWire)
        m_recorder.start(QStringLiteral("pw-record"),
            { QStringLiteral("--target"), QStringLiteral("test"), QStringLiteral("-P"),
                QStringLiteral("{ stream.capture.sink=true }"), QStringLiteral("--rate"), QString::number(kRecordRate),
                QStringLiteral("--channels"), QStringLiteral("2"), QStringLiteral("--format"), QStringLiteral("s16"),
                QStringLiteral("--latency"), QStringLiteral("10ms"), wavPath });
    else
        m_recorder.start(QStringLiteral("parecord"),
            { QStringLiteral("-d"), QStringLiteral("test.monitor"), QStringLiteral("--file-format=wav"),
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRecordRate),
                QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10"), wavPath });
    if (!m_recorder.waitForStarted(5000))
        return false;
    // Recording from here on: the monitor delivers.
    const QDeadlineTimer deadline(10000);
    // recordedSeconds() is 0 while the file is missing or its header is incomplete, so the wait
    // can begin before the recorder has created it.
    while (recordedSeconds(wavPath) < 0.05) {
        if (deadline.hasExpired() || m_recorder.state() != QProcess::Running)
            return false;
        m_recorder.waitForFinished(10);
    }
    return true;
}

bool SoundServer::stopRecording()
{
    if (m_recorder.state() == QProcess::NotRunning)
        return false;
    // Both recorders close their file properly (header with the true length) on SIGINT.
    ::kill(pid_t(m_recorder.processId()), SIGINT);
    // True is returned only for a recorder that ended on the signal. One that had to be killed may
    // leave a wrong length in the header.
    if (!m_recorder.waitForFinished(5000)) {
        m_recorder.kill();
        m_recorder.waitForFinished(5000);
        return false;
    }
    return true;
}

// Gives -1 if the server is down or pactl fails, which keeps that apart from 0 for no streams.
// pactl prints a line for each stream; after trimming, two streams have one newline between them,
// so one is added.
int SoundServer::playbackStreams() const
{
    QString out;
    if (!isRunning() || !pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs") }, &out))
        return -1;
    out = out.trimmed();
    return out.isEmpty() ? 0 : int(out.count(QLatin1Char('\n'))) + 1;
}

QString SoundServer::playbackStreamDetails() const
{
    QString out;
    return isRunning() && pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs") }, &out) ? out : QString();
}

namespace {

// The block of `pactl list sink-inputs` that holds the stream with this media name.
QString streamBlock(const QString &details, const QString &mediaName)
{
    // pactl prints a stream's volume above its properties, so the text from the "Sink Input #"
    // heading down to the media name holds both the number and the volume. If several streams
    // share the name, the first is taken.
    const qsizetype at = details.indexOf(QStringLiteral("media.name = \"%1\"").arg(mediaName));
    if (at < 0)
        return {};
    const qsizetype start = details.lastIndexOf(QStringLiteral("Sink Input #"), at);
    return start < 0 ? QString() : details.mid(start, at - start);
}

} // namespace

// Reads the percentage of the first channel listed, 70 in the line quoted below. A stream that is
// not there, or a server that is down, gives nullopt.
std::optional<int> SoundServer::playbackStreamVolume(const QString &mediaName) const
{
    // "Volume: front-left: 45875 /  70% / -9.29 dB,   front-right: ..."
    static const QRegularExpression volume(QStringLiteral("\\bVolume:[^/\\n]*/\\s*(\\d+)%"));
    const QRegularExpressionMatch match = volume.match(streamBlock(playbackStreamDetails(), mediaName));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

bool SoundServer::setPlaybackStreamVolume(const QString &mediaName, int percent) const
{
    static const QRegularExpression number(QStringLiteral("^Sink Input #(\\d+)"));
    // The block begins with its heading, so the anchored pattern finds the stream's number, which
    // set-sink-input-volume needs. With no such stream the result is false and pactl is not
    // called.
    const QRegularExpressionMatch match = number.match(streamBlock(playbackStreamDetails(), mediaName));
    return match.hasMatch()
        && pactl({ QStringLiteral("set-sink-input-volume"), match.captured(1), QStringLiteral("%1%").arg(percent) });
}

bool SoundServer::rememberStreamVolumes() const
{
    if (m_kind == Kind::PipeWire)
        return true;
    // PulseAudio was started without its usual configuration, so the module is loaded here on
    // request. The list is read first so that a second call does not load it again.
    QString modules;
    if (!pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules") }, &modules))
        return false;
    return modules.contains(QLatin1String("module-stream-restore"))
        || pactl({ QStringLiteral("load-module"), QStringLiteral("module-stream-restore") });
}

QString SoundServer::clientDetails() const
{
    QString out;
    return isRunning() && pactl({ QStringLiteral("list"), QStringLiteral("clients") }, &out) ? out : QString();
}

std::optional<SoundServer::Measure> SoundServer::measure(const QString &wavPath, double from, double seconds)
{
    // Only the first channel is measured. A negative `seconds` means up to the end: from 1 with 2
    // seconds adds "trim 1 2", from 1 with -1 adds "trim 1", and from 0 with -1 adds no trim at
    // all.
    QStringList args { wavPath, QStringLiteral("-n"), QStringLiteral("remix"), QStringLiteral("1") };
    if (from > 0 || seconds >= 0) {
        args << QStringLiteral("trim") << QString::number(from);
        if (seconds >= 0)
            args << QString::number(seconds);
    }
    args << QStringLiteral("stat");
    QProcess sox;
    sox.start(QStringLiteral("sox"), args);
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return std::nullopt;
    // The stat effect writes its report to standard error, not to standard output.
    const QString report = QString::fromLocal8Bit(sox.readAllStandardError());
    const auto field = [&report](const QString &name) -> std::optional<double> {
        // The name goes into the pattern as it is, so the \s+ in the names below matches whatever
        // padding sox puts between the words.
        const QRegularExpression re(QStringLiteral("^%1:\\s*(-?[0-9.]+)").arg(name), QRegularExpression::MultilineOption);
        const auto match = re.match(report);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toDouble();
    };
    const auto rms = field(QStringLiteral("RMS\\s+amplitude"));
    const auto frequency = field(QStringLiteral("Rough\\s+frequency"));
    if (!rms || !frequency)
        return std::nullopt;
    return Measure { *rms, *frequency };
}

double SoundServer::recordedSeconds(const QString &wavPath)
{
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 offset = dataOffset(file.read(256));
    if (offset < 0)
        return 0;
    // A frame is 4 bytes, two channels of 16 bits. The integer division drops a frame only partly
    // written: 4046 bytes with the samples at 44 leave 4002, which is 1000 frames. The size comes
    // from the file and not from the header, so this works while the recorder is still writing.
    return double(std::max<qint64>(file.size() - offset, 0) / 4) / kRecordRate;
}

std::vector<float> SoundServer::recordedSamples(const QString &wavPath)
{
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    const qint64 offset = dataOffset(all.left(256));
    if (offset < 0)
        return {};
    const qint64 frames = (all.size() - offset) / 4;
    // Each value is the mean of the two channels, scaled to between -1 and 1, hence the division
    // by 2 * 32768. Two samples of 16384 give 0.5; 16384 in one channel and 0 in the other give
    // 0.25.
    std::vector<float> mono(std::size_t(std::max<qint64>(frames, 0)));
    const auto *samples = reinterpret_cast<const qint16 *>(all.constData() + offset);
    for (qint64 i = 0; i < frames; ++i)
        mono[std::size_t(i)] = (float(samples[2 * i]) + float(samples[2 * i + 1])) / 65536.0f;
    return mono;
}

namespace {

// A single sample beyond the threshold, in either direction, makes the block loud. The last block
// may be shorter than the rest.
bool blockIsLoud(const std::vector<float> &samples, std::size_t first, double threshold)
{
    const std::size_t end = std::min(samples.size(), first + kBlockFrames);
    for (std::size_t i = first; i < end; ++i)
        if (std::fabs(samples[i]) > threshold)
            return true;
    return false;
}

} // namespace

std::optional<double> SoundServer::onset(const std::vector<float> &samples, double from, double threshold)
{
    // The search goes block by block from `from`, so the time given is the start of the first loud
    // block, less than 5 ms before the loud sample itself. A negative `from` counts as 0.
    for (auto i = std::size_t(std::max(from, 0.0) * kRecordRate); i < samples.size(); i += kBlockFrames)
        if (blockIsLoud(samples, i, threshold))
            return double(i) / kRecordRate;
    return std::nullopt;
}

double SoundServer::longestSilence(const std::vector<float> &samples, double from, double to, double threshold)
{
    // A `to` beyond the recording is cut to its end, so missing sound there does not count as
    // silence.
    const auto end = std::min(samples.size(), std::size_t(std::max(to, 0.0) * kRecordRate));
    std::size_t longest = 0;
    std::size_t run = 0;
    for (auto i = std::size_t(std::max(from, 0.0) * kRecordRate); i < end; i += kBlockFrames) {
        // Blocks that are loud, quiet, quiet, loud, quiet give runs of 0, 1, 2, 0, 1 and so a
        // result of two blocks, 10 ms. Quiet at either edge of the span counts too, and a last
        // block cut short counts in full.
        run = blockIsLoud(samples, i, threshold) ? 0 : run + kBlockFrames;
        longest = std::max(longest, run);
    }
    return double(longest) / kRecordRate;
}

std::optional<double> SoundServer::silenceFrom(const std::vector<float> &samples, double from, double quiet, double threshold)
{
    // The least length of a silence, in samples. Shorter gaps, such as a dropout in a tone, are
    // passed over.
    const auto needed = std::size_t(quiet * kRecordRate);
    std::size_t runStart = 0;
    std::size_t run = 0;
    for (auto i = std::size_t(std::max(from, 0.0) * kRecordRate); i < samples.size(); i += kBlockFrames) {
        if (blockIsLoud(samples, i, threshold)) {
            run = 0;
            continue;
        }
        if (run == 0)
            runStart = i;
        // With `quiet` at 0.1 it takes 20 quiet blocks in a row to get there, and the time
        // returned is that of the first of them. A recording that ends before the run is long
        // enough gives nullopt.
        run += kBlockFrames;
        if (run >= needed)
            return double(runStart) / kRecordRate;
    }
    return std::nullopt;
}

std::optional<SoundServer::Tone> SoundServer::tone(const std::vector<float> &samples, double from)
{
    const std::optional<double> start = onset(samples, from);
    if (!start)
        return std::nullopt;
    // A tone still sounding when the recording stops has no silence after it, so the end of the
    // recording is taken as its end.
    const double end = silenceFrom(samples, *start).value_or(double(samples.size()) / kRecordRate);
    const auto first = std::size_t(*start * kRecordRate);
    const auto last = std::min(samples.size(), std::size_t(end * kRecordRate));

    double energy = 0;
    for (std::size_t i = first; i < last; ++i)
        energy += double(samples[i]) * samples[i];
    // Where the wave rises through zero, to a fraction of a sample.
    std::vector<double> rises;
    // A straight line between the two samples gives the crossing: from -0.1 to 0.3 it lies at -0.1
    // / -0.4 = 0.25 of the way. The divisor cannot be zero, as the first sample is below zero and
    // the second is not.
    for (std::size_t i = first + 1; i < last; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            rises.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    // Three rises make two periods, the least accepted here. Returning early also means that `last
    // - first` is not zero in the division below.
    if (rises.size() < 3)
        return std::nullopt;
    std::vector<double> periods(rises.size() - 1);
    for (std::size_t i = 1; i < rises.size(); ++i)
        periods[i - 1] = rises[i] - rises[i - 1];
    // The median period is used so that a few stray crossings do not shift the result: 100, 100,
    // 37, 100, 100 gives 100, where the mean would be 87.4. With an even number of periods it is
    // the upper of the middle two.
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    const double period = periods[periods.size() / 2];
    // The period is in samples, so the rate divided by it is in hertz: at 48000 samples a second,
    // a period of 100 would be 480 Hz.
    return Tone { *start, end, std::sqrt(energy / double(last - first)), kRecordRate / period };
}

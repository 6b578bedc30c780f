#include "support/soundserver.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr int kStartWaitMs = 15000;

bool serverAnswers(const QProcessEnvironment &env)
{
    QProcess info;
    info.setProcessEnvironment(env);
    info.start(QStringLiteral("pactl"), { QStringLiteral("info") });
    return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

} // namespace

SoundServer::~SoundServer()
{
    stop();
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
    // or written, and no system configuration (-n) beyond the two modules named here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("HOME"), m_runtime.path());
    env.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(m_address));
    env.remove(QStringLiteral("PULSE_SINK"));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(QStringLiteral("pulseaudio"),
        { QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--disallow-exit"), QStringLiteral("-n"),
            QStringLiteral("--load=module-null-sink sink_name=test"),
            QStringLiteral("--load=module-native-protocol-unix"), QStringLiteral("--log-target=stderr") });
    if (!m_server.waitForStarted(5000)) {
        *error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartWaitMs);
    while (!(QFileInfo::exists(socket) && serverAnswers(env))) {
        if (deadline.hasExpired() || m_server.state() != QProcess::Running) {
            *error = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(m_server.readAll());
            stop();
            return false;
        }
        m_server.waitForFinished(50); // returns early only if the server died
    }

    if (!m_envSet) { // started again after kill(): the address is the same
        m_hadPulseServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        if (m_hadPulseServer)
            m_savedPulseServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", m_address);
        m_envSet = true;
    }
    return true;
}

void SoundServer::kill()
{
    stopRecording();
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void SoundServer::stop()
{
    stopRecording();
    if (m_envSet) {
        if (m_hadPulseServer)
            qputenv("PULSE_SERVER", *m_savedPulseServer);
        else
            qunsetenv("PULSE_SERVER");
        m_envSet = false;
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool SoundServer::startRecording(const QString &wavPath)
{
    if (!isRunning() || m_recorder.state() != QProcess::NotRunning)
        return false;
    QProcessEnvironment env = m_server.processEnvironment();
    m_recorder.setProcessEnvironment(env);
    m_recorder.start(QStringLiteral("parecord"),
        { QStringLiteral("-d"), QStringLiteral("test.monitor"), QStringLiteral("--file-format=wav"), wavPath });
    return m_recorder.waitForStarted(5000);
}

bool SoundServer::stopRecording()
{
    if (m_recorder.state() == QProcess::NotRunning)
        return false;
    // parecord closes its file properly (header with the true length) on SIGTERM.
    m_recorder.terminate();
    if (!m_recorder.waitForFinished(5000)) {
        m_recorder.kill();
        m_recorder.waitForFinished(5000);
        return false;
    }
    return true;
}

int SoundServer::playbackStreams() const
{
    if (!isRunning())
        return -1;
    QProcess pactl;
    pactl.setProcessEnvironment(m_server.processEnvironment());
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs") });
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    const QByteArray out = pactl.readAllStandardOutput().trimmed();
    return out.isEmpty() ? 0 : int(out.count('\n')) + 1;
}

std::optional<SoundServer::Measure> SoundServer::measure(const QString &wavPath, double from, double seconds)
{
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
    const QString report = QString::fromLocal8Bit(sox.readAllStandardError());
    const auto field = [&report](const QString &name) -> std::optional<double> {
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

/*
 * Runs a dbus-daemon as a child process and hands out the address it prints. start() fills in a
 * configuration template in the temporary folder, launches the daemon and blocks until a whole
 * line has come from it. stop() ends the daemon and forgets the address, after which start() can
 * be called again.
 */
#include "support/sessionbus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

constexpr int kStartWaitMs = 15000;

} // namespace

bool PrivateSessionBus::start(const QProcessEnvironment &environment, QString *error)
{
    if (isRunning())
        return true;
    if (!m_folder.isValid()) {
        *error = QStringLiteral("no temporary folder for the session bus");
        return false;
    }
    // The configuration the e2e desktops use too, with this bus's folders: the socket's
    // and an empty service folder.
    const QString sockets = m_folder.filePath(QStringLiteral("sockets"));
    const QString services = m_folder.filePath(QStringLiteral("services"));
    QFile model(QStringLiteral(TK_SOURCE_DIR "/tests/support/sessionbus.conf"));
    if (!QDir().mkpath(sockets) || !QDir().mkpath(services) || !model.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no session bus configuration from ") + model.fileName();
        return false;
    }
    QByteArray config = model.readAll();
    config.replace("@SOCKET_FOLDER@", QFile::encodeName(sockets));
    config.replace("@SERVICE_FOLDER@", QFile::encodeName(services));
    QFile written(m_folder.filePath(QStringLiteral("session.conf")));
    // The flush is needed because the file is still open when the daemon reads it; buffered bytes
    // would be missing from its configuration.
    if (!written.open(QIODevice::WriteOnly) || written.write(config) != config.size() || !written.flush()) {
        *error = QStringLiteral("could not write ") + written.fileName();
        return false;
    }

    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --nofork the daemon stays this object's child, so its state and terminate() apply to
    // it. The address goes to standard output, which is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + written.fileName(), QStringLiteral("--nofork"),
            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(5000)) {
        *error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    QByteArray address;
    const QDeadlineTimer deadline(kStartWaitMs);
    // The address can arrive in pieces; only the newline shows that it is complete.
    while (!address.contains('\n')) {
        if (deadline.hasExpired() || !m_daemon.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            *error = QStringLiteral("dbus-daemon gave no address");
            // A daemon left running would make the next start() return true with an empty address.
            stop();
            return false;
        }
        address += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromLocal8Bit(address.trimmed());
    return true;
}

void PrivateSessionBus::stop()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    m_address.clear();
}

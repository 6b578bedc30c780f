#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private D-Bus session bus for a test, in a temporary folder of its own: it listens
// there and starts no service at all, never one the machine has installed (a desktop
// portal, dconf or playerctld would otherwise be started on request, and what the test
// checks would depend on the machine). A test that wants a service starts it on the bus.
// Stopped when it goes.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus() { stop(); }
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Starts dbus-daemon with this environment and waits (bounded) for its address. On
    // failure, *error says why.
    bool start(const QProcessEnvironment &environment, QString *error);
    void stop();
    bool isRunning() const { return m_daemon.state() == QProcess::Running; }
    // The address to give DBUS_SESSION_BUS_ADDRESS; empty until started.
    QString address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

#include "app/sleepguard.h"

#include "media/tmediaplayer.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

Q_LOGGING_CATEGORY(lcSession, "tonekasteel.session", QtWarningMsg)

namespace {

constexpr auto PortalService = "org.freedesktop.portal.Desktop";
constexpr auto PortalPath = "/org/freedesktop/portal/desktop";
constexpr auto InhibitInterface = "org.freedesktop.portal.Inhibit";
constexpr auto RequestInterface = "org.freedesktop.portal.Request";
// The portal's flag for suspending; 8 (idle) is left alone, so the screen still blanks.
constexpr uint InhibitSuspend = 4;

} // namespace

SleepGuard::SleepGuard(TMediaPlayer *player, QWidget *window, QDBusConnection bus)
    : m_player(player)
    , m_window(window)
    , m_bus(std::move(bus))
{
    connect(player, &TMediaPlayer::deviceChanged, this, &SleepGuard::scheduleFollow);
    scheduleFollow();
}

SleepGuard::~SleepGuard()
{
    // Leaving the bus would let go too; this says it at once.
    m_wanted = false;
    letGo();
}

void SleepGuard::scheduleFollow()
{
    // The device reports a change also while an error leaves the operation: it is read
    // once that is over.
    if (m_followPending)
        return;
    m_followPending = true;
    QTimer::singleShot(0, this, &SleepGuard::follow);
}

void SleepGuard::follow()
{
    m_followPending = false;
    m_wanted = m_player && m_player->mode() == media::Mode::Playing;
    if (m_wanted)
        ask();
    else
        letGo();
}

QString SleepGuard::windowIdentifier() const
{
    // The portal's way of naming an X11 window; a Wayland window would need an exported
    // handle, and none is the portal's "no window".
    if (m_window && QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:%1").arg(quintptr(m_window->winId()), 0, 16);
    return {};
}

void SleepGuard::ask()
{
    if (m_withoutPortal || m_asking || !m_handle.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalService),
        QString::fromLatin1(PortalPath), QString::fromLatin1(InhibitInterface), QStringLiteral("Inhibit"));
    call << windowIdentifier() << InhibitSuspend
         << QVariantMap { { QStringLiteral("reason"), QStringLiteral("Playing music") } };
    m_asking = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SleepGuard::answered);
}

void SleepGuard::answered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    m_asking = false;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        // A bus without the portal is asked once per run: a desktop without it will not grow
        // one. Any other failure (a portal that was slow to answer, or refused) is for this
        // play alone, and the next one asks again.
        const QDBusError::ErrorType error = reply.error().type();
        m_withoutPortal = error == QDBusError::ServiceUnknown || error == QDBusError::UnknownObject
            || error == QDBusError::UnknownInterface || error == QDBusError::UnknownMethod;
        if (m_withoutPortal)
            qCWarning(lcSession).noquote()
                << QStringLiteral("no desktop portal to keep the session awake while playing (%1); playing on without")
                       .arg(reply.error().message());
        else
            qCWarning(lcSession).noquote()
                << QStringLiteral("the desktop portal did not hold off suspending (%1); asked again at the next play")
                       .arg(reply.error().message());
        return;
    }
    qCDebug(lcSession) << "the portal holds off suspending:" << reply.value().path();
    m_handle = reply.value().path();
    // Paused or stopped while the portal answered: let go at once.
    if (!m_wanted)
        letGo();
}

void SleepGuard::letGo()
{
    if (m_handle.isEmpty())
        return;
    close(std::exchange(m_handle, QString()));
}

void SleepGuard::close(const QString &handle)
{
    qCDebug(lcSession) << "letting the session suspend again:" << handle;
    // Sent without waiting for the answer.
    m_bus.send(QDBusMessage::createMethodCall(
        QString::fromLatin1(PortalService), handle, QString::fromLatin1(RequestInterface), QStringLiteral("Close")));
}

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

class QDBusPendingCallWatcher;
class QWidget;
class TMediaPlayer;

// Keeps the desktop from suspending while a file plays, as desktop players do: it asks the
// desktop portal (org.freedesktop.portal.Inhibit, suspend only: idle and screen blanking
// are the user's) when playing starts, and lets go when it pauses, stops, ends or fails,
// and when the guard goes with the program. Every call is sent without waiting for its
// answer, so a slow portal never holds the window. On a bus without the portal the player
// goes without, and says so once in tonekasteel.session; a portal that failed to answer
// (a timeout) is asked again at the next play.
class SleepGuard : public QObject {
    Q_OBJECT
public:
    SleepGuard(TMediaPlayer *player, QWidget *window, QDBusConnection bus);
    ~SleepGuard() override;

private:
    // After every change of the device, once the handler that changed it is over.
    void scheduleFollow();
    void follow();
    void ask();
    void answered(QDBusPendingCallWatcher *call);
    void letGo();
    void close(const QString &handle);
    QString windowIdentifier() const;

    QPointer<TMediaPlayer> m_player;
    QPointer<QWidget> m_window;
    QDBusConnection m_bus;
    bool m_wanted = false; // a file plays
    bool m_asking = false; // an Inhibit is under way
    bool m_withoutPortal = false; // the bus has none: not asked again
    bool m_followPending = false;
    QString m_handle; // the portal's request while it holds off suspending
};

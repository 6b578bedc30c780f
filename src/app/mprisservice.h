#pragma once

#include "app/coverfile.h"
#include "core/medialayer.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class TForm1;

// The player on the session bus, as the desktop's media controls (and its media keys)
// expect to find a player: the MPRIS 2 root and player interfaces, one name per copy of
// the program. Every command runs what the player window's own controls run (see
// forms/playercommands.h); an error it meets is answered to the caller as a D-Bus error
// and then shown in the error box, as an error escaping any handler is.
class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr auto ObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr auto PlayerInterface = "org.mpris.MediaPlayer2.Player";

    // Registers the player on the bus under its own name. Null when the bus is not there
    // or refuses: the program then runs as it would without a desktop (a refusal is
    // logged as a warning in tonekasteel.mediacontrols).
    static std::unique_ptr<MprisService> publish(TForm1 &form, QDBusConnection bus);
    ~MprisService() override;

    // The copy's own name: org.mpris.MediaPlayer2.tonekasteel.instance<pid>.
    static QString serviceName();

    // --- what the interfaces ask of the player ---
    void raise();
    void quit();
    QString playbackStatus();
    QVariantMap metadata();
    qlonglong position();
    bool canPlay();
    bool canPause();
    bool canSeek();
    // The volume of the player's sound at the sound server, as the desktop's mixer shows it.
    double volume();
    void setVolume(double volume);

    void play();
    void pause();
    void playPause();
    void stop();
    void seek(qlonglong offsetUs);
    void setPosition(const QDBusObjectPath &track, qlonglong positionUs);
    void openUri(const QString &uri);

signals:
    // The position jumped, whatever moved it (see TMediaPlayer::positionJumped).
    void seeked(qlonglong positionUs);

private:
    MprisService(TForm1 &form, QDBusConnection bus);
    // Runs a command; an error it raises goes back to the D-Bus caller and then, from a
    // handler of its own, to the error box.
    template <class Command>
    void command(Command &&run);
    // Plays as the shown look's play control would; when it would not take the command,
    // the D-Bus caller gets an error rather than a success that did nothing.
    void playOrRefuse();
    void refuse(const QString &why);
    void watch(QWidget *control);
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Compares what the player shows now with what the bus was last told and sends the
    // difference as PropertiesChanged.
    void scheduleRefresh();
    void refresh();
    QVariantMap playerProperties();
    static QString statusWord(media::Mode mode);
    QVariantMap metadata(std::int64_t length);
    QDBusObjectPath trackId() const;
    void seekTo(qlonglong ms);

    QPointer<TForm1> m_form;
    QDBusConnection m_bus;
    QVariantMap m_told;
    CoverFile m_cover; // the open file's, while it has one
    bool m_refreshPending = false;
};

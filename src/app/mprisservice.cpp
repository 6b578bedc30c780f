#include "app/mprisservice.h"

#include "app/mediacontrolslog.h"
#include "app/mprisadaptors.h"
#include "core/errors.h"
#include "core/shownline.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/playercommands.h"
#include "widgets/windowframe.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <exception>

using playercommands::Command;

Q_LOGGING_CATEGORY(lcMediaControls, "tonekasteel.mediacontrols", QtWarningMsg)

namespace {

constexpr auto PropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr auto NoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// Under the program's own path: the names under /org/mpris belong to the media-control
// interfaces themselves, not to any one player.
constexpr auto TrackPathPrefix = "/nl/zarvik/tonekasteel/track/";
constexpr auto ErrorName = "org.mpris.MediaPlayer2.tonekasteel.Error";

// A title is a line in the desktop's applet, not a document: a file's tags may bring any
// amount, and the bus is told this much of it at most.
constexpr qsizetype kMostTitleChars = 512;
// An error's words name the file and may repeat the engine's refusal; bounded all the same.
constexpr qsizetype kMostErrorChars = 2048;
// The longest time the bus is told, in microseconds: 2^53 (some 285 years), the largest
// whole number that a desktop's applet written in JavaScript still holds exactly.
constexpr qlonglong kLongestUs = qlonglong(1) << 53;

// A time the player knows in milliseconds as the bus tells it, in microseconds: never
// negative and never beyond kLongestUs, whatever the device reported (multiplied as it
// came, an absurd length would overflow and reach the desktop negative).
qlonglong busMicroseconds(std::int64_t ms)
{
    if (ms <= 0)
        return 0;
    if (ms > kLongestUs / 1000)
        return kLongestUs;
    return qlonglong(ms) * 1000;
}

QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

MprisService::MprisService(TForm1 &form, QDBusConnection bus)
    : m_form(&form)
    , m_bus(std::move(bus))
{
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // Whatever changes what the bus shows: the device (every operation, notice and open),
    // the look (which controls are shown) and the status poll (which hot areas answer).
    connect(form.MediaPlayer1, &TMediaPlayer::deviceChanged, this, &MprisService::scheduleRefresh);
    // Every jump of the position, whatever moved it, and only those: a seek asked for here
    // is told when the player reports it, like any other.
    connect(form.MediaPlayer1, &TMediaPlayer::positionJumped, this,
        [this](qint64 ms) { emit seeked(busMicroseconds(ms)); });
    // The volume changes with the keys, over the bus and in the desktop's mixer.
    connect(form.MediaPlayer1, &TMediaPlayer::volumeChanged, this, &MprisService::scheduleRefresh);
    watch(form.MediaPlayer1);
    watch(form.playomleidingnormaal);
    watch(form.stopomleidingnormaal);
    m_told = playerProperties();
}

MprisService::~MprisService()
{
    m_bus.unregisterService(serviceName());
    m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
}

std::unique_ptr<MprisService> MprisService::publish(TForm1 &form, QDBusConnection bus)
{
    if (!bus.isConnected()) {
        qCDebug(lcMediaControls) << "no session bus:" << bus.lastError().message();
        return nullptr;
    }
    std::unique_ptr<MprisService> service(new MprisService(form, bus));
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), service.get(), QDBusConnection::ExportAdaptors)) {
        qCWarning(lcMediaControls) << "the session bus refused the object" << ObjectPath;
        return nullptr;
    }
    if (!bus.registerService(serviceName())) {
        qCWarning(lcMediaControls) << "the session bus refused the name" << serviceName();
        bus.unregisterObject(QString::fromLatin1(ObjectPath));
        return nullptr;
    }
    return service;
}

QString MprisService::serviceName()
{
    return QStringLiteral("org.mpris.MediaPlayer2.tonekasteel.instance%1").arg(QCoreApplication::applicationPid());
}

void MprisService::watch(QWidget *control)
{
    control->installEventFilter(this);
}

bool MprisService::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::EnabledChange:
        scheduleRefresh();
        break;
    default:
        break;
    }
    return false;
}

template <class Command>
void MprisService::command(Command &&run)
{
    if (!m_form)
        return;
    // One action, with one deadline for all it asks of the media layer.
    const media::ActionBudget budget;
    try {
        run();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (calledFromDBus())
            sendErrorReply(QString::fromLatin1(ErrorName), shownLine(messageOf(error), kMostErrorChars));
        // The caller has its answer; the error now leaves a handler of the program's own,
        // so the application object shows it in the error box like any other.
        QTimer::singleShot(0, this, [error] { std::rethrow_exception(error); });
    }
}

void MprisService::raise()
{
    qCDebug(lcMediaControls) << "Raise";
    command([this] {
        // The desktop asks to see the player: a minimized one comes back, unlike a window
        // the menu shows.
        m_form->setWindowState(m_form->windowState() & ~Qt::WindowMinimized);
        showWindow(m_form);
    });
}

void MprisService::quit()
{
    qCDebug(lcMediaControls) << "Quit";
    // After the answer has gone out: closing the player window ends the program.
    QTimer::singleShot(0, this, [this] { command([this] { m_form->Afsluiten1Click(); }); });
}

QString MprisService::playbackStatus()
{
    return m_form ? statusWord(m_form->MediaPlayer1->mode()) : statusWord(media::Mode::Stopped);
}

QString MprisService::statusWord(media::Mode mode)
{
    switch (mode) {
    case media::Mode::Playing:
        return QStringLiteral("Playing");
    case media::Mode::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

QDBusObjectPath MprisService::trackId() const
{
    if (!m_form || !m_form->MediaPlayer1->deviceState().isOpen())
        return QDBusObjectPath(QString::fromLatin1(NoTrack));
    return QDBusObjectPath(QString::fromLatin1(TrackPathPrefix) + QString::number(m_form->MediaPlayer1->openCount()));
}

QVariantMap MprisService::metadata()
{
    const bool open = m_form && m_form->MediaPlayer1->deviceState().isOpen();
    return metadata(open ? m_form->MediaPlayer1->lengthMs() : 0);
}

QVariantMap MprisService::metadata(std::int64_t length)
{
    QVariantMap data;
    if (!m_form || !m_form->MediaPlayer1->deviceState().isOpen()) {
        m_cover.forget();
        return data;
    }
    TMediaPlayer *player = m_form->MediaPlayer1;
    const QString path = player->fileName();
    const QString title = player->title();
    data.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId()));
    data.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    data.insert(QStringLiteral("xesam:title"), shownLine(title.isEmpty() ? QFileInfo(path).fileName() : title, kMostTitleChars));
    if (length > 0)
        data.insert(QStringLiteral("mpris:length"), busMicroseconds(length));
    // The rest of the tags where they tell it, each name a line as the title is.
    const media::TrackTags tags = player->tags();
    const auto lines = [](const QStringList &names) {
        QStringList shown;
        for (const QString &name : names)
            shown.append(shownLine(name, kMostTitleChars));
        return shown;
    };
    if (!tags.artists.isEmpty())
        data.insert(QStringLiteral("xesam:artist"), lines(tags.artists));
    if (!tags.album.isEmpty())
        data.insert(QStringLiteral("xesam:album"), shownLine(tags.album, kMostTitleChars));
    if (!tags.albumArtists.isEmpty())
        data.insert(QStringLiteral("xesam:albumArtist"), lines(tags.albumArtists));
    if (tags.trackNumber > 0)
        data.insert(QStringLiteral("xesam:trackNumber"), tags.trackNumber);
    const QString art = m_cover.urlFor(player->openCount(), player->cover());
    if (!art.isEmpty())
        data.insert(QStringLiteral("mpris:artUrl"), art);
    return data;
}

qlonglong MprisService::position()
{
    // Asked often, and of nothing but the position.
    return m_form ? busMicroseconds(m_form->MediaPlayer1->positionMs()) : 0;
}

bool MprisService::canPlay()
{
    return m_form && playercommands::usable(*m_form, Command::Play);
}

bool MprisService::canPause()
{
    return m_form && playercommands::usable(*m_form, Command::Pause);
}

bool MprisService::canSeek()
{
    return m_form && playercommands::canSeek(*m_form);
}

double MprisService::volume()
{
    return m_form ? m_form->MediaPlayer1->volume() : 1.0;
}

void MprisService::setVolume(double volume)
{
    qCDebug(lcMediaControls) << "Volume" << volume;
    // A NaN is refused by the player, and the volume stays as it was.
    if (m_form)
        m_form->MediaPlayer1->setVolume(volume);
}

void MprisService::play()
{
    qCDebug(lcMediaControls) << "Play";
    command([this] { playOrRefuse(); });
}

void MprisService::playOrRefuse()
{
    // A control that does not take the play while the file plays (the bar's Play) has
    // nothing to do: that is no error.
    if (!playercommands::run(*m_form, Command::Play) && m_form->MediaPlayer1->mode() != media::Mode::Playing)
        refuse(QStringLiteral("Nothing can be played now: no file is open, or the player cannot play it"));
}

void MprisService::refuse(const QString &why)
{
    // The caller hears why nothing happened; the player shows nothing, as a click that is
    // not taken shows nothing.
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(ErrorName), why);
}

void MprisService::pause()
{
    qCDebug(lcMediaControls) << "Pause";
    command([this] { playercommands::pause(*m_form); });
}

void MprisService::playPause()
{
    qCDebug(lcMediaControls) << "PlayPause";
    command([this] {
        if (m_form->MediaPlayer1->mode() == media::Mode::Playing)
            playercommands::run(*m_form, Command::Pause);
        else
            playOrRefuse();
    });
}

void MprisService::stop()
{
    qCDebug(lcMediaControls) << "Stop";
    command([this] { playercommands::run(*m_form, Command::Stop); });
}

void MprisService::seekTo(qlonglong ms)
{
    // Seeked goes out when the player reports the jump (see the constructor).
    command([this, ms] { m_form->MediaPlayer1->seekTo(ms); });
}

void MprisService::seek(qlonglong offsetUs)
{
    qCDebug(lcMediaControls) << "Seek" << offsetUs;
    command([this, offsetUs] { playercommands::seekBy(*m_form, offsetUs / 1000); });
}

void MprisService::setPosition(const QDBusObjectPath &track, qlonglong positionUs)
{
    qCDebug(lcMediaControls) << "SetPosition" << track.path() << positionUs;
    const media::ActionBudget budget; // the looks at the device before the seek included
    // A position for a file that is no longer open, or outside the file, is ignored.
    if (!canSeek() || track != trackId() || positionUs < 0
        || positionUs / 1000 > m_form->MediaPlayer1->lengthMs())
        return;
    seekTo(positionUs / 1000);
}

void MprisService::openUri(const QString &uri)
{
    qCDebug(lcMediaControls) << "OpenUri" << uri;
    const QUrl url(uri);
    const bool local = url.scheme() == QLatin1String("file")
        && (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
    if (!local || !m_form) {
        // Refused here: nothing of the player is touched.
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("Only file:// URIs can be opened: %1").arg(uri));
        return;
    }
    QUrl file(url);
    file.setHost(QString());
    // Opens and plays, as the media controls' contract says of OpenUri (the dialog and a
    // drop only open).
    command([this, path = file.toLocalFile()] {
        m_form->openPath(path);
        playOrRefuse();
    });
}

void MprisService::scheduleRefresh()
{
    // Several changes in one handler (a look sets eleven controls) make one signal.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, &MprisService::refresh);
}

QVariantMap MprisService::playerProperties()
{
    // One look at the mode and the length serves them all: this runs after every change.
    if (!m_form)
        return {};
    TMediaPlayer *player = m_form->MediaPlayer1;
    const media::Mode mode = player->mode();
    const std::int64_t length = player->deviceState().isOpen() ? player->lengthMs() : 0;
    return {
        { QStringLiteral("PlaybackStatus"), statusWord(mode) },
        { QStringLiteral("Metadata"), metadata(length) },
        { QStringLiteral("CanPlay"), canPlay() },
        { QStringLiteral("CanPause"), playercommands::usable(*m_form, Command::Pause, mode) },
        { QStringLiteral("CanSeek"), length > 0 },
        { QStringLiteral("Volume"), player->volume() },
    };
}

void MprisService::refresh()
{
    m_refreshPending = false;
    if (!m_form)
        return;
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (m_told.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_told = now;
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QString::fromLatin1(PropertiesInterface), QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(PlayerInterface) << changed << QStringList();
    m_bus.send(signal);
}

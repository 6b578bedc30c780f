/*
 * Carries out the user's actions on one open device by sending commands to the media layer and
 * noting the answers in m_state. An operation checks that a device is open, asks the layer for
 * what it needs, sends its command and records the error code; the button entry points then apply
 * a bar rule to the state. The layer is made on first need, and its watchers and any volume set
 * earlier are handed over at that moment. Ends of playing and changes come back later as queued
 * callbacks, which read the device's state afresh.
 */
#include "core/mediadevice.h"

#include "core/errors.h"
#include "core/errorwords.h"

#include <QMetaObject>

#include <utility>

using media::CapabilityItem;
using media::StatusItem;
using enum TMPBtnType;

namespace {
const char NoDeviceText[] = "No MCI device open";
const char UnknownErrorText[] = "Unknown error code";
} // namespace

MediaDevice::MediaDevice(LayerFactory factory)
    : m_factory(std::move(factory))
{
}

MediaDevice::~MediaDevice()
{
    // Waits for the layer; what it answers no longer matters to anyone.
    if (m_layer && m_state.deviceId() != 0)
        m_layer->close(m_state.deviceId());
}

// The old device is closed while m_layer is still the layer that gave out its id. The state is
// cleared even when that close is refused, because the id means nothing to the new layer. A null
// layer is accepted: the two calls at the end then do nothing, and the factory is asked at the
// next need.
void MediaDevice::setLayer(std::unique_ptr<media::MediaLayer> layer)
{
    if (m_layer && m_state.deviceId() != 0)
        m_layer->close(m_state.deviceId());
    m_state.deviceClosed();
    m_layer = std::move(layer);
    watchLayer();
    takeLayerVolume();
}

void MediaDevice::setNoticeReceiver(QObject *context, std::function<void()> afterNotice)
{
    // The context is copied into each notice when its command is sent, so a new one serves later
    // commands only. The callback is read when the notice arrives.
    m_noticeContext = context;
    m_afterNotice = std::move(afterNotice);
}

void MediaDevice::prepare()
{
    // Raises EMCIDeviceError when there is no layer to be had.
    layer().prepare();
}

void MediaDevice::setChangeReceiver(QObject *context, std::function<void(unsigned)> afterChange)
{
    m_changeContext = context;
    m_afterChange = std::move(afterChange);
    // The watcher holds the context it was registered with, so a layer that already exists must be
    // given a new one.
    watchLayer();
}

// Without a layer this does nothing, and layer() or setLayer() calls it again once there is one.
// Id 0 stands for no device; without its own check, such a report would match the state of a
// closed device.
void MediaDevice::watchLayer()
{
    if (!m_layer)
        return;
    // Like the notices, the report is queued on the context, which owns this device.
    m_layer->watch(media::Watcher { m_changeContext, [this](media::DeviceId id, unsigned changes) {
                                       // A report on a device closed since concerns no one.
                                       if (id == 0 || id != m_state.deviceId())
                                           return;
                                       if (m_afterChange)
                                           m_afterChange(changes);
                                   } });
}

void MediaDevice::setVolumeReceiver(QObject *context, std::function<void()> afterChange)
{
    m_volumeContext = context;
    m_afterVolume = std::move(afterChange);
    takeLayerVolume();
}

// The watcher goes in before the volume, so that it is in place for the change this makes. The
// exchange empties m_volume, so the kept value is handed over once: if 0.3 was set early and the
// layer has since moved to 0.8, a later setVolumeReceiver() leaves 0.8 alone.
void MediaDevice::takeLayerVolume()
{
    if (!m_layer)
        return;
    m_layer->watchVolume(media::VolumeWatcher { m_volumeContext, [this] {
                                                   if (m_afterVolume)
                                                       m_afterVolume();
                                               } });
    if (const std::optional<double> volume = std::exchange(m_volume, std::nullopt))
        m_layer->setVolume(*volume);
}

std::optional<double> MediaDevice::volume() const
{
    return m_layer ? m_layer->volume() : m_volume;
}

void MediaDevice::setVolume(double volume)
{
    if (m_layer) {
        m_layer->setVolume(volume);
        return;
    }
    // Kept for the layer: making it here would make the engine's client before any open.
    m_volume = volume;
    // With no layer to report the change, it is announced from here, queued like the layer's own
    // reports, so the receiver never runs inside setVolume().
    if (m_volumeContext && m_afterVolume)
        QMetaObject::invokeMethod(m_volumeContext, m_afterVolume, Qt::QueuedConnection);
}

// Returns a layer that is already watched and has its volume, so nothing of the first open is
// missed. The helpers test m_layer themselves and must not call layer(). A factory that returns
// null ends in the error below and is asked again next time.
media::MediaLayer &MediaDevice::layer()
{
    if (!m_layer && m_factory) {
        m_layer = m_factory();
        watchLayer();
        takeLayerVolume();
    }
    if (!m_layer) // a build without a media engine: nothing can be opened
        throw EMCIDeviceError(QString::fromLatin1(UnknownErrorText));
    return *m_layer;
}

// The id and result in the notice are ignored: completionNotice() asks how the device stands when
// the notice arrives. The callback holds this object, which must therefore live as long as the
// context can receive it.
media::Notify MediaDevice::notice()
{
    return media::Notify { m_noticeContext, [this](media::DeviceId, media::NotifyResult) {
                              completionNotice();
                              if (m_afterNotice)
                                  m_afterNotice();
                          } };
}

// Commands use m_layer without testing it, so this check has to come before them; a device counts
// as open only after a layer has opened it.
void MediaDevice::requireOpen() const
{
    if (!m_state.isOpen())
        throw EMCIDeviceError(QString::fromLatin1(NoDeviceText));
}

// Needs an open device. A refusal can't be told from a true 0, and it leaves the last error
// untouched.
std::int64_t MediaDevice::statusValue(StatusItem item, std::uint32_t track)
{
    // Query codes are not examined: a refused query reads as 0.
    const media::Answer a = m_layer->status(m_state.deviceId(), item, track);
    return a.error == media::errors::None ? a.value : 0;
}

void MediaDevice::open(const QByteArray &localPath)
{
    const media::ActionBudget budget;
    if (m_state.isOpen())
        close(); // a refused close does not stop the new open

    // An earlier file is normally closed by now, so when the new open fails nothing is left open.
    media::MediaLayer &l = layer();
    const media::OpenResult r = l.open(localPath);
    // Recorded before anything is raised, so the last error is right for whoever catches the
    // exception.
    record(r.error);
    if (r.error != media::errors::None) {
        const std::optional<QString> text = l.errorText(r.error);
        if (!text)
            throw EMCIDeviceError(QString::fromLatin1(UnknownErrorText));
        throw EMCIDeviceError(openFailureWords(localPath, r.error, *text, l.cause(r.error)));
    }

    // Query codes are not examined: a refused query reads as 0 (no, none).
    const auto ask
        = [&](auto answer) { return answer.error == media::errors::None ? answer.value : 0; };
    const std::int64_t length = ask(l.status(r.id, StatusItem::Length));
    MediaCapabilities caps;
    caps.canPlay = ask(l.capability(r.id, CapabilityItem::CanPlay)) != 0;
    caps.canRecord = ask(l.capability(r.id, CapabilityItem::CanRecord)) != 0;
    caps.canEject = ask(l.capability(r.id, CapabilityItem::CanEject)) != 0;
    caps.hasVideo = ask(l.capability(r.id, CapabilityItem::HasVideo)) != 0;
    // Stepping is worked out from the device type rather than asked for as a capability.
    caps.canStep = MediaDeviceState::canStepWith(
        media::DeviceType(ask(l.capability(r.id, CapabilityItem::DeviceType))));
    // Displaying video is left to the layer: the bar gives it no window.
    const bool playing = media::Mode(ask(l.status(r.id, StatusItem::Mode))) == media::Mode::Playing;
    // The state changes only here, after every query has been made. The path is kept because a
    // later play without sound output must name the file.
    m_state.deviceOpened(r.id, length, caps, AutoEnable && playing);
    m_path = localPath;
}

QString MediaDevice::title()
{
    return m_state.isOpen() ? m_layer->title(m_state.deviceId()) : QString();
}

media::TrackTags MediaDevice::tags()
{
    return m_state.isOpen() ? m_layer->tags(m_state.deviceId()) : media::TrackTags();
}

std::optional<media::Picture> MediaDevice::cover()
{
    return m_state.isOpen() ? m_layer->cover(m_state.deviceId()) : std::nullopt;
}

// Doesn't raise when nothing is open, unlike the commands, so it can be asked at any time.
std::int64_t MediaDevice::status(StatusItem item)
{
    return m_state.isOpen() ? statusValue(item) : 0;
}

void MediaDevice::seekTo(std::int64_t ms)
{
    const media::ActionBudget budget;
    requireOpen();
    m_layer->seek(m_state.deviceId(), media::SeekTarget::Position, ms);
}

// With nothing open it returns quietly and keeps the last error. After a refused close the device
// still counts as open, so closing can be tried again.
void MediaDevice::close()
{
    const media::ActionBudget budget;
    if (m_state.deviceId() == 0)
        return;
    const media::ErrorCode code = m_layer->close(m_state.deviceId());
    record(code);
    if (code == media::errors::None)
        m_state.deviceClosed();
}

void MediaDevice::play(std::optional<std::int64_t> from)
{
    const media::ActionBudget budget;
    requireOpen();
    // At the end there is nothing left to play: with position and length both 180000 it goes back
    // to the start first, at 179999 it plays on. If both queries are refused they read 0 and also
    // count as the end. A given start makes this needless.
    if (AutoRewind && !from) {
        if (statusValue(StatusItem::Position) == statusValue(StatusItem::Length))
            m_layer->seek(m_state.deviceId(), media::SeekTarget::Start);
    }
    recordPlay(m_layer->play(m_state.deviceId(), from, notice()));
}

void MediaDevice::recordPlay(media::ErrorCode code)
{
    record(code);
    if (code != media::errors::NoSoundOutput)
        return;
    const media::MediaLayer &l = *m_layer;
    // The text may be empty here, since openFailureWords() has its own sentence for this code.
    const QString text = l.errorText(code, m_state.deviceId()).value_or(QString());
    throw EMCIDeviceError(openFailureWords(m_path, code, text, l.cause(code, m_state.deviceId())));
}

void MediaDevice::stop()
{
    const media::ActionBudget budget;
    requireOpen();
    record(m_layer->stop(m_state.deviceId()));
}

// Works as a toggle between playing and paused. In any other mode no command is sent and the last
// error stays as it was.
void MediaDevice::pause()
{
    const media::ActionBudget budget;
    requireOpen();
    switch (media::Mode(statusValue(StatusItem::Mode))) {
    case media::Mode::Playing:
        record(m_layer->pause(m_state.deviceId()));
        break;
    case media::Mode::Paused: {
        const media::ErrorCode code = m_layer->resume(m_state.deviceId(), notice());
        record(code);
        // The code that play() records replaces the refused resume, so a play that succeeds counts
        // as success.
        if (code != media::errors::None)
            play(); // some devices cannot resume but can play on from where they stand
        break;
    }
    default:
        break;
    }
}

void MediaDevice::next()
{
    const media::ActionBudget budget;
    nextOrPrevious(true);
}

void MediaDevice::previous()
{
    const media::ActionBudget budget;
    nextOrPrevious(false);
}

// Returns the button whose rule should follow, which by track may be Play. A device that doesn't
// count in tracks has only its two ends to go to.
TMPBtnType MediaDevice::nextOrPrevious(bool forward)
{
    requireOpen();
    if (media::TimeFormat(statusValue(StatusItem::TimeFormat)) == media::TimeFormat::Tmsf)
        return seekTrack(forward);
    record(m_layer->seek(
        m_state.deviceId(), forward ? media::SeekTarget::End : media::SeekTarget::Start));
    return forward ? btNext : btPrev;
}

TMPBtnType MediaDevice::seekTrack(bool forward)
{
    const TMPBtnType pressed = forward ? btNext : btPrev;
    // A refused or negative count becomes 0. The loop then doesn't run, track 1 counts as current,
    // and Next goes to the end.
    const auto tracks
        = std::uint32_t(std::max<std::int64_t>(0, statusValue(StatusItem::NumberOfTracks)));
    const std::int64_t position = statusValue(StatusItem::Position);

    // The track that holds the position: the last one starting at or before it.
    std::uint32_t current = 1;
    // Track 1 is the starting assumption, so the search begins at 2. Each track costs one query.
    for (std::uint32_t t = 2; t <= tracks; ++t) {
        if (statusValue(StatusItem::TrackPosition, t) <= position)
            current = t;
    }

    // Staying on the current track is what Previous does once the grace time is over. With tracks
    // at 0, 60000 and 130000, position 130500 is 500 into track 3 and Previous goes to track 2; at
    // 132000 it goes back to the start of track 3.
    std::uint32_t target = current;
    if (forward) {
        if (current >= tracks) { // no next track: to the end, as on any other device
            record(m_layer->seek(m_state.deviceId(), media::SeekTarget::End));
            return pressed;
        }
        target = current + 1;
    } else if (current > 1
        && position - statusValue(StatusItem::TrackPosition, current) < PreviousTrackGraceMs) {
        target = current - 1;
    }

    const std::int64_t start = statusValue(StatusItem::TrackPosition, target);
    // A playing device goes on playing from the new track, so the press counts as Play; otherwise
    // it is only moved there and the pressed button's own rule applies.
    if (media::Mode(statusValue(StatusItem::Mode)) == media::Mode::Playing) {
        record(m_layer->play(m_state.deviceId(), start, notice()));
        return btPlay;
    }
    record(m_layer->seek(m_state.deviceId(), media::SeekTarget::Position, start));
    return pressed;
}

void MediaDevice::step()
{
    const media::ActionBudget budget;
    requireOpen();
    if (!m_state.capabilities().hasVideo)
        return;
    // At the end no frames are left ahead, so stepping begins again from the start. The answer to
    // this seek is not recorded, only that of the step.
    if (AutoRewind && statusValue(StatusItem::Position) == statusValue(StatusItem::Length))
        m_layer->seek(m_state.deviceId(), media::SeekTarget::Start);
    record(m_layer->step(m_state.deviceId(), m_state.framesPerStep(), false));
}

void MediaDevice::back()
{
    const media::ActionBudget budget;
    requireOpen();
    if (!m_state.capabilities().hasVideo)
        return;
    // The last argument turns the direction round. No rewind is needed, as the end has frames
    // behind it.
    record(m_layer->step(m_state.deviceId(), m_state.framesPerStep(), true));
}

void MediaDevice::startRecording()
{
    const media::ActionBudget budget;
    requireOpen();
    record(m_layer->record(m_state.deviceId(), notice()));
}

void MediaDevice::eject()
{
    const media::ActionBudget budget;
    requireOpen();
    if (m_state.capabilities().canEject)
        record(m_layer->openDoor(m_state.deviceId()));
}

// Calls nextOrPrevious() directly because next() and previous() drop the rule it returns. The
// callers hold the budget that covers it.
TMPBtnType MediaDevice::runButton(TMPBtnType button)
{
    switch (button) {
    case btPlay:
        play();
        break;
    case btPause:
        pause();
        break;
    case btStop:
        stop();
        break;
    case btNext:
    case btPrev:
        return nextOrPrevious(button == btNext);
    case btStep:
        step();
        break;
    case btBack:
        back();
        break;
    case btRecord:
        startRecording();
        break;
    case btEject:
        eject();
        break;
    }
    return button;
}

void MediaDevice::clickButton(TMPBtnType button)
{
    const media::ActionBudget budget;
    const TMPBtnType rule = runButton(button);
    // An operation that raised never gets here, so its rule is skipped as well.
    if (AutoEnable && m_state.lastError() == media::errors::None && m_state.isOpen())
        m_state.applyButtonRule(rule);
}

void MediaDevice::keyButton(TMPBtnType button)
{
    const media::ActionBudget budget;
    const TMPBtnType rule = runButton(button);
    // A refusal that is only recorded still lets the rule through; an exception does not.
    if (AutoEnable)
        m_state.applyButtonRule(rule);
}

void MediaDevice::completionNotice()
{
    // The device may have been closed since the command that this notice ends.
    if (!AutoEnable || !m_state.isOpen())
        return;
    // The mode is asked now because a new play may have begun since the notice was sent; the bar
    // then stays that of a playing device.
    if (media::Mode(statusValue(StatusItem::Mode)) == media::Mode::Stopped)
        m_state.applyStoppedNotice();
}

#pragma once

#include "core/mediadevicestate.h"
#include "core/medialayer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

// The media device that the media player component holds, and every operation it runs on
// it: open, close, play, stop and the operations behind the bar's buttons. It sends the
// commands to a media layer and keeps the device state up to date; drawing is the
// component's business.
//
// Each operation that sends commands is one user action: it holds a media::ActionBudget,
// so every command it sends shares one deadline, and so does an operation run by another
// (the bar's Play behind a click).
//
// Operations that need an open device raise EMCIDeviceError "No MCI device open"; a refused
// open raises EMCIDeviceError with the layer's text, and so does a play refused for want of
// a sound output. Every other refusal is only kept as the last error code.
class MediaDevice {
public:
    using LayerFactory = std::function<std::unique_ptr<media::MediaLayer>()>;

    // The layer is made by the factory at the first open, not before: making the
    // GStreamer layer is not free and start-up must not wait for it.
    explicit MediaDevice(LayerFactory factory);
    // Closes the device, so that whatever plays stops with its owner.
    ~MediaDevice();
    MediaDevice(const MediaDevice &) = delete;
    MediaDevice &operator=(const MediaDevice &) = delete;

    // Uses this layer from now on; a device open on the previous layer is closed first.
    void setLayer(std::unique_ptr<media::MediaLayer> layer);

    // Completion notices of play, resume and record are delivered through `context` (queued,
    // on its thread); after the bar state is updated, `afterNotice` runs (the component redraws).
    void setNoticeReceiver(QObject *context, std::function<void()> afterNotice);
    // Changes the layer learns of by itself (an end, a late length or title, a jump of the
    // position) on the open device go to `afterChange`, queued on `context`'s thread, as
    // bits of media::changes. The state they touch is read again with status() and title().
    void setChangeReceiver(QObject *context, std::function<void(unsigned changes)> afterChange);

    // Changes of the player's volume (see media::MediaLayer::volume()) go to `afterChange`,
    // queued on `context`'s thread.
    void setVolumeReceiver(QObject *context, std::function<void()> afterChange);

    // Makes the layer and lets it get ready for the first open in the background.
    void prepare();

    // The player's volume as the layer knows it; before the layer is made, the one set here.
    // Nothing while neither knows it.
    std::optional<double> volume() const;
    // Sets it on the layer; before the layer is made, the layer is given it when it is.
    void setVolume(double volume);

    void open(const QByteArray &localPath);
    void close();
    void play(std::optional<std::int64_t> from = std::nullopt);
    void stop();
    void pause();
    void next();
    void previous();
    void step();
    void back();
    void startRecording();
    void eject();

    // A release of the mouse on the bar's button: its operation, then its auto-enable
    // rule when the operation succeeded on an open device.
    void clickButton(TMPBtnType button);
    // Space on the bar's focused button: its operation, then its rule whatever the outcome.
    void keyButton(TMPBtnType button);

    // Applies the completion-notice rule; public so the component's own notice path and
    // tests can run it directly.
    void completionNotice();

    const MediaDeviceState &state() const { return m_state; }
    // The open file's title from its tags; empty when it has none or nothing is open.
    QString title();
    // The rest of its tags and its cover picture; none when nothing is open.
    media::TrackTags tags();
    std::optional<media::Picture> cover();
    // What the open device reports now; 0 when nothing is open or the layer refuses.
    std::int64_t status(media::StatusItem item);
    // Moves the open device to a position, where it stands as it was; what the layer
    // answers is not kept as the last error.
    void seekTo(std::int64_t ms);

    // Within this time after a track's start, Previous goes to the track before it.
    static constexpr std::int64_t PreviousTrackGraceMs = 1000;

private:
    // Runs the button's operation and tells which button's rule the press counts as.
    TMPBtnType runButton(TMPBtnType button);
    // Next and Previous; on a device that counts in tracks they go by track.
    TMPBtnType nextOrPrevious(bool forward);
    TMPBtnType seekTrack(bool forward);
    void requireOpen() const;
    media::MediaLayer &layer();
    media::Notify notice();
    // Registers this device as the layer's watcher; the layer keeps one, so it is done
    // again whenever the layer or the receiver changes.
    void watchLayer();
    // Gives a layer just made (or given) the volume set before it and watches its volume.
    void takeLayerVolume();
    std::int64_t statusValue(media::StatusItem item, std::uint32_t track = 0);
    void record(media::ErrorCode code) { m_state.setLastError(code); }
    // A play refused for want of sound output is said, not only kept: the user pressed play
    // and would otherwise hear nothing and be told nothing.
    void recordPlay(media::ErrorCode code);

    LayerFactory m_factory;
    QByteArray m_path; // the open device's file
    std::unique_ptr<media::MediaLayer> m_layer;
    MediaDeviceState m_state;
    QPointer<QObject> m_noticeContext;
    std::function<void()> m_afterNotice;
    QPointer<QObject> m_changeContext;
    std::function<void(unsigned)> m_afterChange;
    QPointer<QObject> m_volumeContext;
    std::function<void()> m_afterVolume;
    std::optional<double> m_volume; // set while there was no layer
    // The component's settings, which the program leaves at their defaults.
    static constexpr bool AutoRewind = true;
    static constexpr bool AutoEnable = true;
};

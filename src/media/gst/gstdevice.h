#pragma once

#include "core/mediaerrortexts.h"
#include "media/gst/gstcallbudget.h"
#include "media/gst/gstdescriptorsource.h"
#include "media/gst/gsthandles.h"
#include "media/gst/gstpicturesgate.h"
#include "media/gst/gstringsink.h"
#include "media/gst/gstsoundoutput.h"
#include "core/medialayer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace media::gst {

using Failure = media::Failure;
using Outcome = std::optional<Failure>; // nothing: done

// One open file: a playbin pipeline that decodes it, its sound going into the sound ring the
// player gives it for each play (gstringsink.h), which the player's own sound output plays,
// and its pictures (if any) to nowhere. Every call is made on the UI thread
// and blocks only for a bounded wait; the pipeline's bus is read on the UI thread too,
// woken by a socket notifier on the bus's descriptor, so GStreamer's own threads never
// run any of this code except the element checks in onElementSetup() and the pictures
// gate's hooks and probes (gstpicturesgate.h).
//
// Its work is parted by concern, a file for each: the commands (gstdevice.cpp), the
// pipeline's build and refusals (gstdevicepipeline.cpp), the bus (gstdevicebus.cpp), the
// sound output (gstdeviceoutput.cpp) and the length and position (gstdevicelength.cpp).
class Device : public QObject {
public:
    explicit Device(DeviceId id);
    ~Device() override;

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Prerolls the file. On refusal returns why and leaves the device unusable; the caller
    // then drops it. With an open descriptor (which the device then owns) the file is read
    // through it alone, the path only names it.
    Outcome open(const QByteArray &localPath, Descriptor file = {});
    void close();

    bool hasVideo() const { return m_hasVideo; }
    // The title from the file's tags, as far as they were read while it prerolled.
    QString title() const { return m_title; }
    Mode mode() const { return m_mode; }
    // Told, after the bus was read, of what that changed by itself (bits of media::changes).
    void setChangeHandler(std::function<void(unsigned)> handler) { m_changed = std::move(handler); }
    // Playing, with a streaming thread inside the sound output waiting for room.
    bool outputStalled() const;
    std::int64_t lengthMs();
    std::int64_t positionMs();

    // Each returns why the engine refused, nothing on success. After an error while
    // playing (a decoder's, or the sound server gone) the pipeline is of no further use:
    // the next command builds it anew on the same file, at the place playback had reached.
    // The format the sound leaves in (no channels for a file without sound).
    SoundFormat soundFormat() const { return m_soundFormat; }
    // The sound ring that the next play or resume writes to: the player makes one for each
    // stream it starts. Without one a play goes on into the ring it had.
    void giveRing(std::unique_ptr<output::SoundRingWriter> ring);

    Outcome play(std::optional<std::int64_t> from, Notify notify);
    Outcome stop();
    Outcome pause();
    Outcome resume(Notify notify);
    Outcome seekTo(std::int64_t ms);
    Outcome seekToEnd();
    Outcome step(std::int64_t ms, bool reverse);

private:
    // The pipeline's build and refusals (gstdevicepipeline.cpp).
    static void onElementSetup(GstElement *playbin, GstElement *element, gpointer self);
    Outcome build();
    Outcome rebuildIfBroken();
    void teardown();
    Outcome prerollRefusal(GstStateChangeReturn result);
    Outcome streamRefusal();
    bool videoIsStill() const;

    // The commands' common steps (gstdevice.cpp).
    Outcome changeState(GstState state);
    Outcome seekPipeline(std::int64_t ms);
    Outcome startPlaying(Notify notify);
    void haltPlayback(NotifyResult result);
    void finishNotice(NotifyResult result);

    // The sound output (gstdeviceoutput.cpp).
    // Settles the format the sound leaves in at the open, and holds the sink to it.
    void lockSoundFormat();
    void releaseOutput();
    // Puts the ring given for this play in the sink, letting the one before go.
    Outcome takeNextRing();
    Outcome reacquireOutput();

    // The length and position (gstdevicelength.cpp).
    void refreshLength();
    // At the end of the stream: the length as far as it was played.
    void settleLengthAtEnd();
    bool fileShrank() const;

    // The bus, one handler for each kind of message read (gstdevicebus.cpp).
    void watchBus();
    void readBus();
    void onError(GstMessage *message);
    void onWarning(GstMessage *message);
    void onEndOfStream();
    void onDurationChanged();
    void onTag(GstMessage *message);

    DeviceId m_id = 0;
    QByteArray m_path;
    Descriptor m_file; // the file as the player opened it; kept for rebuilds after an error
    std::int64_t m_openedSize = -1; // the file's size when it was opened
    ElementHandle m_playbin;
    ElementHandle m_audioSink;
    BusHandle m_bus;
    std::unique_ptr<QSocketNotifier> m_busNotifier;
    std::atomic<bool> m_foreignSource { false };
    // Closed once the file is open: from then on a film's pictures are dropped as they
    // leave the demuxer (shared with the streaming threads' pad probes).
    PicturesGate m_picturesGate;
    // The ring the next play or resume writes to (the player's new stream), until it starts.
    std::unique_ptr<output::SoundRingWriter> m_nextRing;
    SoundFormat m_soundFormat; // as settled at the open; no channels: no sound

    Mode m_mode = Mode::NotReady;
    bool m_hasVideo = false;
    QString m_title;
    bool m_atEnd = false; // the end was reached or sought: the position reads as the length
    std::int64_t m_lengthMs = -1; // -1 while the engine cannot tell yet
    std::int64_t m_lastPositionMs = 0;
    Notify m_pending; // the notice owed for the current play or resume
    std::function<void(unsigned)> m_changed;
    std::optional<QString> m_playbackError;
    bool m_broken = false; // an error ended playback: the pipeline must be built anew
    bool m_released = false; // stopped with the pipeline let go (READY); it prerolls again to play
};

} // namespace media::gst

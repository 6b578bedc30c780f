#pragma once

#include "media/gst/gsthandles.h"
#include "core/medialayer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace media::gst {

// One open file: a playbin pipeline that decodes it, its sound going to the desktop's
// sound server and its pictures (if any) to nowhere. Every call is made on the UI thread
// and blocks only for a bounded wait; the pipeline's bus is read on the UI thread too,
// woken by a socket notifier on the bus's descriptor, so GStreamer's own threads never
// run any of this code except the element checks in onElementSetup() and
// onAutoplugSelect().
class Device : public QObject {
public:
    explicit Device(DeviceId id);
    ~Device() override;

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Prerolls the file. On refusal returns the text that says why and leaves the
    // device unusable; the caller then drops it.
    std::optional<QString> open(const QByteArray &localPath);
    void close();

    bool hasVideo() const { return m_hasVideo; }
    // The title from the file's tags, as far as they were read while it prerolled.
    QString title() const { return m_title; }
    Mode mode() const { return m_mode; }
    std::int64_t lengthMs();
    std::int64_t positionMs();

    // Each returns the engine's text when the engine refused, nothing on success.
    std::optional<QString> play(std::optional<std::int64_t> from, Notify notify);
    std::optional<QString> stop();
    std::optional<QString> pause();
    std::optional<QString> resume(Notify notify);
    std::optional<QString> seekTo(std::int64_t ms);
    std::optional<QString> seekToEnd();
    std::optional<QString> step(std::int64_t ms, bool reverse);

private:
    static gint onAutoplugSelect(
        GstElement *bin, GstPad *pad, GstCaps *caps, GstElementFactory *factory, gpointer);
    static void onElementSetup(GstElement *playbin, GstElement *element, gpointer self);

    std::optional<QString> prerollRefusal(GstStateChangeReturn result);
    std::optional<QString> streamRefusal();
    bool soundOutputIsFake() const;
    bool videoIsStill() const;

    std::optional<QString> changeState(GstState state);
    std::optional<QString> seekPipeline(std::int64_t ms);
    std::optional<QString> startPlaying(Notify notify);
    void haltPlayback(NotifyResult result);
    void refreshLength();

    void readBus();
    void onError(GstMessage *message);
    void onEndOfStream();
    void onDurationChanged();

    void finishNotice(NotifyResult result);

    DeviceId m_id = 0;
    ElementHandle m_playbin;
    ElementHandle m_audioSink;
    BusHandle m_bus;
    QSocketNotifier *m_busNotifier = nullptr;
    std::atomic<bool> m_foreignSource { false };

    Mode m_mode = Mode::NotReady;
    bool m_hasVideo = false;
    QString m_title;
    bool m_atEnd = false; // the end was reached or sought: the position reads as the length
    std::int64_t m_lengthMs = -1; // -1 while the engine cannot tell yet
    std::int64_t m_lastPositionMs = 0;
    Notify m_pending; // the notice owed for the current play or resume
    std::optional<QString> m_playbackError;
};

} // namespace media::gst

#pragma once

#include "core/medialayer.h"
#include "media/gst/gstdescriptorsource.h"
#include "media/gst/gsthandles.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

// A file's cover picture is compressed data that whoever made the file chose, like the file
// itself: it is decoded here, in the engine, by GStreamer's own picture decoders, and only
// its pixels leave. It has a pipeline of its own beside the file's, never in its way: the
// sound does not wait for a picture.
namespace media::gst {

class CoverDecoder : public QObject {
public:
    // Called once, from the event loop of the thread that started the decode: the picture
    // fitted within kMaxSide each way, keeping its shape; or nothing, and why.
    using Done = std::function<void(std::optional<Picture> picture, const QString &why)>;

    static constexpr int kMaxSide = 512;
    // A picture larger than this either way is refused before it is decoded: decoding it at
    // its own size would take its whole size in memory first.
    static constexpr int kMaxSourceSide = 8192;
    // The most compressed bytes a cover in the tags is read from (a cover file beside the
    // played one is held to the same by the player).
    static constexpr gsize kMaxCompressedBytes = 16 * 1024 * 1024;
    // A picture takes milliseconds; whatever takes this long is given up.
    static constexpr int kMostMs = 3000;

    // From a picture in memory (a tag's sample, whose buffer is shared, not copied).
    static std::unique_ptr<CoverDecoder> fromSample(GstSample *sample, Done done);
    // From a picture file the player opened (the decoder owns the descriptor).
    static std::unique_ptr<CoverDecoder> fromFile(Descriptor file, Done done);

    ~CoverDecoder() override;
    CoverDecoder(const CoverDecoder &) = delete;
    CoverDecoder &operator=(const CoverDecoder &) = delete;

private:
    explicit CoverDecoder(Done done);
    bool build(const QByteArray &source);
    void readBus();
    std::optional<Picture> takePicture(QString *why);
    void finish(std::optional<Picture> picture, const QString &why);

    Done m_done;
    Descriptor m_file;
    ElementHandle m_pipeline;
    BusHandle m_bus;
    std::unique_ptr<QSocketNotifier> m_busNotifier;
    QTimer m_giveUp;
    bool m_finished = false;
};

} // namespace media::gst

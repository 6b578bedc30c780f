/*
 * Turns one compressed picture into RGBA pixels on a pipeline of its own and reports the outcome
 * through m_done. Each factory chooses a source, and build() sets the pipeline going towards
 * PAUSED and has its bus watched from the Qt event loop. readBus() then meets an error, an end of
 * stream or the finished preroll, from which takePicture() copies the pixels. Success, failure and
 * the timer all end in finish(), where m_finished lets the first outcome win.
 */
#include "media/gst/gstcoverdecoder.h"

#include "media/gst/gstmessagetext.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <QMetaObject>
#include <QSocketNotifier>

#include <cstring>

namespace media::gst {

namespace {

// Whatever kind of picture it is: decoded, refused when it is too large to decode at its
// own size, then scaled to fit (given ranges, the scaler keeps the shape) and written as
// RGBA. It stands paused at its first picture: a "cover" that is a film gives its first
// frame and is read no further.
QByteArray description(const QByteArray &source)
{
    // The ranges let a small picture through at its own size and shrink a large one: 300 x 200
    // stays as it is, 2000 x 1000 becomes 512 x 256.
    const QByteArray most = QByteArray::number(CoverDecoder::kMaxSide);
    const QByteArray mostSource = QByteArray::number(CoverDecoder::kMaxSourceSide);
    return source + " ! decodebin ! video/x-raw,width=[1," + mostSource + "],height=[1," + mostSource
        + "] ! videoconvert ! videoscale ! video/x-raw,format=RGBA,pixel-aspect-ratio=1/1,width=[1," + most
        + "],height=[1," + most + "] ! appsink name=pixels sync=false max-buffers=1";
}

} // namespace

CoverDecoder::CoverDecoder(Done done)
    : m_done(std::move(done))
{
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(kMostMs);
    connect(&m_giveUp, &QTimer::timeout, this,
        [this] { finish(std::nullopt, QStringLiteral("it was not decoded within %1 ms").arg(kMostMs)); });
}

CoverDecoder::~CoverDecoder()
{
    // The notifier watches a descriptor of the bus, so it goes first. An element must be back in
    // NULL before its last reference is dropped, which the handle does after this body.
    m_busNotifier.reset();
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

std::unique_ptr<CoverDecoder> CoverDecoder::fromSample(GstSample *sample, Done done)
{
    std::unique_ptr<CoverDecoder> decoder(new CoverDecoder(std::move(done)));
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    const gsize size = buffer ? gst_buffer_get_size(buffer) : 0;
    // A missing sample or buffer counts as 0 bytes and is refused here too. The decoder is
    // returned even then, because it has to live until its queued answer is delivered.
    if (size == 0 || size > kMaxCompressedBytes) {
        decoder->finish(std::nullopt, QStringLiteral("the picture in its tags has %1 bytes, outside 1 to %2").arg(size).arg(kMaxCompressedBytes));
        return decoder;
    }
    if (!decoder->build(QByteArrayLiteral("appsrc name=compressed")))
        return decoder;
    ElementHandle source { gst_bin_get_by_name(GST_BIN(decoder->m_pipeline.get()), "compressed") };
    g_object_set(source.get(), "size", gint64(size), "format", GST_FORMAT_BYTES, nullptr);
    // The appsrc takes over the reference it is given, so one is added and the sample keeps its
    // own.
    gst_app_src_push_buffer(GST_APP_SRC(source.get()), gst_buffer_ref(buffer));
    // Tells the decoder that no more bytes follow; without it a picture cut short could wait for
    // more until the timer gave up.
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    return decoder;
}

std::unique_ptr<CoverDecoder> CoverDecoder::fromFile(Descriptor file, Done done)
{
    std::unique_ptr<CoverDecoder> decoder(new CoverDecoder(std::move(done)));
    // Stored before the pipeline is built, as fdsrc is given only the number. The member is
    // declared ahead of m_pipeline, so it is destroyed after it.
    decoder->m_file = std::move(file);
    decoder->build("fdsrc fd=" + QByteArray::number(decoder->m_file.get()));
    return decoder;
}

bool CoverDecoder::build(const QByteArray &source)
{
    GError *rawError = nullptr;
    GstElement *made = gst_parse_launch(description(source).constData(), &rawError);
    ErrorHandle error(rawError);
    // gst_parse_launch() returns a floating reference; sinking it makes it one the handle can own.
    if (made)
        gst_object_ref_sink(made);
    ElementHandle pipeline(made);
    // A pipeline can come back together with an error when only part of the description could be
    // made. That counts as a failure as well, and the handle drops the partial pipeline.
    if (!pipeline || error) {
        finish(std::nullopt, QStringLiteral("its decoding pipeline could not be made: %1").arg(QString::fromUtf8(error ? error->message : "")));
        return false;
    }
    m_pipeline = std::move(pipeline);
    m_bus.reset(gst_element_get_bus(m_pipeline.get()));
    GPollFD pollFd {};
    // The descriptor becomes readable when a message is posted, so the bus is served by Qt's event
    // loop and needs no GLib main loop.
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(m_busNotifier.get(), &QSocketNotifier::activated, this, &CoverDecoder::readBus);
    m_giveUp.start();
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        readBus(); // the error that says why, when one came
        // Does nothing when readBus() has already finished with the error's own text.
        finish(std::nullopt, QStringLiteral("its decoding pipeline did not start"));
        return false;
    }
    return true;
}

void CoverDecoder::readBus()
{
    // One wake-up can stand for several messages, so the bus is read until it is empty or an
    // outcome is reached.
    while (m_bus && !m_finished) {
        MessageHandle message { gst_bus_pop(m_bus.get()) };
        if (!message)
            return;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            finish(std::nullopt, errorText(message.get()).value_or(QStringLiteral("a decoder failed")));
            return;
        case GST_MESSAGE_EOS:
            finish(std::nullopt, QStringLiteral("it holds no picture"));
            return;
        case GST_MESSAGE_ASYNC_DONE:
            // Paused at the first picture, which waits in the sink.
            if (GST_MESSAGE_SRC(message.get()) == GST_OBJECT(m_pipeline.get())) {
                QString why;
                std::optional<Picture> picture = takePicture(&why);
                finish(std::move(picture), why);
                return;
            }
            break;
        default:
            break;
        }
    }
}

std::optional<Picture> CoverDecoder::takePicture(QString *why)
{
    ElementHandle sink { gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "pixels") };
    // A timeout of 0 never blocks the event loop: after ASYNC_DONE the preroll is already in the
    // sink.
    SampleHandle sample { sink ? gst_app_sink_try_pull_preroll(GST_APP_SINK(sink.get()), 0) : nullptr };
    GstBuffer *buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    GstVideoInfo info;
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) {
        *why = QStringLiteral("it decoded to nothing");
        return std::nullopt;
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    // The copy below is sized from these numbers. Held to 512 each way, it takes at most 512 * 512
    // * 4 = 1048576 bytes.
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
        *why = QStringLiteral("it decoded to %1 x %2 pixels of another kind").arg(width).arg(height);
        return std::nullopt;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        *why = QStringLiteral("its pixels could not be read");
        return std::nullopt;
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    // The result is packed at four bytes a pixel, while rows in the frame may be padded up to the
    // stride, so they are copied one by one. At a width of 300 a row has 1200 bytes, and row 2
    // starts at byte 2400 of the result.
    const qsizetype row = qsizetype(width) * 4;
    picture.rgba.resize(row * height);
    const auto *pixels = static_cast<const char *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const qsizetype stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.rgba.data() + y * row, pixels + y * stride, size_t(row));
    gst_video_frame_unmap(&frame);
    return picture;
}

// Ends the decode and queues the answer. The queued call has this object as its context, so a
// decoder deleted before the event loop gets to it takes the call along and m_done is not run.
void CoverDecoder::finish(std::optional<Picture> picture, const QString &why)
{
    if (m_finished)
        return;
    m_finished = true;
    m_giveUp.stop();
    m_busNotifier.reset();
    // Stops the streaming threads now, as the owner may keep the decoder for a while after the
    // answer.
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    // From the event loop, never from within the call that started the decode or read its
    // bus: whoever is told may let the decoder go.
    QMetaObject::invokeMethod(
        this, [this, picture = std::move(picture), why] { m_done(picture, why); }, Qt::QueuedConnection);
}

} // namespace media::gst

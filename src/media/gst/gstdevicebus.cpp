#include "media/gst/gstdevice.h"

#include "media/gst/gstdeviceparts.h"
#include "media/gst/gstmessagetext.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>

// The device's bus, read on the UI thread once the file is open: one handler for each kind
// of message, and the change notices for what the messages changed.

// GStreamer's own warnings and errors while a file plays, with the element that gave them.
Q_LOGGING_CATEGORY(lcGstreamer, "tonekasteel.engine.gstreamer", QtWarningMsg)

namespace media::gst {

namespace {

// Passes a warning or error of GStreamer's on to the log, with the element that gave it and
// the debugging detail GStreamer adds.
void logMessage(GstMessage *message, const QByteArray &file)
{
    GError *rawError = nullptr;
    gchar *rawDetail = nullptr;
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (error)
        gst_message_parse_error(message, &rawError, &rawDetail);
    else
        gst_message_parse_warning(message, &rawError, &rawDetail);
    ErrorHandle reported(rawError);
    StringHandle detail(rawDetail);
    StringHandle element { GST_MESSAGE_SRC(message) ? gst_object_get_path_string(GST_MESSAGE_SRC(message)) : nullptr };
    qCWarning(lcGstreamer).noquote() << QStringLiteral("GStreamer %1 from %2 playing %3: %4 (%5)")
                                            .arg(error ? QStringLiteral("error") : QStringLiteral("warning"))
                                            .arg(QString::fromUtf8(element ? element.get() : "?"))
                                            .arg(QString::fromLocal8Bit(file))
                                            .arg(QString::fromUtf8(reported ? reported->message : ""))
                                            .arg(QString::fromUtf8(detail ? detail.get() : ""));
}

} // namespace

void Device::watchBus()
{
    // From here on the bus is read when it has something: the descriptor becomes readable
    // whenever a GStreamer thread posts a message.
    GPollFD pollFd {};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(m_busNotifier.get(), &QSocketNotifier::activated, this, &Device::readBus);
    readBus(); // anything already queued
}

void Device::readBus()
{
    // Runs on the UI thread. Takes everything queued; the descriptor goes quiet when the
    // queue is empty.
    Q_ASSERT(QThread::currentThread() == thread());
    const Mode modeBefore = m_mode;
    const std::int64_t lengthBefore = m_lengthMs;
    const QString titleBefore = m_tags.title;
    const TrackTags tagsBefore = m_tags.rest;
    while (m_bus) {
        MessageHandle message { gst_bus_pop(m_bus.get()) };
        if (!message)
            break;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            onError(message.get());
            break;
        case GST_MESSAGE_WARNING:
            onWarning(message.get());
            break;
        case GST_MESSAGE_EOS:
            onEndOfStream();
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            onDurationChanged();
            break;
        case GST_MESSAGE_TAG:
            onTag(message.get());
            break;
        default:
            break;
        }
    }
    const unsigned changed = (m_mode != modeBefore ? changes::Mode : 0u) | (m_lengthMs != lengthBefore ? changes::Length : 0u)
        | (m_tags.title != titleBefore || m_tags.rest != tagsBefore ? changes::Title : 0u);
    if (changed && m_changed)
        m_changed(changed);
}

void Device::onError(GstMessage *message)
{
    logMessage(message, m_path);
    if (!m_playbackError)
        m_playbackError = errorText(message).value_or(standardErrorText(errors::PlaybackFailed).value_or(QString()));
    positionMs(); // the place reached, where a rebuilt pipeline goes on
    if (m_mode == Mode::Playing)
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    m_mode = Mode::Stopped;
    m_broken = true;
    finishNotice(NotifyResult::Failure);
}

void Device::onWarning(GstMessage *message)
{
    logMessage(message, m_path);
}

void Device::onEndOfStream()
{
    // The pipeline stays in PLAYING at the end; the device is stopped there, and its
    // position is its length whatever the last buffer's time (an MP3 stops short).
    settleLengthAtEnd();
    gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    m_atEnd = true;
    m_mode = Mode::Stopped;
    releaseOutput();
    finishNotice(NotifyResult::Successful);
}

void Device::onDurationChanged()
{
    // An MP3 without a frame index knows its length only once it has been read through.
    gint64 duration = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
        m_lengthMs = toMs(duration);
}

void Device::onTag(GstMessage *message)
{
    takeTags(message, m_tags);
}

} // namespace media::gst

#include "media/gst/gstdevice.h"

#include "media/gst/gsterrorwatch.h"
#include "media/gst/gsttexts.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cstring>

namespace media::gst {

namespace {

// How long a command may wait for the pipeline to settle. Opens take 4-110 ms and seeks
// under a millisecond; the bound only keeps a broken file or plug-in from hanging the UI.
constexpr GstClockTime kOpenWait = 10 * GST_SECOND;
constexpr GstClockTime kCommandWait = 5 * GST_SECOND;
constexpr GstClockTime kErrorWait = 2 * GST_SECOND;
// After an error that decodebin may have swallowed: how long the file still gets to
// become ready before that error is taken as the reason it cannot.
constexpr gint64 kSwallowedErrorGraceUs = 500 * 1000;

// playbin's flags (GstPlayFlags lives in a plug-in, not in a header).
constexpr guint kFlagVideo = 1u << 0;
constexpr guint kFlagAudio = 1u << 1;
constexpr guint kFlagSoftVolume = 1u << 4;
constexpr guint kFlagNativeVideo = 1u << 6;

// decodebin's answers to "autoplug-select" (GstAutoplugSelectResult, also in a plug-in).
constexpr gint kAutoplugTry = 0;
constexpr gint kAutoplugExpose = 1;

// Descriptions of streams that live elsewhere; the readers for them are retired at
// initialisation, so GStreamer reports a missing plug-in when it meets one.
constexpr std::array<const char *, 5> kRemoteDescriptions = {
    "application/x-hls",
    "application/dash+xml",
    "application/vnd.ms-sstr+xml",
    "application/sdp",
    "application/x-rtsp",
};

constexpr std::int64_t toMs(gint64 ns) { return ns / GST_MSECOND; }
constexpr gint64 toNs(std::int64_t ms) { return ms * static_cast<gint64>(GST_MSECOND); }

QString factoryName(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory ? QString::fromUtf8(GST_OBJECT_NAME(factory)) : QString();
}

bool isRemoteDescription(GstMessage *message)
{
    const GstStructure *structure = gst_message_get_structure(message);
    if (!structure || !gst_structure_has_name(structure, "missing-plugin"))
        return false;
    const GValue *detail = gst_structure_get_value(structure, "detail");
    if (!detail || !GST_VALUE_HOLDS_CAPS(detail))
        return false;
    const GstCaps *caps = gst_value_get_caps(detail);
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return false;
    const char *type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    return std::any_of(kRemoteDescriptions.begin(), kRemoteDescriptions.end(),
        [type](const char *remote) { return std::strcmp(type, remote) == 0; });
}

QString errorText(GstMessage *message)
{
    GError *raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    ErrorHandle error(raw);
    return error && error->message ? QString::fromUtf8(error->message) : texts::engineFailed();
}

QString tagTitle(GstMessage *message)
{
    GstTagList *raw = nullptr;
    gst_message_parse_tag(message, &raw);
    if (!raw)
        return {};
    gchar *title = nullptr;
    QString result;
    if (gst_tag_list_get_string(raw, GST_TAG_TITLE, &title) && title)
        result = QString::fromUtf8(title).trimmed();
    g_free(title);
    gst_tag_list_unref(raw);
    return result;
}

void postNotice(const Notify &notify, DeviceId id, NotifyResult result)
{
    if (!notify.wanted())
        return;
    QMetaObject::invokeMethod(
        notify.context, [handler = notify.handler, id, result] { handler(id, result); },
        Qt::QueuedConnection);
}

} // namespace

Device::Device(DeviceId id)
    : m_id(id)
{
}

Device::~Device()
{
    close();
}

gint Device::onAutoplugSelect(GstElement *, GstPad *, GstCaps *caps, GstElementFactory *factory, gpointer)
{
    // Runs on a streaming thread. A film's pictures are never shown, so they are never
    // decoded either: the stream goes to the picture sink still encoded, which costs
    // nothing but tells "has video" all the same (a step is a seek and needs no frames).
    // Picture files ("image/...") are still decoded: their one frame is how a still is
    // told from a film.
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return kAutoplugTry;
    const char *type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    if (!g_str_has_prefix(type, "video/") || std::strcmp(type, "video/x-raw") == 0)
        return kAutoplugTry;
    const char *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Video"))
        return kAutoplugExpose;
    return kAutoplugTry;
}

void Device::onElementSetup(GstElement *, GstElement *element, gpointer self)
{
    // The decoding bin asks which element to add next; its answer for pictures is above.
    GstElementFactory *decoderFactory = gst_element_get_factory(element);
    if (decoderFactory && std::strcmp(GST_OBJECT_NAME(decoderFactory), "uridecodebin") == 0) {
        g_signal_connect(element, "autoplug-select", G_CALLBACK(&Device::onAutoplugSelect), nullptr);
        return;
    }
    // Runs on whichever thread adds the element. A source for anything but a local file
    // (a playlist's address, a reference inside a container) is never started: it is
    // frozen in its present state before its bin can bring it up, and the open is refused.
    if (!GST_IS_URI_HANDLER(element))
        return;
    if (gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC)
        return;
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "filesrc") == 0)
        return;
    gst_element_set_locked_state(element, TRUE);
    static_cast<Device *>(self)->m_foreignSource = true;
    GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("%s", texts::notLocal().toUtf8().constData()),
        ("source element refused by the player"));
}

std::optional<QString> Device::open(const QByteArray &localPath)
{
    m_playbin = makeElement("playbin");
    ElementHandle videoSink = makeElement("fakesink");
    m_audioSink = makeElement("autoaudiosink");
    if (!m_playbin || !videoSink || !m_audioSink)
        return texts::engineIncomplete();

    // gst_filename_to_uri escapes every byte a URI cannot carry as it is; a relative
    // path is taken against the working directory.
    GError *rawError = nullptr;
    StringHandle uri(gst_filename_to_uri(localPath.constData(), &rawError));
    ErrorHandle uriError(rawError);
    if (!uri)
        return uriError ? QString::fromUtf8(uriError->message) : texts::notLocal();

    // Pictures are never shown: a fake sink paced by the clock takes them, and a film's
    // are not even decoded (see onAutoplugSelect()).
    g_object_set(videoSink.get(), "sync", TRUE, nullptr);
    g_object_set(m_playbin.get(), "uri", uri.get(), "video-sink", videoSink.get(), "audio-sink",
        m_audioSink.get(), "flags", kFlagAudio | kFlagVideo | kFlagSoftVolume | kFlagNativeVideo,
        nullptr);
    g_signal_connect(m_playbin.get(), "element-setup", G_CALLBACK(&Device::onElementSetup), this);
    watchErrors(m_playbin.get());
    m_bus.reset(gst_element_get_bus(m_playbin.get()));

    const GstStateChangeReturn result = gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    if (auto refusal = prerollRefusal(result)) {
        close();
        return refusal;
    }
    if (auto refusal = streamRefusal()) {
        close();
        return refusal;
    }
    refreshLength();
    m_mode = Mode::Stopped;

    // From here on the bus is read when it has something: the descriptor becomes readable
    // whenever a GStreamer thread posts a message.
    GPollFD pollFd {};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = new QSocketNotifier(pollFd.fd, QSocketNotifier::Read, this);
    connect(m_busNotifier, &QSocketNotifier::activated, this, &Device::readBus);
    readBus(); // anything already queued
    return std::nullopt;
}

std::optional<QString> Device::prerollRefusal(GstStateChangeReturn result)
{
    // An error in a streaming thread does not fail the state change by itself: the
    // pipeline would wait for its preroll forever. So the open waits on the bus for
    // whichever comes first, the pipeline's "ready" or an error, within a bound.
    std::optional<QString> firstError; // the first error tells the cause; later ones follow from it
    std::optional<QString> copiedFirst;
    bool remote = false;
    bool settled = result != GST_STATE_CHANGE_ASYNC;
    gint64 deadline = g_get_monotonic_time() + gint64(kOpenWait / GST_USECOND);
    for (;;) {
        const gint64 left = std::max<gint64>(deadline - g_get_monotonic_time(), 0);
        GstClockTime wait = settled ? 0 : GstClockTime(left) * GST_USECOND;
        // A failed state change can come back before the streaming thread that failed
        // has posted its reason; give it a moment to arrive.
        if (result == GST_STATE_CHANGE_FAILURE && !firstError)
            wait = kErrorWait;
        MessageHandle message { gst_bus_timed_pop(m_bus.get(), wait) };
        if (!message)
            break;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            if (!firstError)
                firstError = errorText(message.get());
            settled = true;
            break;
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(message.get()) == GST_OBJECT(m_playbin.get()))
                settled = true;
            break;
        case GST_MESSAGE_ELEMENT:
            remote = remote || isRemoteDescription(message.get());
            break;
        case GST_MESSAGE_TAG:
            if (m_title.isEmpty())
                m_title = tagTitle(message.get());
            break;
        case GST_MESSAGE_APPLICATION:
            if (auto copy = copiedError(message.get()); copy && !copiedFirst) {
                copiedFirst = copy;
                deadline = std::min(deadline, g_get_monotonic_time() + kSwallowedErrorGraceUs);
            }
            break;
        default:
            break;
        }
    }
    if (m_foreignSource || remote)
        return texts::notLocal();
    if (firstError)
        return firstError;
    if (result == GST_STATE_CHANGE_FAILURE)
        return texts::engineFailed();
    if (!settled)
        return copiedFirst.value_or(texts::openTimedOut());
    return std::nullopt;
}

std::optional<QString> Device::streamRefusal()
{
    gint audio = 0;
    gint video = 0;
    g_object_get(m_playbin.get(), "n-audio", &audio, "n-video", &video, nullptr);
    m_hasVideo = video > 0 && !videoIsStill();
    if (audio == 0 && !m_hasVideo)
        return texts::noMedia();
    if (audio > 0 && soundOutputIsFake())
        return texts::noSoundOutput();
    return std::nullopt;
}

bool Device::videoIsStill() const
{
    // A picture file decodes as one frame at a frame rate of 0: a still, not a film. A
    // film reaches the sink undecoded, whatever frame rate its container states.
    GstPad *rawPad = nullptr;
    g_signal_emit_by_name(m_playbin.get(), "get-video-pad", 0, &rawPad);
    PadHandle pad(rawPad);
    if (!pad)
        return false;
    CapsHandle caps(gst_pad_get_current_caps(pad.get()));
    if (!caps || gst_caps_is_empty(caps.get()))
        return false;
    gint numerator = 0;
    gint denominator = 1;
    const GstStructure *structure = gst_caps_get_structure(caps.get(), 0);
    if (!gst_structure_has_name(structure, "video/x-raw"))
        return false;
    return gst_structure_get_fraction(structure, "framerate", &numerator, &denominator)
        && numerator == 0;
}

bool Device::soundOutputIsFake() const
{
    // With no sound server and no sound card, the automatic sink quietly settles on a
    // fake one and the file would "play" in silence. Its chosen sink is its only child.
    if (!GST_IS_BIN(m_audioSink.get()))
        return false;
    bool fake = false;
    GstIterator *children = gst_bin_iterate_elements(GST_BIN(m_audioSink.get()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        const QString name = factoryName(GST_ELEMENT(g_value_get_object(&item)));
        if (name == QLatin1String("fakesink") || name == QLatin1String("fakeaudiosink"))
            fake = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return fake;
}

void Device::close()
{
    if (!m_playbin)
        return;
    finishNotice(NotifyResult::Aborted);
    delete m_busNotifier;
    m_busNotifier = nullptr;
    // Going to NULL joins the streaming threads, so the element check can no longer run.
    gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
    g_signal_handlers_disconnect_by_data(m_playbin.get(), this);
    if (m_bus)
        gst_bus_set_flushing(m_bus.get(), TRUE);
    m_bus.reset();
    m_audioSink.reset();
    m_playbin.reset();
    m_mode = Mode::NotReady;
}

void Device::refreshLength()
{
    gint64 duration = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
        m_lengthMs = std::max(m_lengthMs, toMs(duration));
}

std::int64_t Device::lengthMs()
{
    if (m_lengthMs < 0 && m_playbin)
        refreshLength();
    return std::max<std::int64_t>(m_lengthMs, 0);
}

std::int64_t Device::positionMs()
{
    if (m_atEnd)
        return lengthMs();
    gint64 position = -1;
    if (m_playbin && gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &position) && position >= 0)
        m_lastPositionMs = toMs(position);
    return m_lengthMs >= 0 ? std::min(m_lastPositionMs, m_lengthMs) : m_lastPositionMs;
}

std::optional<QString> Device::changeState(GstState state)
{
    GstStateChangeReturn result = gst_element_set_state(m_playbin.get(), state);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(m_playbin.get(), nullptr, nullptr, kCommandWait);
    if (result == GST_STATE_CHANGE_FAILURE) {
        readBus(); // picks up the engine's own reason
        return m_playbackError.value_or(texts::engineFailed());
    }
    return std::nullopt;
}

std::optional<QString> Device::seekPipeline(std::int64_t ms)
{
    if (!gst_element_seek_simple(m_playbin.get(), GST_FORMAT_TIME,
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), toNs(ms)))
        return texts::seekRefused();
    // A flushing seek in PAUSED prerolls again; wait for it so the position reads true.
    if (gst_element_get_state(m_playbin.get(), nullptr, nullptr, kCommandWait) == GST_STATE_CHANGE_FAILURE)
        return texts::seekRefused();
    m_lastPositionMs = ms;
    return std::nullopt;
}

void Device::haltPlayback(NotifyResult result)
{
    if (m_mode == Mode::Playing) {
        positionMs(); // keep the last place in case the engine forgets it on the way
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(m_playbin.get(), nullptr, nullptr, kCommandWait);
    }
    finishNotice(result);
}

std::optional<QString> Device::startPlaying(Notify notify)
{
    finishNotice(NotifyResult::Superseded);
    m_pending = std::move(notify);
    if (m_atEnd) {
        // Nothing is left to play: the play is over as soon as it starts.
        m_mode = Mode::Stopped;
        finishNotice(NotifyResult::Successful);
        return std::nullopt;
    }
    m_playbackError.reset();
    if (auto error = changeState(GST_STATE_PLAYING)) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    m_mode = Mode::Playing;
    return std::nullopt;
}

std::optional<QString> Device::play(std::optional<std::int64_t> from, Notify notify)
{
    if (from) {
        haltPlayback(NotifyResult::Superseded);
        if (auto error = (*from >= lengthMs() && m_lengthMs >= 0) ? seekToEnd() : seekTo(*from))
            return error;
    }
    return startPlaying(std::move(notify));
}

std::optional<QString> Device::stop()
{
    haltPlayback(NotifyResult::Aborted);
    m_mode = Mode::Stopped;
    return std::nullopt;
}

std::optional<QString> Device::pause()
{
    if (m_mode == Mode::Stopped)
        return texts::notPlaying();
    haltPlayback(NotifyResult::Aborted);
    m_mode = Mode::Paused;
    return std::nullopt;
}

std::optional<QString> Device::resume(Notify notify)
{
    if (m_mode != Mode::Paused)
        return texts::notPaused();
    return startPlaying(std::move(notify));
}

std::optional<QString> Device::seekTo(std::int64_t ms)
{
    haltPlayback(NotifyResult::Aborted);
    m_mode = Mode::Stopped;
    m_atEnd = false;
    return seekPipeline(std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(lengthMs(), 0)));
}

std::optional<QString> Device::seekToEnd()
{
    haltPlayback(NotifyResult::Aborted);
    m_mode = Mode::Stopped;
    auto error = seekPipeline(lengthMs());
    m_atEnd = true;
    return error;
}

std::optional<QString> Device::step(std::int64_t ms, bool reverse)
{
    // A step moves by a number of time units (milliseconds) and leaves the picture
    // standing there, as a paused film.
    const std::int64_t from = positionMs();
    const std::int64_t to = reverse ? from - ms : from + ms;
    auto error = to >= lengthMs() ? seekToEnd() : seekTo(to);
    m_mode = Mode::Paused;
    return error;
}

void Device::finishNotice(NotifyResult result)
{
    if (!m_pending.wanted()) {
        m_pending = {};
        return;
    }
    postNotice(m_pending, m_id, result);
    m_pending = {};
}

void Device::readBus()
{
    // Runs on the UI thread. Takes everything queued; the descriptor goes quiet when the
    // queue is empty.
    while (m_bus) {
        MessageHandle message { gst_bus_pop(m_bus.get()) };
        if (!message)
            break;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            onError(message.get());
            break;
        case GST_MESSAGE_EOS:
            onEndOfStream();
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            onDurationChanged();
            break;
        default:
            break;
        }
    }
}

void Device::onError(GstMessage *message)
{
    if (!m_playbackError)
        m_playbackError = errorText(message);
    if (m_mode == Mode::Playing)
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    m_mode = Mode::Stopped;
    finishNotice(NotifyResult::Failure);
}

void Device::onEndOfStream()
{
    // The pipeline stays in PLAYING at the end; the device is stopped there, and its
    // position is its length whatever the last buffer's time (an MP3 stops short).
    gint64 position = -1;
    if (gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &position) && position >= 0)
        m_lengthMs = std::max(m_lengthMs, toMs(position));
    refreshLength();
    gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    m_atEnd = true;
    m_mode = Mode::Stopped;
    finishNotice(NotifyResult::Successful);
}

void Device::onDurationChanged()
{
    // An MP3 without a frame index knows its length only once it has been read through.
    gint64 duration = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
        m_lengthMs = toMs(duration);
}

} // namespace media::gst

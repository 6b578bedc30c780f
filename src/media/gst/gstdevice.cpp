#include "media/gst/gstdevice.h"

#include "core/mediaerrortexts.h"
#include "media/gst/gstdescriptorsource.h"
#include "media/gst/gsterrorwatch.h"
#include "media/gst/gstfailurecause.h"

#include <gst/base/gstbaseparse.h>

#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <sys/stat.h>

// GStreamer's own warnings and errors while a file plays, with the element that gave them.
Q_LOGGING_CATEGORY(lcGstreamer, "tonekasteel.engine.gstreamer", QtWarningMsg)

namespace media::gst {

namespace {

// How long a command may wait for the pipeline to settle. Opens take 4-110 ms, seeks and
// state changes well under 50 ms. The bounds keep a slow file from holding the caller for
// long and lie under the deadlines that the player gives the engine process for each call
// (media/client), so that the engine answers with a refusal of its own whenever it still can.
constexpr GstClockTime kOpenWait = 3 * GST_SECOND;
constexpr GstClockTime kCommandWait = 400 * GST_MSECOND;
constexpr GstClockTime kErrorWait = 300 * GST_MSECOND;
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

// The end of the call under way as the caller set it (monotonic microseconds), if any.
std::optional<gint64> g_callDeadlineUs;

// A wait of up to `wait`, cut to what the call under way has left.
GstClockTime bounded(GstClockTime wait)
{
    if (!g_callDeadlineUs)
        return wait;
    const gint64 left = std::max<gint64>(*g_callDeadlineUs - g_get_monotonic_time(), 0);
    return std::min(wait, GstClockTime(left) * GST_USECOND);
}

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

Failure failure(ErrorCode code, std::optional<QString> text = std::nullopt)
{
    return { code, text ? *text : standardErrorText(code).value_or(QString()) };
}

std::optional<QString> errorText(GstMessage *message)
{
    GError *raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    ErrorHandle error(raw);
    if (error && error->message && *error->message)
        return QString::fromUtf8(error->message);
    return std::nullopt;
}

// Through the descriptor when there is one: the path may name another file by now, or
// nothing the engine may look at.
std::int64_t fileSize(const QByteArray &path, const Descriptor &file)
{
    struct stat info {};
    const int result = file ? ::fstat(file.get(), &info) : ::stat(path.constData(), &info);
    return result == 0 ? std::int64_t(info.st_size) : -1;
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

// A film's pictures: a probe on each of a demuxer's pads learns from the stream's
// description whether it carries pictures (a demuxer may add the pad before it knows) and
// drops them once the gate is closed. Stills are not demuxed, so they never meet it.
using Gate = std::shared_ptr<std::atomic<bool>>;

struct PictureProbe {
    Gate gate;
    std::atomic<bool> pictures { false };
};

bool describesPictures(const GstCaps *caps)
{
    return caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps)
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
}

GstPadProbeReturn dropPicturesWhenClosed(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *probe = static_cast<PictureProbe *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            probe->pictures = describesPictures(caps);
        }
        return GST_PAD_PROBE_OK;
    }
    return probe->pictures && probe->gate->load(std::memory_order_relaxed) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Where a film's picture stream enters the picture sink's branch, once its pictures are
// dropped: what keeps the streams abreast sends gaps down a stream that has no data, one
// for every piece of sound, each of which the picture sink would wait for on the clock.
GstPadProbeReturn dropPictureStream(GstPad *, GstPadProbeInfo *info, gpointer)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)
        return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_GAP ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    return GST_PAD_PROBE_DROP;
}

void freeGate(gpointer gate, GClosure * = nullptr)
{
    delete static_cast<Gate *>(gate);
}

bool isDemuxer(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    const char *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Demux");
}

// The elements a bin's iterator gives, each with a reference of its own. A bin that changes
// while it is walked (GST_ITERATOR_RESYNC) is walked again from the start, so the list is
// the bin as it was at one moment; an error ends the walk with what it had.
std::vector<ElementHandle> elementsOf(IteratorHandle iterator)
{
    std::vector<ElementHandle> elements;
    GValue item = G_VALUE_INIT;
    for (;;) {
        switch (gst_iterator_next(iterator.get(), &item)) {
        case GST_ITERATOR_OK:
            elements.emplace_back(GST_ELEMENT(g_value_dup_object(&item)));
            g_value_reset(&item);
            continue;
        case GST_ITERATOR_RESYNC:
            elements.clear();
            gst_iterator_resync(iterator.get());
            continue;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            break;
        }
        break;
    }
    g_value_unset(&item);
    return elements;
}

// A stream that states no length (an MP3 without a frame index, ADTS): its parser's
// estimate, the bytes it is fed at the bit rate of the frames read so far. A parser makes
// that estimate itself only after a second and a half of frames; by the end of an open it
// has read a few, which for a constant bit rate is as good.
std::optional<gint64> parserEstimate(GstElement *pipeline)
{
    for (const ElementHandle &element : elementsOf(IteratorHandle(gst_bin_iterate_recurse(GST_BIN(pipeline))))) {
        gint64 bytes = -1;
        gint64 duration = -1;
        if (GST_IS_BASE_PARSE(element.get())
            && gst_pad_peer_query_duration(GST_BASE_PARSE_SINK_PAD(element.get()), GST_FORMAT_BYTES, &bytes) && bytes > 0
            && gst_pad_query_convert(GST_BASE_PARSE_SRC_PAD(element.get()), GST_FORMAT_BYTES, bytes, GST_FORMAT_TIME, &duration)
            && duration > 0)
            return duration;
    }
    return std::nullopt;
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

void Device::onDemuxerPad(GstElement *, GstPad *pad, gpointer gate)
{
    // Runs on a streaming thread. While the file opens, the pictures flow as far as the
    // picture sink, so every stream is set up and told apart; after that they are dropped
    // where they leave the demuxer: no thread carries, parses or paces them any more, and
    // the demuxer's reading is all a film costs beyond its sound. A seek or a step needs
    // no picture (the picture sink no longer holds a state change back then).
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto *probe = new PictureProbe { *static_cast<Gate *>(gate) };
    CapsHandle caps(gst_pad_get_current_caps(pad)); // often set before the pad is added
    probe->pictures = describesPictures(caps.get());
    gst_pad_add_probe(pad,
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        &dropPicturesWhenClosed, probe, [](gpointer data) { delete static_cast<PictureProbe *>(data); });
}

void Device::onElementSetup(GstElement *, GstElement *element, gpointer self)
{
    if (isDemuxer(element)) {
        g_signal_connect_data(element, "pad-added", G_CALLBACK(&Device::onDemuxerPad),
            new Gate(static_cast<Device *>(self)->m_picturesGate), &freeGate, GConnectFlags(0));
        return;
    }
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
    if (readsDescriptor(element, static_cast<Device *>(self)->m_file.get()))
        return;
    gst_element_set_locked_state(element, TRUE);
    static_cast<Device *>(self)->m_foreignSource = true;
    GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND,
        ("%s", standardErrorText(errors::NotLocal).value_or(QString()).toUtf8().constData()),
        ("source element refused by the player"));
}

Outcome Device::open(const QByteArray &localPath, Descriptor file)
{
    // Only a regular file reaches the engine: a named pipe would block its reader until a
    // writer comes, a device never ends, and opening some devices does things.
    m_file = std::move(file);
    struct stat info {};
    if (m_file && ::fstat(m_file.get(), &info) != 0)
        return failure(errors::NotRegularFile);
    if (auto refusal = m_file ? notARegularFileMode(info.st_mode) : std::nullopt)
        return failure(errors::NotRegularFile, refusal);
    if (auto refusal = m_file ? std::nullopt : notARegularFile(localPath))
        return failure(errors::NotRegularFile, refusal);
    // gst_filename_to_uri takes a relative path against the working directory: so does
    // the rebuild after an error, whatever the working directory is by then.
    m_path = localPath;
    if (StringHandle absolute { g_canonicalize_filename(localPath.constData(), nullptr) })
        m_path = QByteArray(absolute.get());
    m_openedSize = m_file ? std::int64_t(info.st_size) : fileSize(m_path, m_file);
    return build();
}

Outcome Device::build()
{
    m_playbin = makeElement("playbin");
    ElementHandle videoSink = makeElement("fakesink");
    m_audioSink = ElementHandle(GST_ELEMENT(gst_object_ref_sink(makeRingSink())));
    if (!m_playbin || !videoSink || !m_audioSink)
        return failure(errors::EngineIncomplete);

    // gst_filename_to_uri escapes every byte a URI cannot carry as it is.
    GError *rawError = nullptr;
    StringHandle uri(m_file ? g_strdup(descriptorUri(m_file.get()).constData())
                            : gst_filename_to_uri(m_path.constData(), &rawError));
    ErrorHandle uriError(rawError);
    if (!uri)
        return failure(errors::NotLocal, uriError ? std::optional(QString::fromUtf8(uriError->message)) : std::nullopt);

    // Pictures are never shown: a fake sink paced by the clock takes them, and a film's are
    // not even decoded (see onAutoplugSelect()) nor, once it is open, carried when it has sound
    // to keep time by (closePicturesGate()).
    m_picturesGate = std::make_shared<std::atomic<bool>>(false);
    g_object_set(m_audioSink.get(), "buffer-time", kOutputBufferUs, "latency-time", kOutputPieceUs, nullptr);
    feedInPieces(m_playbin.get());
    g_object_set(videoSink.get(), "sync", TRUE, nullptr);
    g_object_set(m_playbin.get(), "uri", uri.get(), "video-sink", videoSink.get(), "audio-sink",
        m_audioSink.get(), "flags", kFlagAudio | kFlagVideo | kFlagSoftVolume | kFlagNativeVideo,
        nullptr);
    g_signal_connect(m_playbin.get(), "element-setup", G_CALLBACK(&Device::onElementSetup), this);
    watchErrors(m_playbin.get());
    m_bus.reset(gst_element_get_bus(m_playbin.get()));

    const GstStateChangeReturn result = gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    if (auto refusal = prerollRefusal(result)) {
        teardown();
        return refusal;
    }
    if (auto refusal = streamRefusal()) {
        teardown();
        return refusal;
    }
    refreshLength();
    closePicturesGate();
    m_mode = Mode::Stopped;
    // The sound leaves in the format it has now, whatever a later part of the file brings.
    m_soundFormat = negotiatedFormat(m_audioSink.get());
    lockFormat(m_audioSink.get(), m_soundFormat);

    // From here on the bus is read when it has something: the descriptor becomes readable
    // whenever a GStreamer thread posts a message.
    GPollFD pollFd {};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = std::make_unique<QSocketNotifier>(pollFd.fd, QSocketNotifier::Read);
    connect(m_busNotifier.get(), &QSocketNotifier::activated, this, &Device::readBus);
    readBus(); // anything already queued
    // An open file holds nothing at the sound server until it plays: the server sleeps
    // meanwhile, and the first play starts a stream afresh, at once. (A stream opened for
    // the preroll and left corked would first play out as much silence as it sat there.)
    releaseOutput();
    return std::nullopt;
}

Outcome Device::prerollRefusal(GstStateChangeReturn result)
{
    // An error in a streaming thread does not fail the state change by itself: the
    // pipeline would wait for its preroll forever. So the open waits on the bus for
    // whichever comes first, the pipeline's "ready" or an error, within a bound.
    std::optional<QString> firstError; // the first error tells the cause; later ones follow from it
    std::optional<QString> copiedFirst;
    FailureCauseReader causes; // what the refusal was about, for the player's words
    bool remote = false;
    bool settled = result != GST_STATE_CHANGE_ASYNC;
    gint64 deadline = g_get_monotonic_time() + gint64(kOpenWait / GST_USECOND);
    if (g_callDeadlineUs)
        deadline = std::min(deadline, *g_callDeadlineUs);
    for (;;) {
        const gint64 left = std::max<gint64>(deadline - g_get_monotonic_time(), 0);
        GstClockTime wait = settled ? 0 : GstClockTime(left) * GST_USECOND;
        // A failed state change can come back before the streaming thread that failed
        // has posted its reason; give it a moment to arrive.
        if (result == GST_STATE_CHANGE_FAILURE && !firstError)
            wait = bounded(kErrorWait);
        MessageHandle message { gst_bus_timed_pop(m_bus.get(), wait) };
        if (!message)
            break;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            if (!firstError)
                firstError = errorText(message.get()).value_or(QString());
            causes.error(message.get());
            settled = true;
            break;
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(message.get()) == GST_OBJECT(m_playbin.get()))
                settled = true;
            break;
        case GST_MESSAGE_ELEMENT:
            remote = remote || isRemoteDescription(message.get());
            causes.element(message.get());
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
        return failure(errors::NotLocal);
    if (firstError) {
        Failure refusal = failure(errors::FileRefused, firstError->isEmpty() ? std::nullopt : firstError);
        refusal.cause = causes.cause(m_path, m_file ? m_file.get() : -1, m_openedSize);
        return refusal;
    }
    if (result == GST_STATE_CHANGE_FAILURE)
        return failure(errors::CommandFailed);
    if (!settled)
        return copiedFirst ? failure(errors::FileRefused, copiedFirst) : failure(errors::OpenTimedOut);
    return std::nullopt;
}

Outcome Device::streamRefusal()
{
    gint audio = 0;
    gint video = 0;
    g_object_get(m_playbin.get(), "n-audio", &audio, "n-video", &video, nullptr);
    m_hasVideo = video > 0 && !videoIsStill();
    if (audio == 0 && !m_hasVideo)
        return failure(errors::NoMedia);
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

void Device::close()
{
    finishNotice(NotifyResult::Aborted);
    teardown();
}

void Device::teardown()
{
    if (!m_playbin)
        return;
    m_busNotifier.reset();
    // A sink let go of while stopped follows the pipeline down again.
    if (m_released)
        gst_element_set_locked_state(m_audioSink.get(), FALSE);
    // Going to NULL joins the streaming threads, so the element check can no longer run.
    gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
    g_signal_handlers_disconnect_by_data(m_playbin.get(), this);
    if (m_bus)
        gst_bus_set_flushing(m_bus.get(), TRUE);
    m_bus.reset();
    m_audioSink.reset();
    m_playbin.reset();
    m_released = false;
    m_mode = Mode::NotReady;
}

void Device::refreshLength()
{
    gint64 duration = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
        m_lengthMs = std::max(m_lengthMs, toMs(duration));
    else if (const auto estimate = m_lengthMs < 0 ? parserEstimate(m_playbin.get()) : std::nullopt)
        m_lengthMs = toMs(*estimate);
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
    // Let go of, the pipeline would answer with where its pictures or its parser stood.
    if (m_playbin && !m_released && gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &position) && position >= 0)
        m_lastPositionMs = toMs(position);
    return m_lengthMs >= 0 ? std::min(m_lastPositionMs, m_lengthMs) : m_lastPositionMs;
}

Outcome Device::changeState(GstState state)
{
    GstStateChangeReturn result = gst_element_set_state(m_playbin.get(), state);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait));
    if (result == GST_STATE_CHANGE_FAILURE) {
        readBus(); // picks up the engine's own reason
        return failure(errors::CommandFailed, m_playbackError);
    }
    return std::nullopt;
}

Outcome Device::seekPipeline(std::int64_t ms)
{
    if (m_released) {
        // The place is kept until the pipeline comes back to play.
        m_lastPositionMs = ms;
        return std::nullopt;
    }
    if (!gst_element_seek_simple(m_playbin.get(), GST_FORMAT_TIME,
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), toNs(ms)))
        return failure(errors::SeekRefused);
    // A flushing seek in PAUSED prerolls again; wait for it so the position reads true.
    if (gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait)) == GST_STATE_CHANGE_FAILURE)
        return failure(errors::SeekRefused);
    m_lastPositionMs = ms;
    return std::nullopt;
}

Outcome Device::rebuildIfBroken()
{
    if (!m_broken)
        return std::nullopt;
    // The place playback had reached when the error came; the new pipeline starts there.
    // Stays broken until a pipeline is built: with the sound server still away, the next
    // command tries again.
    const std::int64_t at = m_lastPositionMs;
    teardown();
    if (auto refusal = build()) {
        teardown();
        m_mode = Mode::Stopped; // still open, where it stood
        return refusal;
    }
    m_broken = false;
    m_playbackError.reset();
    releaseOutput(); // (build() could not: the device still counted as broken)
    if (at > 0)
        return seekPipeline(std::min(at, std::max<std::int64_t>(lengthMs(), 0)));
    return std::nullopt;
}

void Device::closePicturesGate()
{
    // A film with sound keeps time by its sound: from here on its pictures are dropped as they
    // leave the demuxer, and the picture sink no longer holds a seek or a state change back
    // for a picture that will not come. A film without sound keeps them: they are its clock.
    gint audio = 0;
    g_object_get(m_playbin.get(), "n-audio", &audio, nullptr);
    if (!m_hasVideo || audio == 0)
        return;
    GstElement *rawSink = nullptr;
    g_object_get(m_playbin.get(), "video-sink", &rawSink, nullptr);
    ElementHandle videoSink(rawSink);
    if (videoSink)
        g_object_set(videoSink.get(), "async", FALSE, nullptr);
    // The picture branch's own queue is where the gaps would wake a thread; without it (a
    // different sink bin), the sink's pad, where they would wait on the clock.
    ElementHandle queue(gst_bin_get_by_name(GST_BIN(m_playbin.get()), "vqueue"));
    GstElement *branch = queue ? queue.get() : videoSink.get();
    PadHandle entry(branch ? gst_element_get_static_pad(branch, "sink") : nullptr);
    if (entry)
        gst_pad_add_probe(entry.get(),
            GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &dropPictureStream, nullptr, nullptr);
    m_picturesGate->store(true);
    boundReadAhead();
}

void Device::boundReadAhead()
{
    // The demuxer's queues keep every stream stocked and grow a stream's queue while another
    // stream's is empty, as the picture stream's now always is: the sound's would grow to
    // megabytes and the demuxer read the film that far ahead, in one burst after every
    // start and seek. A second of sound is plenty to play on from.
    IteratorHandle elements(gst_bin_iterate_recurse(GST_BIN(m_playbin.get())));
    for (const ElementHandle &element : elementsOf(std::move(elements))) {
        if (factoryName(element.get()) == QLatin1String("multiqueue"))
            g_object_set(element.get(), "max-size-time", guint64(GST_SECOND), nullptr);
    }
}

void Device::releaseOutput()
{
    // A device that does not play lets go of its sound output: the sound sink goes down to READY, which
    // closes the stream at the sound server (a corked stream still makes the server work to
    // the stream's latency), and the streaming threads that fed it come to rest. The rest of
    // the pipeline stays as it was: what it must know to play on (the place, the length, the
    // kind of media) it keeps. Playing brings the sink back and prerolls from the place, which
    // takes a few milliseconds more than the uncorking it replaces.
    if (!m_playbin || m_broken || m_released || !GST_OBJECT_PARENT(m_audioSink.get()))
        return; // (a sink without a parent is not in use: a film without sound)
    positionMs();
    gst_element_set_locked_state(m_audioSink.get(), TRUE);
    if (gst_element_set_state(m_audioSink.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_locked_state(m_audioSink.get(), FALSE);
        gst_element_sync_state_with_parent(m_audioSink.get());
        return;
    }
    m_released = true;
}

void Device::giveRing(std::unique_ptr<output::SoundRingWriter> ring)
{
    m_nextRing = std::move(ring);
}

Outcome Device::takeNextRing()
{
    const bool sounds = GST_OBJECT_PARENT(m_audioSink.get()) != nullptr; // (a film without sound has none)
    if (!m_nextRing) {
        // Played before: the ring it had goes on. Never played: nowhere for the sound to go.
        if (sounds && !hasRing(m_audioSink.get()))
            return failure(errors::NoSoundOutput);
        return std::nullopt;
    }
    if (!sounds) {
        m_nextRing.reset();
        return std::nullopt;
    }
    // A new ring comes with a new stream at the player: the sink lets the old one go and
    // prerolls into the new one from the place it had reached.
    if (m_mode == Mode::Playing) {
        positionMs();
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait));
    }
    releaseOutput();
    if (!m_released && !m_broken) {
        m_nextRing.reset();
        return failure(errors::NoSoundOutput);
    }
    media::gst::giveRing(m_audioSink.get(), std::move(m_nextRing));
    return std::nullopt;
}

Outcome Device::reacquireOutput()
{
    if (!m_released)
        return std::nullopt;
    m_released = false;
    gst_element_set_locked_state(m_audioSink.get(), FALSE);
    if (!gst_element_sync_state_with_parent(m_audioSink.get())) {
        readBus(); // picks up the engine's own reason, and marks the pipeline broken
        m_broken = true;
        return failure(errors::NoSoundOutput);
    }
    // The sink prerolls on what a flushing seek to the place sends it.
    return seekPipeline(m_lastPositionMs);
}

void Device::haltPlayback(NotifyResult result)
{
    if (m_mode == Mode::Playing) {
        positionMs(); // keep the last place in case the engine forgets it on the way
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait));
    }
    finishNotice(result);
}

Outcome Device::startPlaying(Notify notify)
{
    finishNotice(NotifyResult::Superseded);
    if (auto refusal = rebuildIfBroken())
        return refusal;
    m_pending = std::move(notify);
    if (m_atEnd) {
        // Nothing is left to play: the play is over as soon as it starts.
        m_mode = Mode::Stopped;
        finishNotice(NotifyResult::Successful);
        return std::nullopt;
    }
    m_playbackError.reset();
    if (auto error = takeNextRing()) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    if (auto error = reacquireOutput()) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    if (auto error = changeState(GST_STATE_PLAYING)) {
        m_pending = {};
        m_mode = Mode::Stopped;
        return error;
    }
    m_mode = Mode::Playing;
    return std::nullopt;
}

Outcome Device::play(std::optional<std::int64_t> from, Notify notify)
{
    if (from) {
        haltPlayback(NotifyResult::Superseded);
        if (auto error = (*from >= lengthMs() && m_lengthMs >= 0) ? seekToEnd() : seekTo(*from))
            return error;
    }
    return startPlaying(std::move(notify));
}

Outcome Device::stop()
{
    haltPlayback(NotifyResult::Aborted);
    releaseOutput();
    m_mode = Mode::Stopped;
    return std::nullopt;
}

Outcome Device::pause()
{
    if (m_mode == Mode::Stopped)
        return Failure { errors::NotReady, QStringLiteral("The device is not playing") };
    haltPlayback(NotifyResult::Aborted);
    // Paused, as stopped, the device holds no stream at the server: resuming starts one
    // afresh from the place kept, which is as quick as uncorking and leaves no stream
    // standing corked (the sound server would keep working to its latency meanwhile).
    releaseOutput();
    m_mode = Mode::Paused;
    return std::nullopt;
}

Outcome Device::resume(Notify notify)
{
    if (m_mode != Mode::Paused)
        return Failure { errors::NotReady, QStringLiteral("The device is not paused") };
    return startPlaying(std::move(notify));
}

Outcome Device::seekTo(std::int64_t ms)
{
    haltPlayback(NotifyResult::Aborted);
    if (auto refusal = rebuildIfBroken())
        return refusal;
    releaseOutput();
    m_mode = Mode::Stopped;
    m_atEnd = false;
    return seekPipeline(std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(lengthMs(), 0)));
}

Outcome Device::seekToEnd()
{
    haltPlayback(NotifyResult::Aborted);
    if (auto refusal = rebuildIfBroken())
        return refusal;
    releaseOutput();
    m_mode = Mode::Stopped;
    auto error = seekPipeline(lengthMs());
    m_atEnd = true;
    return error;
}

Outcome Device::step(std::int64_t ms, bool reverse)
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

bool Device::outputStalled() const
{
    if (m_mode != Mode::Playing || !m_audioSink || m_released)
        return false;
    PadHandle pad(gst_element_get_static_pad(m_audioSink.get(), "sink"));
    if (!pad)
        return false;
    // A streaming thread holds the pad's stream lock while it hands the sink a buffer; one
    // that stays inside waits for the sound server to take what the sink holds.
    if (!GST_PAD_STREAM_TRYLOCK(pad.get()))
        return true;
    GST_PAD_STREAM_UNLOCK(pad.get());
    return false;
}

namespace {

// Passes a warning or error of GStreamer's on to the log, with the element that gave it and
// the debugging detail GStreamer adds.
void logMessage(GstMessage *message, const QByteArray &file)
{
    GError *raw = nullptr;
    gchar *detail = nullptr;
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (error)
        gst_message_parse_error(message, &raw, &detail);
    else
        gst_message_parse_warning(message, &raw, &detail);
    StringHandle element { GST_MESSAGE_SRC(message) ? gst_object_get_path_string(GST_MESSAGE_SRC(message)) : nullptr };
    qCWarning(lcGstreamer).noquote() << QStringLiteral("GStreamer %1 from %2 playing %3: %4 (%5)")
                                            .arg(error ? QStringLiteral("error") : QStringLiteral("warning"))
                                            .arg(QString::fromUtf8(element ? element.get() : "?"))
                                            .arg(QString::fromLocal8Bit(file))
                                            .arg(QString::fromUtf8(raw ? raw->message : ""))
                                            .arg(QString::fromUtf8(detail ? detail : ""));
    if (raw)
        g_error_free(raw);
    g_free(detail);
}

} // namespace

void Device::readBus()
{
    // Runs on the UI thread. Takes everything queued; the descriptor goes quiet when the
    // queue is empty.
    Q_ASSERT(QThread::currentThread() == thread());
    const Mode modeBefore = m_mode;
    const std::int64_t lengthBefore = m_lengthMs;
    const QString titleBefore = m_title;
    while (m_bus) {
        MessageHandle message { gst_bus_pop(m_bus.get()) };
        if (!message)
            break;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            logMessage(message.get(), m_path);
            onError(message.get());
            break;
        case GST_MESSAGE_WARNING:
            logMessage(message.get(), m_path);
            break;
        case GST_MESSAGE_EOS:
            onEndOfStream();
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            onDurationChanged();
            break;
        case GST_MESSAGE_TAG:
            if (m_title.isEmpty())
                m_title = tagTitle(message.get());
            break;
        default:
            break;
        }
    }
    const unsigned changed = (m_mode != modeBefore ? changes::Mode : 0u) | (m_lengthMs != lengthBefore ? changes::Length : 0u)
        | (m_title != titleBefore ? changes::Title : 0u);
    if (changed && m_changed)
        m_changed(changed);
}

void Device::onError(GstMessage *message)
{
    if (!m_playbackError)
        m_playbackError = errorText(message).value_or(standardErrorText(errors::PlaybackFailed).value_or(QString()));
    positionMs(); // the place reached, where a rebuilt pipeline goes on
    if (m_mode == Mode::Playing)
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
    m_mode = Mode::Stopped;
    m_broken = true;
    finishNotice(NotifyResult::Failure);
}

bool Device::fileShrank() const
{
    const std::int64_t size = fileSize(m_path, m_file);
    return size >= 0 && m_openedSize >= 0 && size < m_openedSize;
}

void Device::onEndOfStream()
{
    // The pipeline stays in PLAYING at the end; the device is stopped there, and its
    // position is its length whatever the last buffer's time (an MP3 stops short).
    // A file cut short while it played ends where its data ended: what was played is
    // then its length, whatever its header still says.
    gint64 position = -1;
    const bool played = gst_element_query_position(m_playbin.get(), GST_FORMAT_TIME, &position) && position >= 0;
    if (played && fileShrank()) {
        m_lengthMs = toMs(position);
        m_openedSize = fileSize(m_path, m_file);
    } else {
        if (played)
            m_lengthMs = std::max(m_lengthMs, toMs(position));
        refreshLength();
    }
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

void setCallBudget(std::optional<std::chrono::milliseconds> budget)
{
    g_callDeadlineUs.reset();
    if (budget)
        g_callDeadlineUs = g_get_monotonic_time() + std::max<std::int64_t>(budget->count(), 0) * 1000;
}

} // namespace media::gst

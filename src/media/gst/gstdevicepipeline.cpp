#include "media/gst/gstdevice.h"

#include "media/gst/gstdeviceparts.h"
#include "media/gst/gsterrorwatch.h"
#include "media/gst/gstfailurecause.h"
#include "media/gst/gstmessagetext.h"

#include <QSocketNotifier> // (the teardown lets go of the bus's notifier)

#include <algorithm>
#include <array>
#include <cstring>

// The pipeline: building it on the file, the checks on the elements it adds, and the
// refusals of a file it cannot play.
namespace media::gst {

namespace {

// After an error that decodebin may have swallowed: how long the file still gets to
// become ready before that error is taken as the reason it cannot.
constexpr gint64 kSwallowedErrorGraceUs = 500 * 1000;

// playbin's flags (GstPlayFlags lives in a plug-in, not in a header).
constexpr guint kFlagVideo = 1u << 0;
constexpr guint kFlagAudio = 1u << 1;
constexpr guint kFlagSoftVolume = 1u << 4;
constexpr guint kFlagNativeVideo = 1u << 6;

// Descriptions of streams that live elsewhere; the readers for them are retired at
// initialisation, so GStreamer reports a missing plug-in when it meets one.
constexpr std::array<const char *, 5> kRemoteDescriptions = {
    "application/x-hls",
    "application/dash+xml",
    "application/vnd.ms-sstr+xml",
    "application/sdp",
    "application/x-rtsp",
};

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

} // namespace

void Device::onElementSetup(GstElement *, GstElement *element, gpointer self)
{
    // Runs on whichever thread adds the element. A film's demuxer and decoding bin are
    // set up for its pictures, which are never shown.
    if (watchForPictures(element, static_cast<Device *>(self)->m_picturesGate))
        return;
    // A source for anything but a local file (a playlist's address, a reference inside a
    // container) is never started: it is frozen in its present state before its bin can
    // bring it up, and the open is refused.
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
    // not even decoded nor, once it is open, carried when it has sound to keep time by
    // (gstpicturesgate.h).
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
    closePicturesGate(m_playbin.get(), m_hasVideo, *m_picturesGate);
    m_mode = Mode::Stopped;
    lockSoundFormat();
    watchBus();
    // An open file's sound sink rests until it plays: the player makes a stream at its sound
    // server, and gives the sink the ring that feeds it, only for a play.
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
    if (const auto callDeadline = callDeadlineUs())
        deadline = std::min(deadline, *callDeadline);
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

} // namespace media::gst

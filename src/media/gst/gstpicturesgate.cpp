#include "media/gst/gstpicturesgate.h"

#include "media/gst/gstbinwalk.h"
#include "media/gst/gsthandles.h"

#include <cstring>

namespace media::gst {

namespace {

// decodebin's answers to "autoplug-select" (GstAutoplugSelectResult, lives in a plug-in).
constexpr gint kAutoplugTry = 0;
constexpr gint kAutoplugExpose = 1;

// A film's pictures: a probe on each of a demuxer's pads learns from the stream's
// description whether it carries pictures (a demuxer may add the pad before it knows) and
// drops them once the gate is closed. Stills are not demuxed, so they never meet it.
struct PictureProbe {
    PicturesGate gate;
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
    delete static_cast<PicturesGate *>(gate);
}

bool isDemuxer(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    const char *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Demux");
}

gint onAutoplugSelect(GstElement *, GstPad *, GstCaps *caps, GstElementFactory *factory, gpointer)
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

void onDemuxerPad(GstElement *, GstPad *pad, gpointer gate)
{
    // Runs on a streaming thread. While the file opens, the pictures flow as far as the
    // picture sink, so every stream is set up and told apart; after that they are dropped
    // where they leave the demuxer: no thread carries, parses or paces them any more, and
    // the demuxer's reading is all a film costs beyond its sound. A seek or a step needs
    // no picture (the picture sink no longer holds a state change back then).
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto *probe = new PictureProbe { *static_cast<PicturesGate *>(gate) };
    CapsHandle caps(gst_pad_get_current_caps(pad)); // often set before the pad is added
    probe->pictures = describesPictures(caps.get());
    gst_pad_add_probe(pad,
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        &dropPicturesWhenClosed, probe, [](gpointer data) { delete static_cast<PictureProbe *>(data); });
}

void boundReadAhead(GstElement *playbin)
{
    // The demuxer's queues keep every stream stocked and grow a stream's queue while another
    // stream's is empty, as the picture stream's now always is: the sound's would grow to
    // megabytes and the demuxer read the film that far ahead, in one burst after every
    // start and seek. A few seconds of sound are plenty to play on from, and hold the bursts
    // the demuxer refills them in (gstburstfeed.h).
    IteratorHandle elements(gst_bin_iterate_recurse(GST_BIN(playbin)));
    for (const ElementHandle &element : elementsOf(std::move(elements))) {
        if (factoryName(element.get()) == QLatin1String("multiqueue"))
            g_object_set(element.get(), "max-size-time", guint64(3 * GST_SECOND), nullptr);
    }
}

} // namespace

bool watchForPictures(GstElement *element, const PicturesGate &gate)
{
    if (isDemuxer(element)) {
        g_signal_connect_data(element, "pad-added", G_CALLBACK(&onDemuxerPad),
            new PicturesGate(gate), &freeGate, GConnectFlags(0));
        return true;
    }
    // The decoding bin asks which element to add next; its answer for pictures is above.
    GstElementFactory *decoderFactory = gst_element_get_factory(element);
    if (decoderFactory && std::strcmp(GST_OBJECT_NAME(decoderFactory), "uridecodebin") == 0) {
        g_signal_connect(element, "autoplug-select", G_CALLBACK(&onAutoplugSelect), nullptr);
        return true;
    }
    return false;
}

void closePicturesGate(GstElement *playbin, bool hasVideo, std::atomic<bool> &gate)
{
    // A film with sound keeps time by its sound: from here on its pictures are dropped as they
    // leave the demuxer, and the picture sink no longer holds a seek or a state change back
    // for a picture that will not come. A film without sound keeps them: they are its clock.
    gint audio = 0;
    g_object_get(playbin, "n-audio", &audio, nullptr);
    if (!hasVideo || audio == 0)
        return;
    GstElement *rawSink = nullptr;
    g_object_get(playbin, "video-sink", &rawSink, nullptr);
    ElementHandle videoSink(rawSink);
    if (videoSink)
        g_object_set(videoSink.get(), "async", FALSE, nullptr);
    // The picture branch's own queue is where the gaps would wake a thread; without it (a
    // different sink bin), the sink's pad, where they would wait on the clock.
    ElementHandle queue(gst_bin_get_by_name(GST_BIN(playbin), "vqueue"));
    GstElement *branch = queue ? queue.get() : videoSink.get();
    PadHandle entry(branch ? gst_element_get_static_pad(branch, "sink") : nullptr);
    if (entry)
        gst_pad_add_probe(entry.get(),
            GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &dropPictureStream, nullptr, nullptr);
    gate.store(true);
    boundReadAhead(playbin);
}

} // namespace media::gst

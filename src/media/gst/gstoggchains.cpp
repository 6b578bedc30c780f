#include "media/gst/gstoggchains.h"

#include "media/gst/gsthandles.h"

#include <gst/base/gsttypefindhelper.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace media::gst {

namespace {

// The group of the chain that plays now: a pad of the chain before still stands beside the
// new ones while they are added. The demuxer gives every chain the same group.
bool groupOfSiblings(GstElement *demuxer, GstPad *pad, guint *group)
{
    gboolean found = FALSE;
    IteratorHandle pads(gst_element_iterate_src_pads(demuxer));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(pads.get(), &item) == GST_ITERATOR_OK) {
        auto *sibling = static_cast<GstPad *>(g_value_get_object(&item));
        if (sibling != pad) {
            if (GstEvent *start = gst_pad_get_sticky_event(sibling, GST_EVENT_STREAM_START, 0)) {
                found = gst_event_parse_group_id(start, group);
                gst_event_unref(start);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    return found != FALSE;
}

gboolean keepEvent(GstPad *, GstEvent **event, gpointer events)
{
    static_cast<std::vector<GstEvent *> *>(events)->push_back(gst_event_ref(*event));
    return TRUE;
}

// The events the pad holds (its start, its description, the segment, the tags), each with
// a reference of its own, in their order.
std::vector<GstEvent *> heldEvents(GstPad *pad)
{
    std::vector<GstEvent *> held;
    gst_pad_sticky_events_foreach(pad, &keepEvent, &held);
    return held;
}

// Starting a pad again unflushes it and lets go of its events; they are sent again, in
// their order, with `caps` in its place when there is a new one.
void restartWith(GstPad *pad, const std::vector<GstEvent *> &held, GstCaps *caps = nullptr)
{
    gst_pad_set_active(pad, FALSE);
    gst_pad_set_active(pad, TRUE);
    for (GstEvent *event : held) {
        if (caps && GST_EVENT_TYPE(event) > GST_EVENT_CAPS)
            gst_pad_push_event(pad, gst_event_new_caps(std::exchange(caps, nullptr)));
        gst_pad_push_event(pad, event);
    }
    if (caps)
        gst_pad_push_event(pad, gst_event_new_caps(caps));
}

// Runs on the streaming thread, before the first packet of a pad that lost its stream's
// description leaves: the packet tells the stream's kind (each Ogg stream starts with its
// codec's identification header). The description takes its place before the segment, the
// decoding bin links the pad on it, and the packet follows.
GstPadProbeReturn describeFromFirstPacket(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    gst_pad_remove_probe(pad, GST_PAD_PROBE_INFO_ID(info));
    GstBuffer *packet = GST_PAD_PROBE_INFO_BUFFER(info);
    GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
    CapsHandle caps(gst_type_find_helper_for_buffer(GST_OBJECT(pad), packet, &probability));
    if (!caps || gst_caps_is_any(caps.get()) || gst_caps_is_empty(caps.get()))
        return GST_PAD_PROBE_OK; // undecodable: the stream fails as any unknown stream does
    // (A description may not follow the segment: the pad is started again for it.)
    restartWith(pad, heldEvents(pad), caps.get());
    // Pushed again, the packet takes the pad's events to the new link before it.
    gst_pad_push(pad, gst_buffer_ref(packet));
    return GST_PAD_PROBE_DROP;
}

// What a pad keeps from one time its chain plays to the next (the demuxer takes the same pad
// out and adds it again whenever its chain comes back): its description, and where its chain
// lies. Written and read on the streaming thread only.
struct ChainStream {
    CapsHandle caps;
    // Where the chain lies on the whole file's time (the file's time less the chain's own),
    // from the last segment that held anything.
    std::optional<gint64> offset;
    bool segmentNew = false;
};

GQuark streamQuark()
{
    static const GQuark quark = g_quark_from_static_string("tonekasteel-ogg-chain-stream");
    return quark;
}

ChainStream &streamOf(GstPad *pad)
{
    return *static_cast<ChainStream *>(g_object_get_qdata(G_OBJECT(pad), streamQuark()));
}

// A seek within a chain after the first gets a segment that starts where the place lies on
// the whole file's time, while the chain's packets are timed from the chain's own start: the
// segment would start after it stops, hold nothing, and the play end at once. Where the chain
// lies is known from the segment it had when it was played into; the segment then starts at
// the place on the chain's own time. (A chain never played into ends at once, as it would.)
void keepSegmentInChain(GstPad *pad, ChainStream &stream)
{
    GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format == GST_FORMAT_TIME && segment->rate > 0 && GST_CLOCK_TIME_IS_VALID(segment->stop)) {
        if (segment->start <= segment->stop) {
            stream.offset = gint64(segment->time) - gint64(segment->start);
        } else if (stream.offset) {
            GstSegment inChain;
            gst_segment_copy_into(segment, &inChain);
            inChain.start
                = guint64(std::clamp<gint64>(gint64(segment->time) - *stream.offset, 0, gint64(segment->stop)));
            inChain.position = inChain.start;
            GstEvent *corrected = gst_event_new_segment(&inChain);
            gst_event_set_seqnum(corrected, gst_event_get_seqnum(event));
            gst_pad_push_event(pad, corrected);
        }
    }
    gst_event_unref(event);
}

// Runs on the streaming thread, for every pad the demuxer has added: keeps its description,
// and looks at each new segment as the first packet after it leaves.
GstPadProbeReturn followChainStream(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    ChainStream &stream = streamOf(pad);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        if (std::exchange(stream.segmentNew, false))
            keepSegmentInChain(pad, stream);
        return GST_PAD_PROBE_OK;
    }
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
        stream.segmentNew = true;
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        stream.caps.reset(gst_caps_ref(caps));
    }
    return GST_PAD_PROBE_OK;
}

void onOggPad(GstElement *demuxer, GstPad *pad, gpointer)
{
    // Runs on the streaming thread, as the demuxer adds the next chain's pads (or those of a
    // chain played before, after a seek back), before the decoding bin sees them. A pad that
    // is still flushing would refuse all it is sent; one that had been taken out before could
    // not be started again in time and lost its stream start and description.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    if (!g_object_get_qdata(G_OBJECT(pad), streamQuark())) {
        g_object_set_qdata_full(G_OBJECT(pad), streamQuark(), new ChainStream,
            [](gpointer stream) { delete static_cast<ChainStream *>(stream); });
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
            &followChainStream, nullptr, nullptr);
        streamOf(pad).caps.reset(gst_pad_get_current_caps(pad)); // (sent before the pad was added)
    }
    GstEvent *start = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0);
    const bool flushing = GST_PAD_IS_FLUSHING(pad);
    if (start && !flushing) {
        gst_event_unref(start);
        return;
    }
    std::vector<GstEvent *> held = heldEvents(pad);
    if (start) {
        gst_event_unref(start); // (held has it)
    } else {
        // The stream start made as the demuxer makes it: its pads are named after the
        // stream's serial number, the stream's own part of the id.
        const char *name = GST_PAD_NAME(pad);
        const char *serial = std::strncmp(name, "src_", 4) == 0 ? name + 4 : name;
        StringHandle id(gst_pad_create_stream_id(pad, demuxer, serial));
        start = gst_event_new_stream_start(id.get());
        guint group = 0;
        gst_event_set_group_id(start, groupOfSiblings(demuxer, pad, &group) ? group : gst_util_group_id_next());
        held.insert(held.begin(), start);
    }
    // A pad of a chain played before had a description then, and has the same one now.
    const bool described
        = std::any_of(held.begin(), held.end(), [](GstEvent *e) { return GST_EVENT_TYPE(e) == GST_EVENT_CAPS; });
    restartWith(pad, held, described ? nullptr : streamOf(pad).caps.get());
    if (!gst_pad_has_current_caps(pad))
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &describeFromFirstPacket, nullptr, nullptr);
}

} // namespace

bool watchOggChains(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "oggdemux") != 0)
        return false;
    g_signal_connect(element, "pad-added", G_CALLBACK(&onOggPad), nullptr);
    return true;
}

} // namespace media::gst

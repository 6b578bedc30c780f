#include "media/gst/gstsoundoutput.h"

#include "media/gst/gsthandles.h"

#include <cstring>

namespace media::gst {

namespace {

// The player as the sound server knows it. The id is the program's reverse-domain name; the
// icon is the one its desktop entry names. No media role: the servers remember a stream's
// volume by its role first, and a role of "music" would share one volume with every other
// music program, where the mixer is the only volume knob this player has.
constexpr const char *kClientName = "ToNeKaStEeL";
constexpr const char *kApplicationId = "nl.zarvik.tonekasteel";
constexpr const char *kIconName = "tonekasteel";

bool hasProperty(GstElement *element, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// Names the stream at the server. The sound sink names a stream after the "title" of the
// tags that reach it, and "Playback Stream" until any do; so every tag list that reaches it
// carries the device's name as its title (and nothing it would prefer to it), and when a
// new stream starts without one, one is sent ahead of its first buffer.
struct Namer {
    std::shared_ptr<StreamName> name;
    bool named = false; // the present stream has its name; streaming thread only
};

thread_local bool t_sendingName = false;

GstTagList *namedTags(const GstTagList *from, const QByteArray &name)
{
    GstTagList *tags = from ? gst_tag_list_copy(from) : gst_tag_list_new_empty();
    for (const char *tag : { GST_TAG_ARTIST, GST_TAG_PERFORMER, GST_TAG_LOCATION, GST_TAG_DESCRIPTION })
        gst_tag_list_remove_tag(tags, tag);
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, name.constData(), nullptr);
    return tags;
}

GstPadProbeReturn nameTheStream(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *namer = static_cast<Namer *>(data);
    const bool isEvent = GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM;
    // Every buffer passes here: once the stream has its name they pass untouched.
    if (t_sendingName || (!isEvent && namer->named))
        return GST_PAD_PROBE_OK;
    const QByteArray name = namer->name->get();
    if (name.isEmpty())
        return GST_PAD_PROBE_OK; // the file is still opening: its tags go through as they are
    if (isEvent) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS: // (re)opens the stream at the server, under the sink's default name
            namer->named = false;
            break;
        case GST_EVENT_TAG: {
            GstTagList *tags = nullptr;
            gst_event_parse_tag(event, &tags);
            GstEvent *renamed = gst_event_new_tag(namedTags(tags, name));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = renamed;
            break;
        }
        default:
            break;
        }
        return GST_PAD_PROBE_OK;
    }
    // The stream exists once the first buffer is on its way: name it now. The event goes in
    // on this streaming thread, ahead of the buffer.
    namer->named = true;
    t_sendingName = true;
    gst_pad_send_event(pad, gst_event_new_tag(namedTags(nullptr, name)));
    t_sendingName = false;
    return GST_PAD_PROBE_OK;
}

void onChildAdded(GstBin *, GstElement *child, gpointer)
{
    if (hasProperty(child, "buffer-time") && hasProperty(child, "latency-time"))
        g_object_set(child, "buffer-time", kOutputBufferUs, "latency-time", kOutputPieceUs, nullptr);
    if (hasProperty(child, "client-name"))
        g_object_set(child, "client-name", kClientName, nullptr);
    if (hasProperty(child, "stream-properties")) {
        GstStructure *properties = gst_structure_new("props", "application.name", G_TYPE_STRING, kClientName,
            "application.id", G_TYPE_STRING, kApplicationId, "application.icon_name", G_TYPE_STRING, kIconName,
            nullptr);
        g_object_set(child, "stream-properties", properties, nullptr);
        gst_structure_free(properties);
    }
}

} // namespace

void configureSoundOutput(GstElement *autoSink, std::shared_ptr<StreamName> name)
{
    // The automatic sink picks its device's sink when it opens and adds it then, still
    // closed: that is when the sink can be told how to open.
    if (GST_IS_BIN(autoSink))
        g_signal_connect(autoSink, "element-added", G_CALLBACK(&onChildAdded), nullptr);
    else
        onChildAdded(nullptr, autoSink, nullptr);

    PadHandle pad(gst_element_get_static_pad(autoSink, "sink"));
    if (!pad)
        return;
    gst_pad_add_probe(pad.get(),
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        &nameTheStream, new Namer { std::move(name) }, [](gpointer data) { delete static_cast<Namer *>(data); });
}

void feedInPieces(GstElement *playbin)
{
    ElementHandle pieces = makeElement("audiobuffersplit");
    if (!pieces)
        return;
    // The last piece of a file or before a seek goes out as it is, however short.
    g_object_set(pieces.get(), "output-buffer-duration", 1, int(1000 * 1000 / kOutputPieceUs), nullptr);
    g_object_set(playbin, "audio-filter", pieces.get(), nullptr);
}

} // namespace media::gst

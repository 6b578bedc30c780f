#include "media/gst/gsterrorwatch.h"

#include "media/gst/gstbinwalk.h"
#include "media/gst/gsthandles.h"

namespace media::gst {

namespace {

constexpr const char *kMarker = "tonekasteel-watched";
constexpr const char *kCopyName = "tonekasteel-error";

GQuark markerQuark()
{
    return g_quark_from_static_string(kMarker);
}

void copyToTop(GstElement *element, GstMessage *message)
{
    auto *top = static_cast<GstObject *>(gst_object_ref(element));
    while (GstObject *parent = gst_object_get_parent(top)) {
        gst_object_unref(top);
        top = parent;
    }
    if (top != GST_OBJECT(element) && g_object_get_qdata(G_OBJECT(top), markerQuark())) {
        GError *raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        ErrorHandle error(raw);
        GstStructure *copy = gst_structure_new(kCopyName, "text", G_TYPE_STRING,
            error && error->message ? error->message : "", nullptr);
        BusHandle bus(gst_element_get_bus(GST_ELEMENT(top)));
        if (bus)
            gst_bus_post(bus.get(), gst_message_new_application(top, copy));
        else
            gst_structure_free(copy);
    }
    gst_object_unref(top);
}

// Every element of a bin posts onto the bin's child bus, whose sync handler gives the
// message to the bin's handle_message on the posting thread; that is where decodebin
// drops what it does not pass on. This handler takes that place, looks at the message
// first, and then does what GstBin's own does: hands it to the bin, which owns it from
// there, and keeps it off the child bus's queue.
GstBusSyncReply onChildMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *bin = static_cast<GstBin *>(data);
    GstObject *source = GST_MESSAGE_SRC(message);
    // Only where it is raised (a child of this bin), not again at every bin it passes.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && source && GST_IS_ELEMENT(source)
        && GST_OBJECT_PARENT(source) == GST_OBJECT(bin))
        copyToTop(GST_ELEMENT(source), message);
    GstBinClass *binClass = GST_BIN_GET_CLASS(bin);
    if (binClass->handle_message)
        binClass->handle_message(bin, message);
    else
        gst_message_unref(message);
    return GST_BUS_DROP;
}

void watchBin(GstElement *element)
{
    if (!GST_IS_BIN(element))
        return;
    GstBin *bin = GST_BIN(element);
    // The child bus lives and dies with its bin, so the handler holds no reference on the bin.
    GST_OBJECT_LOCK(bin);
    BusHandle childBus(bin->child_bus ? GST_BUS(gst_object_ref(bin->child_bus)) : nullptr);
    GST_OBJECT_UNLOCK(bin);
    if (childBus)
        gst_bus_set_sync_handler(childBus.get(), &onChildMessage, bin, nullptr);
}

// Runs on the thread that adds the element, before the element can start: a bin is
// watched before any child of it is brought up.
void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer)
{
    watchBin(element);
}

} // namespace

void watchErrors(GstElement *pipeline)
{
    // No tracer: a tracer hook, once registered, turns on GStreamer's tracing at every
    // reference count and push in the process, for the one message in a thousand looked at.
    g_object_set_qdata(G_OBJECT(pipeline), markerQuark(), GINT_TO_POINTER(1));
    if (!GST_IS_BIN(pipeline))
        return;
    watchBin(pipeline);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&onDeepElementAdded), nullptr);
    // The bins made with the pipeline (playbin's sink bin) are there already.
    for (const ElementHandle &element :
        elementsOf(IteratorHandle(gst_bin_iterate_recurse(GST_BIN(pipeline)))))
        watchBin(element.get());
}

std::optional<QString> copiedError(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION)
        return std::nullopt;
    const GstStructure *structure = gst_message_get_structure(message);
    if (!structure || !gst_structure_has_name(structure, kCopyName))
        return std::nullopt;
    const char *text = gst_structure_get_string(structure, "text");
    return QString::fromUtf8(text ? text : "");
}

} // namespace media::gst

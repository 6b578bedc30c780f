#include "media/gst/gsterrorwatch.h"

#include "media/gst/gsthandles.h"

namespace media::gst {

namespace {

constexpr const char *kMarker = "tonekasteel-watched";
constexpr const char *kCopyName = "tonekasteel-error";

GQuark markerQuark()
{
    return g_quark_from_static_string(kMarker);
}

// Called by GStreamer on the thread that posts, for every message of every element.
void onPostMessage(GstTracer *, guint64, GstElement *element, GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || GST_MESSAGE_SRC(message) != GST_OBJECT(element))
        return; // only where it is raised, not again at every bin it passes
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

struct ErrorTracer {
    GstTracer parent;
};
struct ErrorTracerClass {
    GstTracerClass parent_class;
};

G_DEFINE_TYPE(ErrorTracer, error_tracer, GST_TYPE_TRACER)

void error_tracer_class_init(ErrorTracerClass *) { }

void error_tracer_init(ErrorTracer *self)
{
    gst_tracing_register_hook(GST_TRACER(self), "element-post-message-pre", G_CALLBACK(onPostMessage));
}

} // namespace

void watchErrors(GstElement *pipeline)
{
    // The tracer lives as long as the process: GStreamer keeps calling its hook. It is made
    // floating, as every GstObject; sinking that reference makes it this one's for good.
    static GstTracer *const tracer
        = GST_TRACER(gst_object_ref_sink(g_object_new(error_tracer_get_type(), nullptr)));
    (void)tracer;
    g_object_set_qdata(G_OBJECT(pipeline), markerQuark(), GINT_TO_POINTER(1));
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

#include "support/gst/decodedbuffers.h"

#include "media/gst/gsthandles.h"
#include "media/gst/gstsetup.h"

#include <atomic>

namespace media::gst {

namespace {

std::atomic<std::int64_t> g_pictures { 0 };
std::atomic<std::int64_t> g_sound { 0 };

// The engine calls its tracing hooks on a tracer object; this one only holds the hook.
struct BufferCounter {
    GstTracer parent;
};
struct BufferCounterClass {
    GstTracerClass parent;
};

G_DEFINE_TYPE(BufferCounter, buffer_counter, GST_TYPE_TRACER)

void buffer_counter_init(BufferCounter *) { }
void buffer_counter_class_init(BufferCounterClass *) { }

void countBuffer(GstPad *pad, guint buffers)
{
    // Only what leaves an element counts, or every buffer would count twice.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    CapsHandle caps(gst_pad_get_current_caps(pad));
    if (!caps || gst_caps_is_empty(caps.get()))
        return;
    const GstStructure *structure = gst_caps_get_structure(caps.get(), 0);
    if (gst_structure_has_name(structure, "video/x-raw"))
        g_pictures += buffers;
    else if (gst_structure_has_name(structure, "audio/x-raw"))
        g_sound += buffers;
}

void onPush(GObject *, GstClockTime, GstPad *pad, GstBuffer *)
{
    countBuffer(pad, 1);
}

void onPushList(GObject *, GstClockTime, GstPad *pad, GstBufferList *list)
{
    countBuffer(pad, gst_buffer_list_length(list));
}

} // namespace

void startCountingDecodedBuffers()
{
    static const bool started = [] {
        ensureInitialised();
        // Hooks stay registered for the rest of the process; so does their tracer.
        auto *tracer = static_cast<GstTracer *>(g_object_new(buffer_counter_get_type(), nullptr));
        gst_object_ref_sink(tracer);
        gst_tracing_register_hook(tracer, "pad-push-pre", G_CALLBACK(&onPush));
        gst_tracing_register_hook(tracer, "pad-push-list-pre", G_CALLBACK(&onPushList));
        return true;
    }();
    (void)started;
}

std::int64_t decodedPictureBuffers()
{
    return g_pictures;
}

std::int64_t decodedSoundBuffers()
{
    return g_sound;
}

} // namespace media::gst

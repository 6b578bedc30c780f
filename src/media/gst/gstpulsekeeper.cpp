#include "media/gst/gstpulsekeeper.h"

#include <gst/gst.h>

namespace media::gst {

void keepSoundLoopAlive()
{
    // Never set back to NULL nor freed: the process ends with it in READY.
    static GstElement *keeper = nullptr;
    static bool noSink = false;
    if (keeper || noSink)
        return;
    GstElement *sink = gst_element_factory_make("pulsesink", "sound-loop-keeper");
    if (!sink) {
        noSink = true;
        return;
    }
    gst_object_ref_sink(sink);
    gchar *name = g_strdup_printf("%s (idle)", g_get_prgname() ? g_get_prgname() : "tonekasteel");
    g_object_set(sink, "client-name", name, nullptr);
    g_free(name);
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        return;
    }
    keeper = sink;
}

} // namespace media::gst

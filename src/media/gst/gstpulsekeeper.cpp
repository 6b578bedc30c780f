#include "media/gst/gstpulsekeeper.h"

#include <gst/gst.h>

namespace media::gst {

void keepSoundLoopAlive()
{
    // Never set back to NULL nor freed: the process ends with it in READY.
    static GstElement *const keeper = [] {
        GstElement *sink = gst_element_factory_make("pulsesink", "sound-loop-keeper");
        if (!sink)
            return sink;
        gst_object_ref_sink(sink);
        if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
            return static_cast<GstElement *>(nullptr);
        }
        return sink;
    }();
    (void)keeper;
}

} // namespace media::gst

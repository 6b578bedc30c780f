#pragma once

#include <gst/gst.h>

#include <memory>

// Owners for the GStreamer pointers the layer holds, so that every reference taken is
// given back on every path, early returns included.
namespace media::gst {

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct MessageUnref {
    void operator()(GstMessage *message) const { gst_message_unref(message); }
};
struct CapsUnref {
    void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
};
struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
struct StringFree {
    void operator()(gchar *text) const { g_free(text); }
};
struct TagListUnref {
    void operator()(GstTagList *tags) const { gst_tag_list_unref(tags); }
};
struct SampleUnref {
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
};
struct IteratorFree {
    void operator()(GstIterator *iterator) const { gst_iterator_free(iterator); }
};

using ElementHandle = std::unique_ptr<GstElement, ObjectUnref>;
using BusHandle = std::unique_ptr<GstBus, ObjectUnref>;
using PadHandle = std::unique_ptr<GstPad, ObjectUnref>;
using MessageHandle = std::unique_ptr<GstMessage, MessageUnref>;
using CapsHandle = std::unique_ptr<GstCaps, CapsUnref>;
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;
using StringHandle = std::unique_ptr<gchar, StringFree>;
using IteratorHandle = std::unique_ptr<GstIterator, IteratorFree>;
using TagListHandle = std::unique_ptr<GstTagList, TagListUnref>;
using SampleHandle = std::unique_ptr<GstSample, SampleUnref>;

// Takes a floating reference (a newly made element) so that the handle owns it outright.
inline ElementHandle makeElement(const char *factory, const char *name = nullptr)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (element)
        gst_object_ref_sink(element);
    return ElementHandle(element);
}

} // namespace media::gst

/*
 * Walks a bin's iterator into a list of owned element handles, and names an element by the factory
 * that made it.
 */
#include "media/gst/gstbinwalk.h"

namespace media::gst {

QString factoryName(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory ? QString::fromUtf8(GST_OBJECT_NAME(factory)) : QString();
}

std::vector<ElementHandle> elementsOf(IteratorHandle iterator)
{
    std::vector<ElementHandle> elements;
    GValue item = G_VALUE_INIT;
    for (;;) {
        switch (gst_iterator_next(iterator.get(), &item)) {
        case GST_ITERATOR_OK:
            // The handle gets a reference of its own here, since the value's goes with the reset
            // below.
            elements.emplace_back(GST_ELEMENT(g_value_dup_object(&item)));
            g_value_reset(&item);
            continue;
        case GST_ITERATOR_RESYNC:
            elements.clear();
            gst_iterator_resync(iterator.get());
            continue;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            break;
        }
        // Ends the walk: the break above only leaves the switch.
        break;
    }
    g_value_unset(&item);
    return elements;
}

} // namespace media::gst

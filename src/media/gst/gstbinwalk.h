#pragma once

#include "media/gst/gsthandles.h"

#include <gst/gst.h>

#include <QString>

#include <vector>

// Looking into a pipeline from outside: the elements its bins hold, and what each is.
namespace media::gst {

// The name of the factory that made `element`, empty for one made without.
QString factoryName(GstElement *element);

// The elements a bin's iterator gives, each with a reference of its own. A bin that changes
// while it is walked (GST_ITERATOR_RESYNC) is walked again from the start, so the list is
// the bin as it was at one moment; an error ends the walk with what it had.
std::vector<ElementHandle> elementsOf(IteratorHandle iterator);

} // namespace media::gst

#include "media/gst/gstmedialayer.h"

namespace media {

std::unique_ptr<MediaLayer> createGstMediaLayer()
{
    return nullptr; // TODO: the GStreamer implementation
}

} // namespace media

#pragma once

#include "core/medialayer.h"

#include <memory>

namespace media {

// The media layer on GStreamer's playbin. GStreamer itself is initialised at the first open.
std::unique_ptr<MediaLayer> createGstMediaLayer();

} // namespace media

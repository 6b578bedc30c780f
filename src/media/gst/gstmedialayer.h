#pragma once

#include "core/medialayer.h"

#include <memory>

namespace media {

// The media layer on GStreamer's playbin, which the engine process also opens files with
// that the player opened and handed over (see media/ipc/protocol.h).
class GstMediaLayer : public MediaLayer {
public:
    // Opens the file behind an open descriptor, which the layer then owns (and closes, also
    // on a refusal); the path names the file in what the layer reports.
    virtual OpenResult openDescriptor(int descriptor, const QByteArray &localPath) = 0;
};

// GStreamer itself is initialised at the first open.
std::unique_ptr<GstMediaLayer> createGstMediaLayer();

} // namespace media

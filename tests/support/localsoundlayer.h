#pragma once

#include "media/gst/gstmedialayer.h"

#include <memory>

// The GStreamer media layer in this process, with the player's own sound output beside it:
// what the engine and the player do across their socket, done here without one, so that
// the layer's tests hear what it plays. Each play or resume starts a stream and hands the
// layer its ring; every other command silences the device first.
std::unique_ptr<media::MediaLayer> createLocalSoundLayer();

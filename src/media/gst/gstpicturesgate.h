#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>

// A film's pictures are never shown. They are never decoded either, and once the file is
// open a film with sound stops carrying them at all: they are dropped where they leave the
// demuxer, behind a gate that the open closes.
namespace media::gst {

// Shared between the device and the streaming threads' pad probes.
using PicturesGate = std::shared_ptr<std::atomic<bool>>;

// Runs on whichever thread adds `element` to the pipeline. Hooks a demuxer's pads to the gate
// and tells a decoding bin to leave a film's pictures encoded; true when the element was one
// of those two.
bool watchForPictures(GstElement *element, const PicturesGate &gate);

// Closes the gate of `playbin`'s film once the file is open, when it has sound to keep time
// by. A film without sound keeps its pictures: they are its clock.
void closePicturesGate(GstElement *playbin, bool hasVideo, std::atomic<bool> &gate);

} // namespace media::gst

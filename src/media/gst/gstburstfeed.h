#pragma once

#include <gst/gst.h>

// A demuxer hands its frames to the decoding bin's queue, whose thread decodes them. Left to
// itself the queue holds a few frames and stays full while the sound plays: every frame taken
// out wakes the demuxer's thread to put the next one in, forty and more a second. Fed in
// bursts instead, the queue is filled well ahead, and the demuxer's thread then sleeps until
// it has run nearly empty: one wake-up for every second or so of sound.
namespace media::gst {

// Runs on whichever thread adds `element` to the pipeline. Lets a decoding bin's queues hold
// a burst, and hooks each queue of a demuxer's streams to refill in bursts while the file
// plays. True when the element was one of those two.
bool feedInBursts(GstElement *element);

} // namespace media::gst

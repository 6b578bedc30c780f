#pragma once

#include "core/soundformat.h"
#include "media/ring/soundring.h"

#include <gst/gst.h>

#include <memory>

// The engine's sound sink: it hands the decoded sound to the player through a sound ring
// (media/ring/soundring.h) instead of playing it, so that the engine, which reads untrusted
// files, needs no connection to the sound server. The player plays the ring and tells in it
// how much has been heard; the sink's clock follows that, so positions, the end of a file
// and every wait on the clock keep to what the listener hears, as with a sound card.
//
// The sound leaves as interleaved samples, mono or stereo, at the file's own rate, as 32-bit
// floats or 16-bit integers, whichever the decoder gives (or the nearer of the two): the
// format is settled at the open and kept (lockFormat), and a stream that changes format later
// is converted to it on the way. A sink without a ring takes no sound: its
// writes wait until it gets one or is stopped.
namespace media::gst {

// A new sink, floating as elements are.
GstElement *makeRingSink();
// Gives the sink the ring to write to from its next start on; the one before is let go.
// Only while the sink is not running (READY or lower).
void giveRing(GstElement *sink, std::unique_ptr<output::SoundRingWriter> ring);
// Whether the sink has a ring to write to.
bool hasRing(GstElement *sink);
// The format the sink took at its last negotiation (no channels: none yet).
SoundFormat negotiatedFormat(GstElement *sink);
// From now on the sink accepts only this format.
void lockFormat(GstElement *sink, SoundFormat format);

} // namespace media::gst

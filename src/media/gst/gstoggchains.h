#pragma once

#include <gst/gst.h>

// Joined Ogg files (chains: radio recordings, files put together with `cat`) play on from
// one chain into the next. The Ogg demuxer keeps a pad ready for every chain of the file,
// and a flushing seek (every play starts with one) flushes them all but stops the flush on
// the chain that plays only: when the next chain's turn comes its pads are still flushing,
// the stream start and the stream's description the demuxer sends them are refused, the
// decoding bin cannot link them, and the play stands still at the boundary. The demuxer also
// adds the same pad again when a seek goes back to a chain it had left, and a pad once taken
// out cannot be started again by it: its stream start and description are lost the same way.
namespace media::gst {

// Runs on whichever thread adds `element` to the pipeline. For an Ogg demuxer, each pad it
// adds in either state is started again with its stream start and its description: the one
// it had, else the one its first packet (the stream's header) tells, before that packet
// leaves. True when the element was an Ogg demuxer.
bool watchOggChains(GstElement *element);

} // namespace media::gst

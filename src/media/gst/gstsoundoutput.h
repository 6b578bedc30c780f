#pragma once

#include <gst/gst.h>

namespace media::gst {

// How the engine's sound sink is fed: its own buffer holds kOutputBufferUs and is handed on
// to the player's sound ring in pieces of kOutputPieceUs. Large pieces let the engine sleep
// between them: each hand-over wakes a thread. The ring and the sound server hold a few
// seconds more; stop, pause and seek never wait for any of it (the player drops its stream,
// and the server what it holds).
constexpr gint64 kOutputBufferUs = 750 * 1000;
constexpr gint64 kOutputPieceUs = 250 * 1000;

// Gathers the decoded sound into pieces of kOutputPieceUs on its way to the sound sink, so
// that it is handed on and written once a piece rather than once a decoder's frame (an
// MP3's is 26 ms): each hand-over wakes a thread. Nothing happens where GStreamer lacks
// the element.
void feedInPieces(GstElement *playbin);

} // namespace media::gst

#pragma once

// GStreamer is started on first use, not with the program: gst_init reads the plug-in
// registry, which costs far more than the rest of starting the player.
namespace media::gst {

// Initialises GStreamer once per process and makes the engine unable to follow a file
// to a network address. Safe to call before every open.
void ensureInitialised();

} // namespace media::gst

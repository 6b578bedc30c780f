#pragma once

namespace media::gst {

// GStreamer 1.22's PulseAudio sink shares one main loop per process, made by the first sink
// that reaches READY and freed when the last one goes back to NULL. A caps query on a
// streaming thread can race that teardown after a refused open and abort the process
// (a pa_threaded_mainloop_lock assertion). One sink kept in READY for the life of the
// process keeps the loop from ever being freed. In READY a sink is connected to the sound
// server; this one connects under a client name of its own, so that the connection the
// playing sinks share is not this one's: after the server restarts, theirs is made anew
// while this one stays dead, which costs nothing. Does nothing where there is no PulseAudio
// sink; tried again at the next call while no server could be reached. Call after
// ensureInitialised().
void keepSoundLoopAlive();

} // namespace media::gst

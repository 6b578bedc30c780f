#include "media/gst/gstdevice.h"

#include "media/gst/gstdeviceparts.h"

// The device's sound output: the ring sink's format, letting go of the sink while the
// device does not play and taking it back to play, and the rings the player gives it.
namespace media::gst {

void Device::lockSoundFormat()
{
    // The sound leaves in the format it has now, whatever a later part of the file brings.
    m_soundFormat = negotiatedFormat(m_audioSink.get());
    lockFormat(m_audioSink.get(), m_soundFormat);
}

void Device::releaseOutput()
{
    // A device that does not play lets go of its sound output: the ring sink goes down to
    // READY, and the streaming threads that fed it come to rest rather than wait on a ring
    // whose stream the player has dropped. The rest of the pipeline stays as it was: what it
    // must know to play on (the place, the length, the kind of media) it keeps. Playing
    // brings the sink back with the ring the player gives for the new stream, and prerolls
    // from the place, in a few milliseconds.
    if (!m_playbin || m_broken || m_released || !GST_OBJECT_PARENT(m_audioSink.get()))
        return; // (a sink without a parent is not in use: a film without sound)
    positionMs();
    gst_element_set_locked_state(m_audioSink.get(), TRUE);
    if (gst_element_set_state(m_audioSink.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_locked_state(m_audioSink.get(), FALSE);
        gst_element_sync_state_with_parent(m_audioSink.get());
        return;
    }
    m_released = true;
}

void Device::giveRing(std::unique_ptr<output::SoundRingWriter> ring)
{
    m_nextRing = std::move(ring);
}

Outcome Device::takeNextRing()
{
    const bool sounds = GST_OBJECT_PARENT(m_audioSink.get()) != nullptr; // (a film without sound has none)
    if (!m_nextRing) {
        // Played before: the ring it had goes on. Never played: nowhere for the sound to go.
        if (sounds && !hasRing(m_audioSink.get()))
            return failure(errors::NoSoundOutput);
        return std::nullopt;
    }
    if (!sounds) {
        m_nextRing.reset();
        return std::nullopt;
    }
    // A new ring comes with a new stream at the player: the sink lets the old one go and
    // prerolls into the new one from the place it had reached.
    if (m_mode == Mode::Playing) {
        positionMs();
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(m_playbin.get(), nullptr, nullptr, bounded(kCommandWait));
    }
    releaseOutput();
    if (!m_released && !m_broken) {
        m_nextRing.reset();
        return failure(errors::NoSoundOutput);
    }
    media::gst::giveRing(m_audioSink.get(), std::move(m_nextRing));
    return std::nullopt;
}

Outcome Device::reacquireOutput()
{
    if (!m_released)
        return std::nullopt;
    m_released = false;
    gst_element_set_locked_state(m_audioSink.get(), FALSE);
    if (!gst_element_sync_state_with_parent(m_audioSink.get())) {
        readBus(); // picks up the engine's own reason, and marks the pipeline broken
        m_broken = true;
        return failure(errors::NoSoundOutput);
    }
    // The sink prerolls on what a flushing seek to the place sends it.
    return seekPipeline(m_lastPositionMs);
}

bool Device::outputStalled() const
{
    if (m_mode != Mode::Playing || !m_audioSink || m_released)
        return false;
    PadHandle pad(gst_element_get_static_pad(m_audioSink.get(), "sink"));
    if (!pad)
        return false;
    // A streaming thread holds the pad's stream lock while it hands the sink a buffer; one
    // that stays inside waits for the sound server to take what the sink holds.
    if (!GST_PAD_STREAM_TRYLOCK(pad.get()))
        return true;
    GST_PAD_STREAM_UNLOCK(pad.get());
    return false;
}

} // namespace media::gst

#pragma once

#include "core/medialayer.h"

#include <QTimer>

#include <chrono>
#include <functional>

namespace media {

class DeviceCache;
class SoundStreams;

// While a device plays its position must move on within the stall deadline: standing still
// for longer means a decoder, the engine or the sound server has stalled. The watchdog
// wakes only when the first playing device would run out of time (a sound that plays is
// looked at then, to see how far it has been heard), and reports a stall to its owner.
class PlayWatchdog {
public:
    // `output`: the sound output took no sound (else the decoding stood still).
    using StallHandler = std::function<void(DeviceId id, bool output)>;

    PlayWatchdog(DeviceCache &devices, const SoundStreams &sound, std::chrono::milliseconds stall, StallHandler stalled);

    PlayWatchdog(const PlayWatchdog &) = delete;
    PlayWatchdog &operator=(const PlayWatchdog &) = delete;

    // Sets the timer for the playing device that would stall first; off when none plays.
    void arm();
    void stop() { m_timer.stop(); }
    std::chrono::milliseconds stall() const { return m_stall; }

private:
    void check();

    DeviceCache &m_devices;
    const SoundStreams &m_sound;
    std::chrono::milliseconds m_stall;
    StallHandler m_stalled;
    QTimer m_timer;
};

} // namespace media

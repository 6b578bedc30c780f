#include "media/client/playwatchdog.h"

#include "media/client/devicecache.h"
#include "media/client/soundstreams.h"
#include "media/ipc/protocol.h"

#include <algorithm>
#include <optional>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

} // namespace

PlayWatchdog::PlayWatchdog(DeviceCache &devices, const SoundStreams &sound, milliseconds stall, StallHandler stalled)
    : m_devices(devices)
    , m_sound(sound)
    , m_stall(stall)
    , m_stalled(std::move(stalled))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
}

void PlayWatchdog::arm()
{
    std::optional<Clock::time_point> due;
    for (const auto &[id, device] : m_devices.all()) {
        if (device.engineId != 0 && device.mode == Mode::Playing) {
            due = std::min(due.value_or(Clock::time_point::max()), device.lastMoved + m_stall);
        }
    }
    if (!due) {
        m_timer.stop();
        return;
    }
    const auto left = std::max(std::chrono::ceil<milliseconds>(*due - Clock::now()), milliseconds(0));
    // Moved on in time, the timer is only pushed further out: no wake-up while all is well.
    m_timer.start(left + milliseconds(1));
}

void PlayWatchdog::check()
{
    const Clock::time_point now = Clock::now();
    for (auto &[id, device] : m_devices.all()) {
        // A sound moves on as it is heard: the engine is asked nothing for that, and the
        // look comes only at the deadline. Heard at the pace it plays, the sound went on
        // from the last look for as long as it moved on since: that is when it last moved,
        // now while it still plays, the moment it stood still otherwise.
        if (device.engineId != 0 && device.mode == Mode::Playing && m_sound.playing(id)) {
            if (const std::int64_t at = m_devices.positionOf(id, device); at > device.lastHeard) {
                const Clock::time_point movedUntil
                    = std::min(now, device.lastLooked + milliseconds(at - device.lastHeard));
                device.lastMoved = std::max(device.lastMoved, movedUntil);
                device.lastHeard = at;
            }
            device.lastLooked = now;
        }
        if (device.engineId == 0 || device.mode != Mode::Playing || now - device.lastMoved < m_stall)
            continue;
        // A decoder that spins or an engine that stopped leaves the place where it was; so
        // does a sound server that takes no more sound. Either way the owner replaces the
        // engine and the device comes back where it stood at the next command.
        // The engine's word on where the sound waits counts while it still speaks.
        // Sound that waits in the ring: the server takes none. An empty ring: the engine
        // writes none (a decoder that spins, an engine that stopped).
        const bool output = m_sound.playing(id) ? m_sound.soundWaiting(id)
                                                : device.outputStalled && now - device.since < 4 * milliseconds(ipc::kStateIntervalMs);
        m_stalled(id, output);
        return;
    }
    arm();
}

} // namespace media

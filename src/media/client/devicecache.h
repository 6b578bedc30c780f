#pragma once

#include "core/medialayer.h"
#include "core/soundformat.h"
#include "media/border/enginemessages.h"
#include "media/client/coverbuffer.h"
#include "media/ipc/protocol.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace media {

// What the player knows of a device: everything status() answers, as the engine last told
// it, and enough to open it again after the engine that held it was lost.
struct Device {
    using Clock = std::chrono::steady_clock;

    DeviceId engineId = 0; // 0: lost with its engine; opened again by the next command
    QByteArray path;
    std::int64_t length = 0;
    std::int64_t position = 0; // where it stood at the last word from the engine
    Mode mode = Mode::Stopped;
    Clock::time_point since; // when that word came
    bool advancing = false; // playing, and the last word found it further on than the one before
    Clock::time_point lastMoved; // when a word last found a playing device further on
    bool outputStalled = false; // the engine's last word: its sound waits at the sound output
    std::array<std::int64_t, ipc::kCapabilities> capabilities {}; // by CapabilityItem, as the engine answered at the open
    QString title;
    TrackTags tags;
    std::optional<Picture> cover; // once the engine has decoded it
    // Where the engine writes the cover of this open; let go once the cover came.
    std::shared_ptr<CoverBuffer> coverBuffer;
    SoundFormat sound; // as the engine decodes it; no channels: no sound
    std::int64_t soundFrom = 0; // where the present stream's sound begins
    std::int64_t lastHeard = 0; // the watchdog's last look at where the sound had got to
    Clock::time_point lastLooked; // and when it looked

    // While it plays on, the position never goes back without a jump: a word that finds it
    // short of what was reckoned before (the sound took longer to start) holds it there.
    mutable std::int64_t shown = 0;

    // What a desktop's mixer shows for its stream: "artist - title" where the tags give
    // both, else the title, else the file's name.
    QString mediaName() const;

    // Where it stands now without a sound stream: as last told, reckoned on while it plays.
    std::int64_t positionNow() const;
};

// The layer's devices by the player's identifiers, kept as the engine tells where they
// stand, so that status reads need no round trip; and the watcher that is told what changed.
class DeviceCache {
public:
    using Clock = std::chrono::steady_clock;
    // How much of a device's present sound stream has been heard (see SoundStreams::heardMs()).
    using HeardMs = std::function<std::optional<std::int64_t>(DeviceId)>;

    explicit DeviceCache(HeardMs heard);

    // An identifier that no device has (0: none left).
    DeviceId freeId();
    void add(DeviceId id, Device device) { m_devices.emplace(id, std::move(device)); }
    void remove(DeviceId id) { m_devices.erase(id); }
    void clear() { m_devices.clear(); }

    Device *find(DeviceId id);
    Device *findByEngineId(DeviceId engineId);
    DeviceId idOf(const Device &device) const;
    std::map<DeviceId, Device> &all() { return m_devices; }
    const std::map<DeviceId, Device> &all() const { return m_devices; }

    // Where a device stands: while its sound plays, where the stream began and what of it
    // has been heard, as the sound server tells (the engine's clock follows the same); a
    // film without sound as the engine last told it, reckoned on.
    std::int64_t positionOf(DeviceId id, const Device &device) const;

    struct Noted {
        bool told = false; // the word said where it stands (else nothing was taken in)
        bool stoppedPlaying = false; // it played, and the word finds it playing no more
    };
    // Takes in where a device stands, from an answer or a word of the engine's own, and tells
    // the watcher what changed. `jumped`: a command that moves the position gave this word.
    // A state also tells the title and whether the sound waits at the output.
    Noted noteWhereItStands(Device &device, const engine::Standing &word, bool jumped = false, const engine::State *state = nullptr);

    // The engine wrote the device's cover into its buffer: taken in, and the watcher told.
    void takeCover(Device &device, const engine::Cover &cover);

    // The engine that held them was lost: every device stands still where it had got to,
    // to be opened again there.
    void markAllLost();

    void watch(Watcher watcher) { m_watcher = std::move(watcher); }

private:
    void notifyWatcher(DeviceId id, unsigned changed) const;

    HeardMs m_heard;
    std::map<DeviceId, Device> m_devices;
    DeviceId m_lastId = 0;
    Watcher m_watcher;
};

} // namespace media

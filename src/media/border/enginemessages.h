#pragma once

#include "core/medialayer.h"
#include "core/soundformat.h"
#include "core/windowcount.h"
#include "media/ipc/protocol.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <variant>

// The player's border with its media engine. The engine decodes whatever files the user
// drops on the player, and a file made to take a decoder over takes the engine with it: from
// then on the engine says whatever its new master likes. So nothing it says reaches the rest
// of the player until it has come through here, the one place where its messages are read:
// each is held to the limits that a working engine keeps (see EngineBorder::read()), and a
// message outside them means the engine is broken, to be let go and replaced.
namespace media::engine {

// Where a device stands, as the engine told it: within 0 <= position <= ipc::kMaxMs, and no
// further than a known length.
struct Standing {
    std::optional<Mode> mode; // nothing: not told (and then neither is the rest)
    std::int64_t position = 0;
    std::int64_t length = 0; // 0: not known
};

// The answer to the request awaited.
struct Answer {
    std::uint32_t serial = 0;
    ErrorCode error = errors::None;
    QString text; // the words for an error, or an open's title
    FailureCause cause;
    Standing standing;
    // An open that succeeded: the engine's new device (one it had not given before), what
    // it can do, and the format of its sound (no channels: no sound).
    DeviceId device = 0;
    std::array<std::int64_t, ipc::kCapabilities> capabilities {};
    SoundFormat sound;
    TrackTags tags; // an open's, besides its title
};

// A command the player asked to hear the end of has ended.
struct Notice {
    std::uint32_t token = 0;
    NotifyResult result = NotifyResult::Successful;
    Standing standing;
};

// Where one of the engine's devices stands, told unasked.
struct State {
    DeviceId device = 0;
    Standing standing;
    QString title;
    TrackTags tags;
    bool outputStalled = false;
};

// A device's cover is in the pixel buffer its open brought: `width` x `height` RGBA pixels,
// each side 1 to ipc::kMaxCoverSide, `length` bytes in all.
struct Cover {
    DeviceId device = 0;
    int width = 0;
    int height = 0;
    qsizetype length = 0;
};

using Message = std::variant<Answer, Notice, State, Cover>;

// What a packet from the engine turned out to be: a message the player can believe, or why
// the engine that sent it is broken (words for the log, naming the rule it broke).
struct Verdict {
    std::optional<Message> message;
    QString broken;
};

// More unasked messages (notices and states) than this within one second is a flood. A
// healthy engine tells a device's state when its mode, length or tags change, and four
// times a second while a film without sound plays: a handful a second, a few dozen with many
// films at once or a slider dragged through a file. This leaves ten times that for bursts;
// beyond it, an engine only keeps the player busy reading (a flooding engine sends a few
// hundred thousand a second, and is let go within its first few milliseconds).
inline constexpr int kFloodMessages = 500;
inline constexpr std::chrono::milliseconds kFloodWindow { 1000 };

// One engine's border: what it was given (devices, notice tokens) and how much it has said.
// Started anew for each engine.
class EngineBorder {
public:
    using Clock = std::chrono::steady_clock;

    // The answer the player waits for: its request's serial (0: none) and command.
    struct Awaited {
        std::uint32_t serial = 0;
        ipc::Op op = ipc::Op::Open;
    };

    // A new engine: nothing was given to it yet.
    void restart();
    // The engine closed the device on request: its id means nothing any more.
    void closed(DeviceId device) { m_devices.erase(device); }
    // A token the player hands out with a command; a notice must carry one of them.
    void issued(std::uint32_t token) { m_lastToken = std::max(m_lastToken, token); }

    // Reads a packet and the descriptors that came with it (which the caller closes). An
    // accepted open's device counts as given from then on.
    Verdict read(const QByteArray &packet, std::span<const int> passed, Awaited awaited, Clock::time_point now);

private:
    std::optional<QString> unasked(Clock::time_point now);

    std::set<DeviceId> m_devices; // the engine's identifiers of the devices it holds
    std::uint32_t m_lastToken = 0;
    WindowCount m_unasked { kFloodMessages, kFloodWindow };
};

} // namespace media::engine

#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// How a device's sound leaves the engine, crosses the sound ring and reaches the sound
// server: interleaved signed 16-bit little-endian samples, `channels` to a frame, `rate`
// frames a second. The engine settles it at the open; the player's border holds what the
// engine says of it to what the player plays, and the ring and the stream at the server
// follow it. Header-only and Qt-free: the ring and the sound output, which link no Qt, and
// the engine share it with the player.
inline constexpr std::size_t kBytesPerSample = 2;

struct SoundFormat {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0; // 0: no sound

    bool operator==(const SoundFormat &) const = default;
    bool hasSound() const { return channels != 0; }
    std::size_t frameBytes() const { return std::size_t(channels) * kBytesPerSample; }
    std::uint64_t bytesPerSecond() const { return std::uint64_t(rate) * frameBytes(); }
};

} // namespace media

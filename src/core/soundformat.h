#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// What one sample of the sound is. The engine hands the sound on in the kind its decoder
// gives where it is one of these, so that nothing converts it on the way: a decoder of floats
// (Vorbis, AAC) gives floats to the sound server, which takes them as they come, and one of
// 16 bits (a WAV, most FLAC, mpg123's MP3) keeps its 16 bits. Nothing dithers a float down to
// 16 bits only to have the server convert it back.
enum class SampleKind : std::uint8_t {
    S16LE = 0, // signed 16-bit little-endian
    F32LE = 1, // 32-bit float little-endian, full scale at -1 and 1
};

// Nothing (0) for a kind that is none of these: what the engine says is not believed until the
// player's border has checked it.
constexpr std::size_t bytesPerSample(SampleKind kind)
{
    switch (kind) {
    case SampleKind::S16LE:
        return 2;
    case SampleKind::F32LE:
        return 4;
    }
    return 0;
}
constexpr bool isSampleKind(SampleKind kind)
{
    return bytesPerSample(kind) != 0;
}
// Every kind's sample is a whole number of these: a frame of any kind is too.
inline constexpr std::size_t kLeastSampleBytes = 2;

// How a device's sound leaves the engine, crosses the sound ring and reaches the sound
// server: interleaved samples of one kind, `channels` to a frame, `rate` frames a second. The
// engine settles it at the open; the player's border holds what the engine says of it to
// what the player plays, and the ring and the stream at the server follow it. Header-only and
// Qt-free: the ring and the sound output, which link no Qt, and the engine share it with the
// player.
struct SoundFormat {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0; // 0: no sound
    SampleKind kind = SampleKind::S16LE;

    bool operator==(const SoundFormat &) const = default;
    bool hasSound() const { return channels != 0; }
    std::size_t frameBytes() const { return std::size_t(channels) * bytesPerSample(kind); }
    std::uint64_t bytesPerSecond() const { return std::uint64_t(rate) * frameBytes(); }
};

} // namespace media

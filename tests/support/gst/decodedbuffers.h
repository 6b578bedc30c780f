#pragma once

#include <cstdint>

// A look into the engine for the tests: how much it decodes.
namespace media::gst {

// From the first call on, counts every buffer of decoded pictures and of decoded sound
// that any pipeline in this process passes from one element to the next. Counting costs
// a little on every buffer, so the player itself never starts it.
void startCountingDecodedBuffers();
std::int64_t decodedPictureBuffers();
std::int64_t decodedSoundBuffers();

} // namespace media::gst

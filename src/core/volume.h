#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

// A volume as the player takes it from anyone (the keys, the desktop's media controls, the
// sound server): 0 to 1, 1 being the mixer's 100 %, anything beyond brought back to it.
// Nothing for a NaN, which no one can mean. Header-only and Qt-free: the sound output,
// which links no Qt, bounds what it sends by it too.
inline std::optional<double> boundedVolume(double volume)
{
    if (std::isnan(volume))
        return std::nullopt;
    return std::clamp(volume, 0.0, 1.0);
}

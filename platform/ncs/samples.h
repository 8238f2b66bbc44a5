#pragma once

#include <cstdint>

namespace ncs {

// A sample value rounded to the nearest byte, limited to 0..255; NaN gives 0.
inline uint8_t toByte(float v) {
    v += 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace ncs

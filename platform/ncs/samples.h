#pragma once

#include <cstddef>
#include <cstdint>

namespace ncs {

// A sample value rounded to the nearest byte, limited to 0..255; NaN gives 0.
// Without branches, so that loops over a line of them vectorise.
inline uint8_t toByte(float v) {
    v += 0.5f;
    v = v > 0.0f ? v : 0.0f;  // NaN too
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

inline void toBytes(const float* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = toByte(in[i]);
}

}  // namespace ncs

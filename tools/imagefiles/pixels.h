// Conversions of one line of samples into the blue-green-red bytes of a bitmap line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagefiles::detail {

// One rule for every format: a sample of 0 to max as 8 bits, rounded (v / 257 for
// 16-bit samples), as libtiff's and the PNM tools' conversions give.
inline uint8_t toEightBits(uint32_t value, uint32_t max) {
    return static_cast<uint8_t>((uint64_t{value} * 255 + max / 2) / max);
}

// Alpha blended over white at the samples' own depth (0 to max), straight on the stored
// values, with no gamma: what flattening over white gives in the common image tools.
// Associated (premultiplied) colours add the white that the coverage leaves;
// unassociated ones are weighed by it first.
inline uint32_t overWhiteAt(uint32_t colour, uint32_t alpha, uint32_t max, bool premultiplied) {
    uint64_t covered = premultiplied ? uint64_t{colour} * max : uint64_t{colour} * alpha;
    uint64_t value = (covered + uint64_t{max - alpha} * max + max / 2) / max;
    return static_cast<uint32_t>(value > max ? max : value);
}

inline uint8_t overWhite(uint32_t colour, uint32_t alpha, bool premultiplied) {
    return static_cast<uint8_t>(overWhiteAt(colour, alpha, 255, premultiplied));
}

// CMYK of printing, 0 no ink; inverted (as Adobe writes JPEG) 255 no ink.
inline void cmykToBgr(const uint8_t* cmyk, uint8_t* bgr, size_t width, bool inverted) {
    for (size_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

// A bitmap line (blue, green, red) as the red-green-blue bytes that files hold.
inline void bgrToRgb(const uint8_t* bgr, uint8_t* rgb, size_t width) {
    for (size_t x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

}  // namespace imagefiles::detail

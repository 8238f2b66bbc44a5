// Larger image files in the layouts a save streams or spools, written with the format
// libraries: every pixel of a fixed pattern is known, so that a round trip can be held
// to it byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace layouts {

// Blue-green-red rows of width x height, top row first: a pattern in which a swapped,
// shifted or flipped row shows.
std::vector<uint8_t> patternBgr(uint32_t width, uint32_t height);

// Binary PPM of the pattern.
std::string patternPpm(uint32_t width, uint32_t height);

enum class Layout {
    ppm,
    png,
    pngInterlaced,  // Adam7: every line visited seven times
    jpeg,
    tiffStrips,
    tiffTiles,      // 64 x 64 tiles, cut by the image's edges
    tiffBottomUp,   // strips stored bottom row first (orientation 4)
};

// Whether this build has the format's library.
bool layoutBuilt(Layout layout);

// Writes the pattern in layout; false when this build lacks the format's library.
bool writePattern(const std::string& path, Layout layout, uint32_t width, uint32_t height);

}  // namespace layouts

// Limits of our own, not of the file format: they keep a mistaken or hostile
// size from driving an allocation or a loop beyond what a user could mean.
#pragma once

#include <cstdint>

namespace ncs {

// Width or height of a file's image.
constexpr uint32_t kMaxImageSide = 65536;
// Width x height of a file's image.
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 30;
// Tile side in a file: the reader holds one decoded tile and a row of them.
constexpr uint32_t kMaxTileSide = 1024;
// Output width or height of a view; a view holds weight tables and lines of this length.
constexpr uint32_t kMaxViewSide = 65536;

}  // namespace ncs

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
// Bytes of decoded tile rows kept for later views of the same file, for all views
// of the process together: three rows of full-size tiles across a 5600-pixel image.
constexpr uint64_t kMaxTileRowCacheBytes = uint64_t{64} << 20;

}  // namespace ncs

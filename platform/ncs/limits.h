// Limits of our own, not of the file format: they keep the memory of a save and
// of a view to what the image or the view needs.
#pragma once

#include <cstdint>

namespace ncs {

// Bytes of one row of tiles at one byte a sample: the tile side shrinks (down to
// the format's 64) until a row of tiles fits, so a save holds two such rows.
constexpr uint64_t kMaxTileRowBytes = uint64_t{96} << 20;
// Bytes a save may need (two rows of tiles, the lines of the read callback and the
// index): beyond any machine this runs on, so a size past it is refused at open
// rather than tried.
constexpr uint64_t kMaxSaveBytes = uint64_t{1} << 40;
// Bytes of decoded tile rows kept for later views of the same file, for all views
// of the process together: three rows of full-size tiles across a 5600-pixel image.
constexpr uint64_t kMaxTileRowCacheBytes = uint64_t{64} << 20;

}  // namespace ncs

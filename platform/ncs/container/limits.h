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
// Decoded bytes of the rows of tiles that a view decodes ahead of its lines: more
// rows than two only while they fit in this. Rows of few tiles need more of them
// in flight to keep every core busy.
constexpr uint64_t kLookAheadBytes = uint64_t{64} << 20;
// A row of tiles of more than kRowPartBytes decoded, and more than a
// kRowShareOfOutput-th of the view's output, is decoded in parts of lines of at most
// that size, so that a wide, low file's load holds a part, not a row as wide as the
// output. Parts decode again the code blocks they share, so other rows stay whole.
constexpr uint64_t kRowPartBytes = uint64_t{64} << 20;
constexpr uint64_t kRowShareOfOutput = 4;
// Rows of tiles a view decodes at once, at most.
constexpr uint64_t kMaxRowsInFlight = 8;
// Bytes of decoded tile rows kept for later views of the same file, for all views
// of the process together: three rows of full-size tiles across a 5600-pixel image.
// A row larger than this, up to kMaxTileRowBytes of samples, is kept alone with its
// codestreams, so that the stripes of a wide file share its one decoded row.
constexpr uint64_t kMaxTileRowCacheBytes = uint64_t{64} << 20;

}  // namespace ncs

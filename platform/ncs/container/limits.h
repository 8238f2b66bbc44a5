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
// Decoded bytes of one row of tiles beyond which a view that does not keep it
// decodes it in parts of lines of at most this size, each tile's codec asked for
// the part alone, when the row is also more than a kRowShareOfOutput-th of the
// view's output (an image of fewer rows of tiles than that): a whole load of a
// wide, low file then holds a part beside the host's output, not a row of tiles as
// wide as the output. Other rows stay whole: a part decodes again the code blocks
// that it shares with the next (high-throughput tiles decode whole for each part),
// which costs the load up to the number of parts in time, and is only worth it
// where the row would be a large share of the load's memory.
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

// Decodes the tiles of one area of a file, at one resolution level, a row of tiles
// at a time, into bytes. Each tile is its own codestream: its bytes are read on the
// calling thread, checked, and decoded on a worker by a codec of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/decoding/resample.h"
#include "platform/ncs/runtime/unfilled_bytes.h"
#include "platform/ncs/runtime/worker_pool.h"

namespace ncs {

// Rectangle at a resolution level, half-open.
struct LevelArea {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;
};

// Decoded rows [y0, y1) of an area at a level: one plane per kept band, each row as
// wide as the area. Every byte is written by the tiles that cover the area. When the
// view's columns were mixed as each tile was decoded (TileRowDecoder::decodeRow),
// the rows are in mixed instead, as floats, each as wide as the view's output.
struct Strip {
    uint32_t y0 = 0;
    uint32_t y1 = 0;
    uint32_t width = 0;
    UnfilledBytes bytes;
    std::vector<float> mixed;

    const float* mixedRow(size_t plane, uint32_t y) const {
        return mixed.data() + (plane * (y1 - y0) + (y - y0)) * size_t{width};
    }

    const uint8_t* row(size_t plane, uint32_t y) const {
        return bytes.data() + (plane * (y1 - y0) + (y - y0)) * size_t{width};
    }
    uint8_t* row(size_t plane, uint32_t y) {
        return bytes.data() + (plane * (y1 - y0) + (y - y0)) * size_t{width};
    }
};

// Samples of a level that reduces `length` file pixels by 2^reduce.
uint32_t levelLength(uint32_t length, uint32_t reduce);

// The codestreams of the tiles of one row of tiles that an area meets, and the part
// of the row's lines that were read for.
struct TileRowBytes {
    uint32_t tileRow = 0;
    uint32_t y0 = 0;  // the area's lines in the row at the level, half-open: all of
    uint32_t y1 = 0;  // them, or a part when the row is decoded in parts
    std::vector<std::vector<uint8_t>> tiles;  // from the area's first tile column on
};

class TileRowDecoder {
   public:
    // Prepares the tiles that meet area (at level reduce). The file, header and
    // index must outlive the decoder.
    void start(File& file, const ContainerHeader& header, const std::vector<IndexEntry>& index,
               uint32_t reduce, const LevelArea& area);
    bool finished() const { return nextTileRow_ >= tileRowEnd_; }
    uint32_t tilesPerRow() const { return tileColEnd_ - tileColBegin_; }
    // The next row of tiles, and the index's entries of its tiles that the area meets:
    // tilesPerRow() of them, in order.
    uint32_t nextTileRow() const { return nextTileRow_; }
    const IndexEntry* nextRowEntries() const {
        return index_->data() + uint64_t{nextTileRow_} * tilesAcross(*header_) + tileColBegin_;
    }
    // Rows of tiles decoded at once, which share the cores; 2 unless set.
    void setRowsInFlight(uint32_t rows) { rowsInFlight_ = rows; }
    // True when the area holds every row of the next row of tiles.
    bool coversWholeRow() const;
    // Bytes of the next row of tiles over the area's columns and all of its rows.
    uint64_t wholeRowBytes(size_t bands) const;
    // Bytes of what is left of the next row of tiles over the area's columns and rows.
    uint64_t restOfRowBytes(size_t bands) const;
    // True once a part of the next row has been read, and until its last has.
    bool partWayThroughRow() const { return nextLine_ > 0; }
    // Lines of the next part of a row whose rest is larger than budget bytes: the
    // rest cut into the fewest parts within budget, of even height (one line at
    // least, whatever its bytes).
    uint32_t partLines(size_t bands, uint64_t budget) const;
    // Reads the codestreams of the next row of tiles, or (maxLines > 0) of its next
    // part of at most maxLines lines, and moves on to what follows; with bytesInTasks,
    // leaves row.tiles empty: decodeRow's tasks then read each tile's codestream
    // themselves, so that only the tiles in flight are held.
    NCSError readRow(TileRowBytes& row, bool bytesInTasks = false, uint32_t maxLines = 0);
    // Decodes a row read by readRow over the area's columns, and over the lines it was
    // read for or (wholeHeight) all rows of the tiles, keeping a plane for each of
    // bands in that order. A part of a row decodes only the code blocks its lines
    // need, each tile's codec asked for that part alone. With columns, each tile's
    // columns are mixed by those taps as soon as it is decoded, so that the row is
    // held at the output's width, not the level's: a narrow view of a wide file holds
    // its tiles in flight, never a row of them. The tasks go to group; row, bands,
    // columns and strip must outlive them.
    void decodeRow(WorkerPool& pool, TaskGroup& group, const TileRowBytes& row,
                   const std::vector<uint32_t>& bands, bool wholeHeight, Strip& strip,
                   const AxisTaps* columns = nullptr) const;

   private:
    LevelArea rowArea(uint32_t tileRow, bool wholeHeight) const;
    LevelArea restOfRow() const;

    File* file_ = nullptr;
    const ContainerHeader* header_ = nullptr;
    const std::vector<IndexEntry>* index_ = nullptr;
    uint32_t reduce_ = 0;
    LevelArea area_;
    uint32_t tileColBegin_ = 0;
    uint32_t tileColEnd_ = 0;
    uint32_t nextTileRow_ = 0;
    uint32_t nextLine_ = 0;  // where the next part of a row begins; 0 at a row's start
    uint32_t tileRowEnd_ = 0;
    uint32_t rowsInFlight_ = 2;
};

}  // namespace ncs

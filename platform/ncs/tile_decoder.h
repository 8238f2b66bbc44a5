// Decodes the tiles of one area of a codestream, at one resolution level, a row
// of tiles at a time, into bytes. The tiles of a row are decoded side by side,
// each by a codec of its own that sees only the main header and that tile.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/codestream_index.h"
#include "platform/ncs/container.h"
#include "platform/ncs/file_io.h"

namespace ncs {

// Rectangle at a resolution level, half-open.
struct LevelArea {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;
};

// Decoded rows [y0, y1) of an area at a level: one plane per kept band, each row as
// wide as the area.
struct Strip {
    uint32_t y0 = 0;
    uint32_t y1 = 0;
    uint32_t width = 0;
    std::vector<uint8_t> bytes;

    const uint8_t* row(size_t plane, uint32_t y) const {
        return bytes.data() + (plane * (y1 - y0) + (y - y0)) * size_t{width};
    }
    uint8_t* row(size_t plane, uint32_t y) {
        return bytes.data() + (plane * (y1 - y0) + (y - y0)) * size_t{width};
    }
};

// Samples of a level that reduces `length` file pixels by 2^reduce.
uint32_t levelLength(uint32_t length, uint32_t reduce);

// NCS_SUCCESS when the codestream's main header describes the image, the tiling and
// the wavelet that the container promises.
NCSError checkCodestream(File& file, const ContainerHeader& header, const CodestreamIndex& index);

class TileRowDecoder {
public:
    // Prepares the tiles that meet area (at level reduce). The file, header and
    // index must outlive the decoder.
    void start(File& file, const ContainerHeader& header, const CodestreamIndex& index,
               uint32_t reduce, const LevelArea& area);
    bool finished() const { return nextTileRow_ >= tileRowEnd_; }
    uint32_t nextRow() const { return nextTileRow_; }
    // True when the area holds every row of the next row of tiles.
    bool coversWholeRow() const;
    // Bytes of the next row of tiles over the area's columns and all of its rows.
    uint64_t wholeRowBytes(size_t bands) const;
    // Decodes the next row of tiles over the area's columns, and over its rows or
    // (wholeHeight) all rows of the tiles; keeps a plane for each of bands, in that order.
    NCSError decodeRow(const std::vector<uint32_t>& bands, bool wholeHeight, Strip& strip);
    // Passes over the next row of tiles, found elsewhere.
    void skipRow() { ++nextTileRow_; }

private:
    LevelArea nextRowArea(bool wholeHeight) const;

    File* file_ = nullptr;
    const ContainerHeader* header_ = nullptr;
    const CodestreamIndex* index_ = nullptr;
    uint32_t reduce_ = 0;
    LevelArea area_;
    uint32_t tileColBegin_ = 0;
    uint32_t tileColEnd_ = 0;
    uint32_t nextTileRow_ = 0;
    uint32_t tileRowEnd_ = 0;
};

}  // namespace ncs

// One view of an open file: the rectangle, the output size and the bands asked
// for, produced one blue-green-red line at a time from a band of decoded tile rows.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/limits.h"
#include "platform/ncs/openjpeg/opj_block_cache.h"
#include "platform/ncs/decoding/resample.h"
#include "platform/ncs/decoding/tile_decoder.h"
#include "platform/ncs/decoding/tile_row_cache.h"
#include "platform/ncs/runtime/worker_pool.h"

namespace ncs {

struct ViewRequest {
    std::vector<uint32_t> bands;  // one (grey) or three (red, green, blue) band indices
    uint32_t left = 0;            // file pixels, inclusive corners
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t outWidth = 0;
    uint32_t outHeight = 0;
};

// NCS_SUCCESS when the request fits the file. Output sizes are the caller's: what a
// view allocates follows them, and an allocation that fails is NCS_ERR_NO_MEMORY.
NCSError checkViewRequest(const ContainerHeader& header, const ViewRequest& request);

// The coarsest level (reduce factor) at which the view is still at least the output size.
uint32_t chooseReduce(const ContainerHeader& header, const ViewRequest& request);

// What a view may hold of a row of tiles before it decodes the row in parts
// (limits.h); a test sets less, to see parts of small files.
struct RowBudget {
    uint64_t partBytes = kRowPartBytes;
    uint64_t shareOfOutput = kRowShareOfOutput;
};

class ViewLines {
   public:
    ViewLines() = default;
    ViewLines(const ViewLines&) = delete;
    ViewLines& operator=(const ViewLines&) = delete;

    // The request must have passed checkViewRequest. The file, header and index
    // must outlive the view.
    NCSError start(File& file, const ContainerHeader& header, const std::vector<IndexEntry>& index,
                   const ViewRequest& request, RowBudget budget = {});
    // The next line, 3 bytes a pixel. After a failure every later call fails the same way.
    NCSError next(uint8_t* bgr);

   private:
    NCSError makeLine(uint32_t line, uint8_t* bgr);
    // A row of tiles on its way: found in the cache, or being decoded on the pool.
    struct PendingRow {
        SharedStrip found;                // in the cache
        std::shared_ptr<Strip> decoding;  // or being decoded from bytes
        std::unique_ptr<TileRowBytes> bytes;
        bool keep = false;  // to be kept in the cache under key once decoded
        TileRowKey key;
        std::vector<uint32_t> checksums;  // of the row's tiles, kept with it
        // Declared last: it waits for its tasks before what they use goes.
        std::unique_ptr<TaskGroup> group;
    };
    NCSError decodeThrough(uint32_t rowEnd);
    NCSError nextStrip(SharedStrip& strip);
    NCSError scheduleRow();
    bool foundInCache(PendingRow& row);
    void startDecoding(PendingRow row);
    uint32_t chooseRowsInFlight() const;
    bool decodesInParts(bool keep) const;
    void dropRowsBefore(uint32_t row);
    const Strip* stripOf(uint32_t row) const;
    const uint8_t* levelRow(size_t plane, uint32_t row) const;
    const uint8_t* mixedPlane(size_t plane, uint32_t line);
    const uint8_t* makePlane(size_t plane, uint32_t line);
    template <typename Sample>
    void mixColumns(const Sample* row);
    void scatter(size_t plane, const uint8_t* values, uint8_t* bgr) const;

    std::vector<uint32_t> bands_;
    uint32_t outWidth_ = 0;
    uint32_t outHeight_ = 0;
    uint32_t nextLine_ = 0;
    NCSError failure_ = NCS_SUCCESS;
    AxisTaps columns_;
    AxisTaps rows_;
    const ContainerHeader* header_ = nullptr;
    File* file_ = nullptr;
    TileRowDecoder decoder_;
    TileRowKey key_;  // the view's rows of tiles in the cache, but for the row
    std::deque<SharedStrip> strips_;
    OpjBlockReuse blocks_;  // before the pool and the rows: it outlasts their codecs
    // Before the rows it decodes, so that their groups finish before it stops.
    std::unique_ptr<WorkerPool> pool_;
    std::deque<PendingRow> pending_;  // the row to hand out next and those after it
    uint32_t rowsInFlight_ = 2;
    RowBudget budget_;
    // Columns mixed as each tile is decoded: the level is at least twice as wide as
    // the output (the rows kept the level finer), so a row of tiles at the level
    // would be far larger than the view.
    bool mixEachTile_ = false;
    uint32_t decodedEnd_ = 0;
    std::vector<float> mixed_;    // one row of the area (or of the output, when each
                                  // tile's columns are mixed), mixed down a line's rows
    std::vector<uint8_t> plane_;  // one output line of one plane
};

}  // namespace ncs

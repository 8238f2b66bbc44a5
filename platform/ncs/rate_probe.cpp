/*
 * Estimates the coded bytes per pixel of one tile row at a given step by coding only a centred
 * strip of each tile. Each strip is copied out and coded as a one-tile image in its own pool task;
 * the calling thread helps, then sums the sizes.
 */
#include "platform/ncs/rate_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ncs {
namespace {

// Columns [x0, x0 + width) of every line of row, plane by plane, as strip.
void takeColumns(const ContainerHeader& h, const TileRowPixels& row, uint32_t x0,
                 uint32_t width, TileRowPixels& strip) {
    strip.rowCount = row.rowCount;
    strip.bytes.fit(size_t{row.rowCount} * width * h.bandCount);
    uint8_t* out = strip.bytes.data();
    for (uint32_t b = 0; b < h.bandCount; ++b)
        for (uint32_t y = 0; y < row.rowCount; ++y, out += width)
            std::memcpy(out, row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width + x0,
                        width);
}

}  // namespace

NCSError probeRow(const ContainerHeader& h, const TileRowPixels& row, uint32_t ty, float step,
                  BlockCoder coder, uint32_t part, unsigned threads, WorkerPool& pool,
                  Coding& probe) {
    const uint32_t across = tilesAcross(h);
    std::vector<size_t> bytes(across, 0);
    uint64_t pixels = 0;
    // Declared after bytes: should a submit throw, its destructor waits for the tasks while the
    // slots they write still exist.
    TaskGroup group;
    for (uint32_t tx = 0; tx < across; ++tx) {
        const TileRect tile = tileRect(h, tx, ty);
        // At least one column, at most the tile: tileSide 1024 and part 8 give 128, starting 448
        // columns into a full tile.
        const uint32_t width = std::min(tile.width(), std::max(h.tileSide / part, 1u));
        const uint32_t x0 = tile.x0 + (tile.width() - width) / 2;
        pixels += uint64_t{width} * row.rowCount;
        group.submit(pool, [&, tx, x0, width] {
            ContainerHeader shape = h;
            shape.width = width;
            shape.height = row.rowCount;
            shape.tileCount = 1;
            TileRowPixels strip;
            takeColumns(h, row, x0, width, strip);
            std::vector<uint8_t> coded;
            NCSError status = encodeTileWith(coder, shape, step, strip, 0, 0, threads, coded);
            // Each task writes its own slot, so no lock is needed.
            bytes[tx] = coded.size();
            return status;
        });
    }
    NCSError status = group.wait();
    double sum = 0;
    for (size_t b : bytes) sum += double(b);
    // Filled on failure too, so the status decides whether it counts.
    probe = {step, pixels > 0 ? sum / double(pixels) : 0.0};
    return status;
}

}  // namespace ncs

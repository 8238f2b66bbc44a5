/*
 * Codes a centred strip of each tile in a row as a pool task of its own, then divides the strips'
 * total bytes by their total pixels.
 */
#include "platform/ncs/encoding/rate_probe.h"

#include <algorithm>
#include <vector>

namespace ncs {

NCSError probeRow(const ContainerHeader& h, const TileRowPixels& row, uint32_t ty, float step,
                  BlockCoder coder, uint32_t part, unsigned threads, WorkerPool& pool,
                  Coding& probe) {
    const uint32_t across = tilesAcross(h);
    std::vector<size_t> bytes(across, 0);
    uint64_t pixels = 0;
    TaskGroup group;
    for (uint32_t tx = 0; tx < across; ++tx) {
        const TileRect tile = tileRect(h, tx, ty);
        // With tileSide 1024 and part 8 a strip has 128 columns; an edge tile only 100 wide is
        // taken whole.
        const uint32_t width = std::min(tile.width(), std::max(h.tileSide / part, 1u));
        const uint32_t x0 = tile.x0 + (tile.width() - width) / 2;
        pixels += uint64_t{width} * row.rowCount;
        // tx, x0 and width are copied because the loop moves on before the task runs; each task
        // writes only its own element of bytes, so no lock is needed.
        group.submit(pool, [&, tx, x0, width] {
            ContainerHeader shape = h;
            shape.width = width;
            shape.height = row.rowCount;
            shape.tileCount = 1;
            TileRowPixels strip;
            takeBlock(h, row, 0, row.rowCount, x0, width, strip);
            std::vector<uint8_t> coded;
            NCSError status = encodeTileWith(coder, shape, step, strip, 0, 0, threads, coded);
            bytes[tx] = coded.size();
            return status;
        });
    }
    NCSError status = group.wait();
    double sum = 0;
    for (size_t b : bytes) sum += double(b);
    probe = {step, pixels > 0 ? sum / double(pixels) : 0.0};
    return status;
}

}  // namespace ncs

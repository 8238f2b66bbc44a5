// Encodes one tile of a row of tiles into its own codestream in memory: the codec
// sees that tile alone, as a whole image at the origin.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/encoding/line_gate.h"
#include "platform/ncs/runtime/unfilled_bytes.h"

namespace ncs {

// Bytes of a row of tiles as the compressor collects them: plane b, row y of the
// row of tiles at bytes[(b * rowCount + y) * width]. Every byte is written before
// it is coded: a coder that reads the lines in order may start while they still come
// in (gate), and the others only once they are all in.
struct TileRowPixels {
    uint32_t rowCount = 0;
    UnfilledBytes bytes;
    const LineGate* gate = nullptr;  // null: every line is in

    // Waits until line y of every plane is in: false if it never will be.
    bool lineIn(uint32_t y) const { return gate == nullptr || gate->await(y); }
    bool complete() const { return rowCount == 0 || lineIn(rowCount - 1); }
};

// Lines that stand for a row of tiles, or for one tile: a band of kSampleLines from
// the middle of each kSampleSpan lines (a quarter of them), each band coded as an
// image of its own, so that no edges between bands cost bytes the lines have not.
// Fewer lines than a span have no bands.
constexpr uint32_t kSampleLines = 32;
constexpr uint32_t kSampleSpan = 128;
inline uint32_t sampleBands(uint32_t rowCount) { return rowCount / kSampleSpan; }
// The first line of band k of rowCount lines.
inline uint32_t sampleBandStart(uint32_t rowCount, uint32_t k) {
    const uint32_t span = rowCount / sampleBands(rowCount);
    return k * span + (span - kSampleLines) / 2;
}
// Columns [x0, x0 + width) of lines [from, from + lines) of row, plane by plane, as
// block.
void takeBlock(const ContainerHeader& header, const TileRowPixels& row, uint32_t from,
               uint32_t lines, uint32_t x0, uint32_t width, TileRowPixels& block);
// The band of kSampleLines from line from.
inline void takeSampleBand(const ContainerHeader& header, const TileRowPixels& row,
                           uint32_t from, uint32_t x0, uint32_t width, TileRowPixels& band) {
    takeBlock(header, row, from, kSampleLines, x0, width, band);
}
// The levels of a band coded as an image of its own, at most levels: its coarsest
// more than a line high, as the high-throughput coder needs.
inline uint8_t sampleBandLevels(uint8_t levels) {
    while ((1u << levels) * 2 > kSampleLines) --levels;
    return levels;
}

// Classic block coding, every coding pass kept. A lossy file's tile (irreversible 9/7)
// is quantised at step, the base step as a fraction of the samples' range that the
// file is steered by; a lossless file's (reversible 5/3) is exact and step unused.
// threads are the codec's own, for its code blocks.
NCSError encodeTile(const ContainerHeader& header, float step, const TileRowPixels& row,
                    uint32_t tx, uint32_t ty, unsigned threads, std::vector<uint8_t>& codestream);

// Replaces a lossy tile's codestream with the tile coded losslessly (classic 5/3 at
// the file's precision, bit-exact) where that is no larger; losslessBytes, if given,
// receives the lossless coding's size, kept or not.
NCSError keepClassicLosslessIfSmaller(const ContainerHeader& header, const TileRowPixels& row,
                                      uint32_t tx, uint32_t ty, unsigned threads,
                                      std::vector<uint8_t>& codestream,
                                      size_t* losslessBytes = nullptr);

}  // namespace ncs

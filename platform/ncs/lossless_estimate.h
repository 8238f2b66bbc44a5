// What a tile's lossless coding would take, told from a quarter of its lines, so that
// a lossy tile clearly smaller than that is kept without coding the whole tile
// losslessly.
#pragma once

#include <cstdint>

#include "codec/ncs.h"
#include "platform/ncs/container.h"
#include "platform/ncs/tile_encoder.h"

namespace ncs {

// Lines of a tile that stand for it: a band of kEstimateLines from the middle of each
// kEstimateSpan lines, each band coded losslessly as a tile of its own (no edges
// between bands, which cost bytes the tile has not). Tiles lower than a span are not
// estimated.
constexpr uint32_t kEstimateLines = 32;
constexpr uint32_t kEstimateSpan = 128;

bool canEstimateLossless(const ContainerHeader& header, uint32_t tx, uint32_t ty);

// The bytes of the tile's lossless coding (high-throughput, or classic 5/3), told from
// its bands' codings, less what a band of the tile's mean takes (headers and mean, which
// the tile has once), scaled to the tile's lines. Where the bands are busier than the
// tile as a whole (the sum of the differences between neighbouring samples, a line's
// cost in a lossless coding, is larger there), the estimate is scaled down by as much,
// so that a tile whose bands miss its flat parts is not thought larger than it is.
NCSError estimateLosslessBytes(const ContainerHeader& header, bool highThroughput,
                               const TileRowPixels& row, uint32_t tx, uint32_t ty,
                               unsigned threads, double& bytes);

}  // namespace ncs

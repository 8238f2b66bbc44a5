// What a tile's lossless coding would take, told from a quarter of its lines, so that
// a lossy tile clearly smaller than that is kept without coding the whole tile
// losslessly.
#pragma once

#include <cstddef>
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

// One grey level of 8-bit samples, as a step.
constexpr float kGreyLevelStep = 1.0f / 256;
// A lossy tile taking more than this share of its samples' bytes may be larger than
// its lossless coding.
constexpr double kLossyShareBound = 1.0 / 3;

// A quick floor under the tile's lossless coding (classic 5/3), for telling without
// coding anything that a lossy tile is clearly the smaller: each sample's distance from
// what its left, upper and upper-left neighbours predict (the median edge predictor),
// as log2(1 + |distance|) bits, summed over a quarter of the tile's lines, scaled to the
// tile and down by kFloorShare. Stops as soon as the floor passes enough bytes, with a
// floor above enough but not the whole one.
// That coding measured at least 1.32 times the cost summed (Dune's busiest tile),
// so the floor is this share of it, at most 0.86 of any tile's lossless coding seen.
constexpr double kFloorShare = 0.65;
double losslessFloorBytes(const ContainerHeader& header, const TileRowPixels& row, uint32_t tx,
                          uint32_t ty, double enough);

// Whether a lossy tile coded at step into lossyBytes may be undercut by its lossless
// coding: at steps of about a grey level or finer, where the tile holds more than
// kLossyShareBound of its samples' bytes, or where it is no smaller than the floor
// under its lossless coding. floor receives that floor, whole where the answer is yes.
bool losslessMayBeSmaller(const ContainerHeader& header, const TileRowPixels& row, uint32_t tx,
                          uint32_t ty, float step, size_t lossyBytes, double& floor);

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

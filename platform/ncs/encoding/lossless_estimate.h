// What a tile's lossless coding would take, told from a quarter of its lines, so that
// a lossy tile clearly smaller than that is kept without coding the whole tile
// losslessly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/encoding/tile_encoder.h"

namespace ncs {

// One grey level of 8-bit samples, as a step.
constexpr float kGreyLevelStep = 1.0f / 256;
// A lossy tile taking more than this share of its samples' bytes may be larger than
// its lossless coding.
constexpr double kLossyShareBound = 1.0 / 3;

// A quick look at a tile's lossless coding (classic 5/3), for telling without coding
// anything that a lossy tile is clearly the smaller: each sample's distance from what
// its left, upper and upper-left neighbours predict (the median edge predictor), its
// cost summed over a quarter of the tile's lines and scaled to the tile. The cost of a
// distance of 1 tells smooth tiles from busy ones: at half a bit it gives the floor,
// under what any lossless coder spends on such residuals (a distance's bit length and
// sign bound it from above; no coder spends much below its entropy, and half a bit for
// the commonest distance leaves room for what context modelling saves), kFloorShare of
// the sum; at 2 bits (a bit and a sign) it gives predicted, which a busy tile's
// high-throughput lossless coding follows, and a smooth tile's, whose structure the
// distances miss, exceeds many times.
struct LosslessFloor {
    double bytes = 0;
    double predicted = 0;
};
constexpr double kFloorShare = 1.1;

// Stops as soon as the floor passes enough bytes, with a floor above enough but not
// the whole one.
LosslessFloor losslessFloor(const ContainerHeader& header, const TileRowPixels& row,
                            uint32_t tx, uint32_t ty, double enough);

// Whether a lossy tile coded at step into lossyBytes may be undercut by its lossless
// coding: at steps of about a grey level or finer, where the tile holds more than
// kLossyShareBound of its samples' bytes, or where it is no smaller than the floor
// under its lossless coding. floor receives that look, whole where the answer is yes.
bool losslessMayBeSmaller(const ContainerHeader& header, const TileRowPixels& row, uint32_t tx,
                          uint32_t ty, float step, size_t lossyBytes, LosslessFloor& floor);

// Tiles with sample bands (tile_encoder.h), each coded losslessly for the estimate.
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

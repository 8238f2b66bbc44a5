#include "platform/ncs/encoding/lossless_screen.h"

#include "platform/ncs/encoding/ht_encoder.h"

namespace ncs {
namespace {

// Small codestreams are mostly headers, which high-throughput coding has more of.
constexpr size_t kHeadersOnly = 4096;

// Whether to estimate a tile's lossless coding from its bands before coding it
// whole. A lossy tile over kEstimatedShare of its samples' bytes lies near what
// lossless coding of natural content takes (two to five bits a sample), where an
// estimate off by its margin cannot rule lossless coding out: that one is coded whole
// at once.
constexpr double kEstimatedShare = 1.0 / 6;

bool worthEstimating(const ContainerHeader& h, uint32_t tx, uint32_t ty,
                     size_t lossyBytes, double raw) {
    return lossyBytes > kHeadersOnly && double(lossyBytes) <= kEstimatedShare * raw &&
           canEstimateLossless(h, tx, ty);
}

}  // namespace

NCSError keepLosslessIfSmaller(const ContainerHeader& h, bool highThroughput,
                               const TileRowPixels& pixels, uint32_t tx, uint32_t ty,
                               float step, unsigned threads, LosslessScreen& screen,
                               std::vector<uint8_t>& tile) {
    LosslessFloor floor;
    if (!losslessMayBeSmaller(h, pixels, tx, ty, step, tile.size(), floor))
        return NCS_SUCCESS;
    const double lossy = double(tile.size());
    const double raw = double(rawTileBytes(h, tileRect(h, tx, ty)));
    bool smooth = false;
    if (worthEstimating(h, tx, ty, tile.size(), raw)) {
        double estimate = 0;
        NCSError status =
            estimateLosslessBytes(h, highThroughput, pixels, tx, ty, threads, estimate);
        if (status != NCS_SUCCESS) return status;
        if (!screen.losslessMayWin(lossy, estimate, floor, raw, highThroughput))
            return NCS_SUCCESS;
        smooth = LosslessScreen::tooSmooth(estimate, floor, raw);
    }
#ifdef NCS_HAVE_HT
    if (highThroughput && !smooth) {
        std::vector<uint8_t> quick;
        NCSError status = encodeTileHt(h, pixels, tx, ty, 0.0f, quick);
        if (status != NCS_SUCCESS) return status;
        const double ht = double(quick.size());
        if (tile.size() > kHeadersOnly && !screen.classicMayWin(lossy, ht, floor, raw))
            return NCS_SUCCESS;
        size_t classic = 0;
        status = keepClassicLosslessIfSmaller(h, pixels, tx, ty, threads, tile, &classic);
        if (status == NCS_SUCCESS) screen.measured(double(classic), ht);
        return status;
    }
#else
    (void)smooth;
#endif
    return keepClassicLosslessIfSmaller(h, pixels, tx, ty, threads, tile);
}

}  // namespace ncs

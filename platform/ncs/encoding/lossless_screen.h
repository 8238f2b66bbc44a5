// The lossless floor of a lossy save: a tile whose lossless coding is no larger than
// its lossy one is stored lossless, and a cheap screen tells which tiles may be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/encoding/lossless_estimate.h"
#include "platform/ncs/encoding/tile_encoder.h"

namespace ncs {

// Whether lossless coding may undercut a lossy tile, told cheaply. On a busy tile,
// classic lossless coding saves a bounded part of a quick high-throughput one; on a
// smooth one only classic coding tells. The bound follows what the rows written before
// have shown, fixed while a row is coded so that no tile's choice hangs on the workers'
// order.
struct ScreenHistory {
    double least = 0;  // the least classic lossless coding against a quick one
    unsigned seen = 0;
};

class LosslessScreen {
   public:
    explicit LosslessScreen(ScreenHistory before) : before_(before) {}

    // Whether high-throughput lossless coding of htLossless bytes, coded or estimated,
    // is too far from the classic one to stand for it.
    static bool tooSmooth(double htLossless, const LosslessFloor& floor, double raw) {
        return htLossless < kSmoothShare * raw || htLossless > kHtOverPredicted * floor.predicted;
    }
    // After a quick high-throughput lossless coding of the tile into htLossless bytes.
    bool classicMayWin(double lossy, double htLossless, const LosslessFloor& floor,
                       double raw) const {
        return tooSmooth(htLossless, floor, raw) || lossy >= bound() * htLossless;
    }
    // Before any lossless coding of the whole tile: against an estimate from its bands
    // of its lossless coding, high-throughput or (on the classic path) classic.
    bool losslessMayWin(double lossy, double estimate, const LosslessFloor& floor,
                        double raw, bool highThroughput) const {
        if (!highThroughput)
            return estimate < kClassicSmoothShare * raw || lossy >= estimate / kClassicEstimateOver;
        return tooSmooth(estimate, floor, raw) || lossy >= bound() * estimate / kHtEstimateOver;
    }
    // A tile of the row coded both ways: for the rows after it.
    void measured(double classic, double htLossless) {
        const double ratio = classic / htLossless;
        std::lock_guard<std::mutex> lock(mutex_);
        if (mine_.seen == 0 || ratio < mine_.least) mine_.least = ratio;
        ++mine_.seen;
    }
    // What the rows before and this one have shown.
    ScreenHistory history() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mine_.seen == 0) return before_;
        if (before_.seen == 0) return mine_;
        return {std::min(before_.least, mine_.least), before_.seen + mine_.seen};
    }

   private:
    double bound() const {
        return before_.seen == 0 ? kFloor : std::max(kFloor, before_.least - kMargin);
    }
    // What classic lossless coding of a busy tile may take at least, against its
    // quick high-throughput one: a fifth less, the most its modelling saves there.
    static constexpr double kFloor = 0.8;
    // Room for tiles not yet seen under the least a file's tiles have shown.
    static constexpr double kMargin = 0.03;
    // Busy enough for the quick coding to stand for classic: it takes this share of
    // the samples' bytes or more (below it, headers and runs decide, which the coders
    // cost apart), and no more than this many times what its prediction distances
    // predict (beyond it the tile has structure that classic modelling finds).
    static constexpr double kSmoothShare = 0.15;
    static constexpr double kHtOverPredicted = 2.1;
    // How far above the tile's own lossless coding an estimate from a quarter of its
    // lines may lie: each band adds edges and headers of its own, the more the smoother
    // the tile, and classic coding's headers and passes weigh more in a small coding.
    static constexpr double kHtEstimateOver = 1.25;
    static constexpr double kClassicEstimateOver = 1.6;
    // Below a tenth of the samples' bytes a lossless coding is mostly headers, which a
    // classic estimate from bands counts many times over: it rules nothing out there.
    static constexpr double kClassicSmoothShare = 0.1;
    const ScreenHistory before_;
    mutable std::mutex mutex_;
    ScreenHistory mine_;
};

// Where a lossy tile's lossless coding may be no larger, the smaller of the two. A
// tile under the floor of its lossless coding, or whose estimate leaves lossless
// coding no chance, is kept as it is; one too smooth for high-throughput coding to
// tell is coded classically at once.
NCSError keepLosslessIfSmaller(const ContainerHeader& h, bool highThroughput,
                               const TileRowPixels& pixels, uint32_t tx, uint32_t ty,
                               float step, unsigned threads, LosslessScreen& screen,
                               std::vector<uint8_t>& tile);

}  // namespace ncs

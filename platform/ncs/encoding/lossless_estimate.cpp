#include "platform/ncs/encoding/lossless_estimate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#ifdef NCS_HAVE_HT
#include "platform/ncs/encoding/ht_encoder.h"
#endif

namespace ncs {
namespace {

// A band as an image of its own: the tile's width, reversible, with the levels a
// band can take.
ContainerHeader bandShape(const ContainerHeader& h, uint32_t width) {
    ContainerHeader shape = h;
    shape.width = width;
    shape.height = kSampleLines;
    shape.transform = Transform::Reversible53;
    shape.levels = sampleBandLevels(h.levels);
    return shape;
}

// What each line of a tile costs a lossless coding, roughly: the differences of its
// samples from their left and upper neighbours, summed over the planes. And each
// plane's sum, for the tile's mean.
struct TileSums {
    std::vector<uint64_t> lineActivity;
    uint64_t activity = 0;
    uint64_t planes[3] = {0, 0, 0};
};

TileSums sumTile(const ContainerHeader& h, const TileRowPixels& row, const TileRect& t) {
    TileSums sums;
    sums.lineActivity.assign(t.height(), 0);
    for (uint32_t y = 0; y < t.height(); ++y)
        for (uint32_t b = 0; b < h.bandCount; ++b) {
            const uint8_t* line =
                row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width + t.x0;
            const uint8_t* above = y > 0 ? line - h.width : line;
            uint32_t activity = 0, sum = line[0];
            for (uint32_t x = 1; x < t.width(); ++x) {
                activity += uint32_t(std::abs(int(line[x]) - int(line[x - 1]))) +
                            uint32_t(std::abs(int(line[x]) - int(above[x])));
                sum += line[x];
            }
            sums.lineActivity[y] += activity;
            sums.activity += activity;
            sums.planes[b] += sum;
        }
    return sums;
}

NCSError codeBand(const ContainerHeader& shape, bool highThroughput, const TileRowPixels& band,
                  unsigned threads, std::vector<uint8_t>& coded) {
#ifdef NCS_HAVE_HT
    if (highThroughput) return encodeTileHt(shape, band, 0, 0, 0.0f, coded);
#else
    (void)highThroughput;
#endif
    return encodeTile(shape, 0.0f, band, 0, 0, threads, coded);
}

// What a band costs whatever it holds: its headers and its mean, told by a band of
// the tile's mean.
NCSError codeFlatBand(const ContainerHeader& h, const ContainerHeader& shape,
                      bool highThroughput, const TileRect& t, const TileSums& tile,
                      unsigned threads, double& bytes) {
    TileRowPixels flat;
    flat.rowCount = kSampleLines;
    flat.bytes.fit(size_t{kSampleLines} * t.width() * h.bandCount);
    const size_t plane = size_t{kSampleLines} * t.width();
    const double samples = double(t.width()) * t.height();
    for (uint32_t b = 0; b < h.bandCount; ++b)
        std::memset(flat.bytes.data() + b * plane, int(double(tile.planes[b]) / samples + 0.5),
                    plane);
    std::vector<uint8_t> coded;
    NCSError status = codeBand(shape, highThroughput, flat, threads, coded);
    bytes = double(coded.size());
    return status;
}

// A line's cost under the median edge predictor, in half bits, two ways: each sample's
// distance d from its prediction as its bit length and a sign where it is not 0 (the
// way a busy tile's lossless coding follows closest), into busy; and the same with a
// distance of 1 at half a bit, which a smooth tile's lossless coding (shading rounded
// to whole levels) takes little more than, into smooth. All in 8-bit lanes, so that
// the loop vectorises: the prediction between the neighbours' low and high, a + b - c,
// lies between them too, so it wraps back to the right value. On the tile's top line
// above is the line itself, which predicts every sample exactly.
void lineCost(const uint8_t* line, const uint8_t* above, uint32_t width, uint64_t& busy,
              uint64_t& smooth) {
    // Samples off their prediction, those off by more than 1, and the bits their
    // distances take beyond 2.
    uint32_t off = 0, offMore = 0, longer = 0;
    for (uint32_t x = 1; x < width; ++x) {
        const uint8_t a = line[x - 1], b = above[x], c = above[x - 1], s = line[x];
        const uint8_t high = a > b ? a : b, low = a > b ? b : a;
        const uint8_t between = uint8_t(a + b - c);
        const uint8_t predicted = c >= high ? low : c <= low ? high : between;
        const uint8_t d = s > predicted ? uint8_t(s - predicted) : uint8_t(predicted - s);
        off += d > 0;
        offMore += d > 1;
        longer += uint32_t(d > 3) + (d > 7) + (d > 15) + (d > 31) + (d > 63) + (d > 127);
    }
    busy += 4u * off + 2u * offMore + 2u * longer;
    smooth += off + 5u * offMore + 2u * longer;
}

// The floor's lines: every kFloorStride-th, in phases that spread the first ones
// over the tile, so that a floor that passes what it must soon stops.
constexpr uint32_t kFloorStride = 32;
constexpr uint32_t kFloorPhases[] = {0, 16, 8, 24, 4, 20, 12, 28};

}  // namespace

LosslessFloor losslessFloor(const ContainerHeader& h, const TileRowPixels& row, uint32_t tx,
                            uint32_t ty, double enough) {
    const TileRect t = tileRect(h, tx, ty);
    uint32_t sampled = 0;
    for (uint32_t phase : kFloorPhases)
        if (phase < t.height()) sampled += (t.height() - phase + kFloorStride - 1) / kFloorStride;
    // Bytes of the tile for each half bit of a sampled line.
    const double scale = double(t.height()) / sampled / 16.0;
    uint64_t busy = 0, smooth = 0;
    LosslessFloor floor;
    for (uint32_t phase : kFloorPhases)
        for (uint32_t y = phase; y < t.height(); y += kFloorStride) {
            for (uint32_t b = 0; b < h.bandCount; ++b) {
                const uint8_t* line =
                    row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width + t.x0;
                lineCost(line, y > 0 ? line - h.width : line, t.width(), busy, smooth);
            }
            floor.bytes = kFloorShare * double(smooth) * scale;
            floor.predicted = double(busy) * scale;
            if (floor.bytes > enough) return floor;
        }
    return floor;
}

bool losslessMayBeSmaller(const ContainerHeader& h, const TileRowPixels& row, uint32_t tx,
                          uint32_t ty, float step, size_t lossyBytes, LosslessFloor& floor) {
    const double raw = double(rawTileBytes(h, tileRect(h, tx, ty)));
    const double lossy = double(lossyBytes);
    const bool anyway = step <= kGreyLevelStep || lossy > kLossyShareBound * raw;
    floor = losslessFloor(h, row, tx, ty, anyway ? std::numeric_limits<double>::infinity() : lossy);
    return anyway || lossy >= floor.bytes;
}

bool canEstimateLossless(const ContainerHeader& h, uint32_t tx, uint32_t ty) {
    return sampleBands(tileRect(h, tx, ty).height()) > 0;
}

NCSError estimateLosslessBytes(const ContainerHeader& h, bool highThroughput,
                               const TileRowPixels& row, uint32_t tx, uint32_t ty,
                               unsigned threads, double& bytes) {
    const TileRect t = tileRect(h, tx, ty);
    const ContainerHeader shape = bandShape(h, t.width());
    const uint32_t bands = sampleBands(t.height());
    const TileSums tile = sumTile(h, row, t);
    double fixed = 0;
    NCSError status = codeFlatBand(h, shape, highThroughput, t, tile, threads, fixed);
    TileRowPixels band;
    std::vector<uint8_t> coded;
    double content = 0;
    uint64_t sampledActivity = 0;
    for (uint32_t k = 0; status == NCS_SUCCESS && k < bands; ++k) {
        const uint32_t from = sampleBandStart(t.height(), k);
        takeSampleBand(h, row, from, t.x0, t.width(), band);
        status = codeBand(shape, highThroughput, band, threads, coded);
        content += std::max(0.0, double(coded.size()) - fixed);
        for (uint32_t y = from; y < from + kSampleLines; ++y)
            sampledActivity += tile.lineActivity[y];
    }
    if (status != NCS_SUCCESS) return status;
    const double lines = double(bands) * kSampleLines;
    // How much busier a sampled line is than the tile's average line.
    const double busier = tile.activity == 0 ? 1.0
                                             : (double(sampledActivity) / lines) /
                                                   (double(tile.activity) / t.height());
    bytes = content * (double(t.height()) / lines) / std::max(1.0, busier);
    return NCS_SUCCESS;
}

}  // namespace ncs

/*
 * Sums squared differences between decoded and wanted RGB lines and prints them as PSNR. addLine
 * feeds the image total, the line's band and, near tile edges, a seam sum. print divides by full
 * sample counts, so each line must be added once before it, in any order.
 */
#include "sample_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {
namespace {

// Zero error reads as 99 dB, avoiding a division by zero.
double db(double meanSquare) {
    return meanSquare > 0 ? 10 * std::log10(255.0 * 255.0 / meanSquare) : 99.0;
}

}  // namespace

// Band count rounds up: 2500 lines make three bands, the last of 452.
SampleErrors::SampleErrors(uint32_t width, uint32_t height, uint32_t side)
    : width_(width),
      height_(height),
      side_(side),
      bandSquares_((uint64_t{height} + kBandLines - 1) / kBandLines, 0.0) {}

void SampleErrors::addLine(uint32_t y, const uint8_t* decoded, const uint8_t* wanted) {
    const bool seamRow = nearSeam(y, height_);
    double line = 0;
    for (uint32_t x = 0; x < width_; ++x) {
        const bool seam = seamRow || nearSeam(x, width_);
        double pixel = 0;
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(decoded[3 * x + c]) - wanted[3 * x + c];
            pixel += d * d;
        }
        line += pixel;
        if (seam) seamSquares_ += pixel;
        seamSamples_ += seam ? 3 : 0;
    }
    squares_ += line;
    bandSquares_[y / kBandLines] += line;
}

void SampleErrors::print() const {
    const double samples = 3.0 * width_ * height_;
    std::printf("psnr: %.2f dB\n", db(squares_ / samples));
    // Needs samples on both sides, or one mean would divide by zero.
    if (seamSamples_ > 0 && double(seamSamples_) < samples)
        std::printf("seam psnr: %.2f dB\ninterior psnr: %.2f dB\n",
                    db(seamSquares_ / double(seamSamples_)),
                    db((squares_ - seamSquares_) / (samples - double(seamSamples_))));
    std::printf("band psnr:");
    for (size_t b = 0; b < bandSquares_.size(); ++b) {
        const uint32_t lines = std::min(kBandLines, height_ - uint32_t(b) * kBandLines);
        std::printf(" %.2f", db(bandSquares_[b] / (3.0 * width_ * lines)));
    }
    std::printf("\n");
}

// The image's own borders are no seams: with side 256 and extent 1000, 248 to 263 count, 0 to 7 do
// not.
bool SampleErrors::nearSeam(uint32_t v, uint32_t extent) const {
    if (side_ == 0) return false;
    const uint32_t into = v % side_;
    return (into < kSeamBand && v >= side_) || (side_ - into <= kSeamBand && v + kSeamBand < extent);
}

}  // namespace bench

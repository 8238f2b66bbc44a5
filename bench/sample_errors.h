// Squared errors of decoded RGB samples against the image's: over all of them, apart
// within kSeamBand pixels of an edge between tiles and elsewhere, and for each band
// of kBandLines lines (the rows of the largest tiles), where a rate control's misses
// between rows show.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

class SampleErrors {
   public:
    static constexpr uint32_t kBandLines = 1024;

    // side: of the tiles whose edges are told apart, none when 0.
    SampleErrors(uint32_t width, uint32_t height, uint32_t side);
    void addLine(uint32_t y, const uint8_t* decoded, const uint8_t* wanted);
    // "psnr: N dB", the seams' and the rest's when there are tiles, and
    // "band psnr: A B ..." top to bottom.
    void print() const;

   private:
    static constexpr uint32_t kSeamBand = 8;
    bool nearSeam(uint32_t v, uint32_t extent) const;
    const uint32_t width_, height_, side_;
    double squares_ = 0, seamSquares_ = 0;
    uint64_t seamSamples_ = 0;
    std::vector<double> bandSquares_;
};

}  // namespace bench

// One quantisation step for a whole file, steered row of tiles by row of tiles so
// that the tiles' bytes add up to the file's share of the target.
//
// Bytes go as a power of the step (bytes ~ step^-slope) closely enough over the
// range one row to the next spans: the first row is coded at a guess and again at
// the step the guess's bytes point to, which measures the slope, and again (four
// times more at most, between the codings on either side once there are some) only
// while the last is further off than the rows after it can take up (6% for each
// part of the image they hold: 4% for the first of two like rows). Each following row is coded
// once, at the step that would have given the row before it the share the next row
// has of what is left. The last row is coded again, five times at most,
// when the file would land more than ±0.8% off its target (a short last row then
// aims at ±0.6%, so that its step stays near the others').
#pragma once

#include <cstdint>

namespace ncs {

// The steps the steering chooses from, as a fraction of the samples' range: below
// the finest, a step changes nothing an 8-bit sample holds; above the coarsest, a
// tile is a blur of its mean.
constexpr float kFinestStep = 1.0f / 4096;
constexpr float kCoarsestStep = 0.25f;

class StepSteering {
   public:
    // targetBytes: what the tiles may take together (a byte at least, for an image
    // whose headers alone exceed its share); pixels: the image's.
    StepSteering(double targetBytes, uint64_t pixels, float ratio);

    float firstStep() const { return first_; }
    // After a row of rowPixels was coded at step into rowBytes: true, with the step
    // in again, when the row is to be coded again.
    bool again(uint64_t rowPixels, double rowBytes, float step, bool lastRow, float& next);
    // The row's coding is kept: the next row's step.
    float accept(uint64_t rowPixels, double rowBytes, float step);
    // How bytes go with the step, as last measured: bytes ~ step^-slope.
    double slope() const { return slope_; }

   private:
    double shareOf(uint64_t rowPixels) const;
    float stepFor(double bytes, float step, double wanted) const;
    // What a last row of rowPixels coded into rowBytes may leave the file off its target.
    double lastRowMargin(uint64_t rowPixels, double rowBytes) const;

    const double target_;
    const uint64_t pixels_;
    float first_;
    double spent_ = 0;
    uint64_t done_ = 0;
    double slope_ = 1.0;  // as photos measure, until two codings of a row do
    // The row's codings nearest to what it wants, from below and from above.
    struct Coding {
        float step = 0;
        double bytes = 0;
    };
    Coding below_, above_;
    unsigned tries_ = 0;  // of the row being coded
    float lastStep_ = 0;
    double lastBytes_ = 0;
};

}  // namespace ncs

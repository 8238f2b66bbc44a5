// One quantisation step for a whole file, steered row of tiles by row of tiles so
// that the tiles' bytes add up to the file's share of the target.
//
// Bytes go as a power of the step (bytes ~ step^-slope) closely enough over the
// range one row to the next spans: the first row is coded at the step a probe of
// its lines points to (or at a guess from the ratio); a probe at a guess far from
// that step is made again there, and the slope between the two probes points the
// first row to its step and is believed for it (and where the rows after it were
// probed alike, their own probes point the next row to its step). The first row is
// coded again at the step its bytes point to, which measures the slope, and again (four
// times more at most, between the codings on either side once there are some) only
// while the last is further off than the rows after it can take up (20% for each
// part of the image they hold: about 10% for the first of two like rows, where the
// two rows' steps then differ by less than a tenth, which costs no measurable
// quality). Each following row is coded
// once, at the step that would have given the row before it the share the next row
// has of what is left. The last row is coded again, five times at most,
// when the file would land more than ±0.8% off its target (a short last row then
// aims at ±0.6%, so that its step stays near the others'), at first as the slope of
// the row before it and how much busier the last row is than that one at one step
// tell (or, for the row after a first probed twice, its probes). The first of two
// rows whose last is short is steered with that row coded beside it at the same
// step, by what the two take together, at first as the slope between its probes or,
// probed once, from the probe to its first coding tells: the pair is kept once the last row can
// bring the file within its tolerance by moving its step a fifth at most.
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
    // The rows after the first take likeness times the first's bytes a pixel at any
    // one step (as probes of both tell): the first row's share is what it takes at the
    // step the whole file wants, and the next row starts from it so.
    void expectRest(double likeness);
    // A sample of the first row's rowPixels, coded at step, took bytesPerPixel: the
    // first row starts at the step that gives it its share at that rate.
    void probed(double bytesPerPixel, float step, uint64_t rowPixels);
    // Whether the first row is to be probed again, at step: where the first step lies
    // far from the probe's, so that the slope between the two tells it better.
    bool probeAgain(float& step) const;
    // The second probe took bytesPerPixel at step, and sameBands in the lines the
    // first probe coded: the first row starts at the step the slope between the
    // probes (of the same lines) points to, and is believed to follow that slope.
    void probedAgain(double bytesPerPixel, double sameBands, float step);
    // After both probes of the first row, the rows after it, probed alike, took
    // atGuess at the first probe's step, and sameBands in the same lines and atAgain
    // in all at the second's: how like the first they are there, and the next row's
    // step and slope from their own.
    void restProbed(double atGuess, double sameBands, double atAgain);
    // After a row of rowPixels was coded at step into rowBytes: true, with the step
    // in again, when the row is to be coded again.
    bool again(uint64_t rowPixels, double rowBytes, float step, bool lastRow, float& next);
    // Whether a last row of rowPixels is short: it holds too little of the image to take
    // up the first row's miss without moving its step far.
    bool isShort(uint64_t rowPixels) const;
    // The first row and a short last row, both coded at step into firstBytes and
    // lastBytes: true, with the step in next, when both are to be coded again. Once
    // kept, the first row is accepted, and the last steered by again.
    bool againWithShortLast(double firstBytes, double lastBytes, float step, float& next);
    // The row's coding is kept: the next row's step.
    float accept(uint64_t rowPixels, double rowBytes, float step);
    // How bytes go with the step, as last measured or believed: bytes ~ step^-slope.
    double slope() const { return slope_; }

   private:
    double budgetLeft() const;
    double shareOf(uint64_t rowPixels) const;
    float stepFor(double bytes, float step, double wanted) const;
    // The probed first row's share, a pixel.
    double probedShare() const;
    // What a last row of rowPixels coded into rowBytes may leave the file off its target.
    double lastRowMargin(uint64_t rowPixels, double rowBytes) const;
    // Counts a coding of the row, measures the slope from the last two, and keeps it
    // as the nearest below or above what the row wants.
    void measure(double rowBytes, float step, double wanted);
    // The slope believed from a row's first coding until a second measures it: for
    // the first row of a pair, from the probe to the coding; for a later row but a
    // short one, the row before it's, changed as the two rows' bytes a pixel at one
    // step differ.
    void slopeFromProbe(double perPixel, float step);
    void slopeFromRowBefore(double perPixel, float step);
    // The step to code the row at next: between the codings on either side once there
    // are some.
    float nextStep(double rowBytes, float step, double wanted) const;

    const double target_;
    const uint64_t pixels_;
    float first_;
    double spent_ = 0;
    uint64_t done_ = 0;
    double slope_ = 1.1;  // as photos measure, until two codings of a row do
    double rest_ = 1.0;   // the rows after the first against it, as expectRest tells
    // The row's codings nearest to what it wants, from below and from above.
    struct Coding {
        float step = 0;
        double bytes = 0;
    };
    Coding below_, above_;
    // The probe of the first row: its step, and the bytes a pixel it took.
    Coding probe_;
    uint64_t probedPixels_ = 0;
    bool probeSlopeMeasured_ = false;  // by a second probe
    float guessStep_ = 0;               // of the first probe
    // The rows after the first at the second probe's step, and their slope.
    Coding restProbe_;
    double restSlope_ = 0;
    bool restSlopeBelieved_ = false;  // for the row after the first, from its probes
    // The row kept last: its step, its bytes a pixel, and the slope believed for it.
    Coding rowBefore_;
    double rowBeforeSlope_ = 0;
    unsigned tries_ = 0;  // of the row being coded
    float lastStep_ = 0;
    double lastBytes_ = 0;
};

}  // namespace ncs

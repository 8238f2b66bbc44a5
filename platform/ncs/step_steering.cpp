#include "platform/ncs/step_steering.h"

#include <algorithm>
#include <cmath>

namespace ncs {
namespace {

// Where a file starts, or where its first row is probed: photos' files took steps of
// 0.0003 to 0.001 times their factor (0.0004 on three photos of four, 0.001 on one),
// and a guess between keeps the probe near the step it points to.
constexpr double kStepPerRatio = 0.0006;
// The slopes believed from two codings; beyond them the codings met the floor of a
// tile's headers or the ceiling of the finest step.
constexpr double kMinSlope = 0.8;
constexpr double kMaxSlope = 3.0;
// The first row is kept when within this of its share for each part of the image
// the rows after it hold (they take up what it missed); alone, within the file's
// tolerance. The file is kept within this of its target (the target itself is ±1%,
// and lossless tiles only shrink the last row).
constexpr double kFirstRowTolerancePerRest = 0.2;
constexpr double kFileTolerance = 0.008;
constexpr unsigned kMaxTries = 6;
// How the row's bytes a probe tells (its bands' bytes as the compressor's model
// carries them to the row's) go with the step, from the probe at the guess to the
// step of the row's share, until a second probe measures it: as a row's bytes do
// (the photos' rows follow step^-0.8 to step^-1.46, and the steering takes step^-1.1
// for a row until two codings measure it, which of 1.0, 1.1 and 1.25 took the
// fewest codings of four photos at four factors).
constexpr double kProbeSlope = 1.1;
// A first step this far from the probe's is probed again there. The guess lies 1.3
// to 2.6 times from the photos' steps, and the slope from one probe, 0.8 to 1.5
// between the two, left first rows 1.4 to 32% off their share; probed again, the
// first row lands within 2.7% of its share at 13 of 16 photo points (Dune's pair
// within 0.5% at factors 5 to 20), and 3.8 to 8% off at the other three.
constexpr double kProbeAgainBeyond = 1.1;
// How a row's slope goes with how busy it is against the row before it at one step:
// as that likeness to this power. On the photos a flatter row's bytes fall faster as
// the step grows (Wood's last row, two thirds as busy as its first, follows
// step^-1.38 where the first follows step^-1.06; Dune's last, 1.4 times as busy,
// step^-0.87 against step^-0.94); of powers from 0 (the row before's slope) to -1,
// -0.4 and -0.5 took the fewest codings of four photos' last rows at four factors on
// both paths (55 against 60 at 0).
constexpr double kSlopePerLikeness = -0.5;
// Likenesses believed between rows: beyond them a probe met a flat or a noise band.
constexpr double kMinLikeness = 0.2;
constexpr double kMaxLikeness = 5.0;
// A last row holding less than this part of the image is short: made to take up all
// the rows before it missed, its step would move far from theirs (a 26-line row of a
// photo 1.7 times coarser), and its pixels, all near a tile edge, pay for it. It
// lands the file within kShortRowMargin of the target instead.
constexpr double kShortLastRow = 0.125;
constexpr double kShortRowMargin = 0.006;
// How far a short last row's step may move from the first row's to take up the
// first's miss: its pixels, all near a tile edge, pay for it, but a fifth spares
// Dune's first row a third coding on the classic path at every factor, and keeps
// its seam band 0.2 to 0.9 dB above what the short row's own steering left.
constexpr double kShortRowStepMove = 0.2;

float clampStep(double step) {
    return float(std::clamp(step, double(kFinestStep), double(kCoarsestStep)));
}

}  // namespace

StepSteering::StepSteering(double targetBytes, uint64_t pixels, float ratio)
    : target_(std::max(targetBytes, 1.0)), pixels_(pixels), first_(clampStep(kStepPerRatio * ratio)) {}

void StepSteering::expectRest(double likeness) {
    if (std::isfinite(likeness)) rest_ = std::clamp(likeness, kMinLikeness, kMaxLikeness);
}

void StepSteering::probed(double bytesPerPixel, float step, uint64_t rowPixels) {
    const double wanted = shareOf(rowPixels) / double(rowPixels);
    if (bytesPerPixel > 0 && wanted > 0) {
        first_ = clampStep(step * std::pow(bytesPerPixel / wanted, 1.0 / kProbeSlope));
        probe_ = {step, bytesPerPixel};
        probedPixels_ = rowPixels;
        guessStep_ = step;
    }
}

bool StepSteering::probeAgain(float& step) const {
    if (probedPixels_ == 0 || probeSlopeMeasured_) return false;
    const double moved = double(first_) / double(probe_.step);
    if (moved <= kProbeAgainBeyond && moved >= 1.0 / kProbeAgainBeyond) return false;
    step = first_;
    return true;
}

void StepSteering::probedAgain(double bytesPerPixel, double sameBands, float step) {
    const double wanted = probedShare();
    const double measured =
        std::log(probe_.bytes / sameBands) / std::log(double(step) / double(probe_.step));
    if (!(bytesPerPixel > 0) || !(wanted > 0) || !std::isfinite(measured)) return;
    slope_ = std::clamp(measured, kMinSlope, kMaxSlope);
    probeSlopeMeasured_ = true;
    first_ = stepFor(bytesPerPixel, step, wanted);
    probe_ = {step, bytesPerPixel};
}

void StepSteering::restProbed(double atGuess, double sameBands, double atAgain) {
    const double measured =
        std::log(atGuess / sameBands) / std::log(double(probe_.step) / double(guessStep_));
    if (!probeSlopeMeasured_ || !(atAgain > 0) || !std::isfinite(measured)) return;
    expectRest(atAgain / probe_.bytes);
    restProbe_ = {probe_.step, atAgain};
    restSlope_ = std::clamp(measured, kMinSlope, kMaxSlope);
    // The first row's share moves with how like it the rest is.
    first_ = stepFor(probe_.bytes, probe_.step, probedShare());
}

double StepSteering::probedShare() const {
    return shareOf(probedPixels_) / double(probedPixels_);
}

// A file already over its target still gets a little for each row.
double StepSteering::budgetLeft() const { return std::max(target_ - spent_, target_ * 0.001); }

double StepSteering::shareOf(uint64_t rowPixels) const {
    const uint64_t left = pixels_ > done_ ? pixels_ - done_ : rowPixels;
    const double budget = budgetLeft();
    // The first row's pixels against the rest's, each as busy as expected.
    const double rest = done_ == 0 ? rest_ : 1.0;
    const double others = double(std::max(left, rowPixels) - rowPixels) * rest;
    return budget * double(rowPixels) / (double(rowPixels) + others);
}

float StepSteering::stepFor(double bytes, float step, double wanted) const {
    if (bytes <= 0 || wanted <= 0) return step;
    return clampStep(step * std::pow(bytes / wanted, 1.0 / slope_));
}

double StepSteering::lastRowMargin(uint64_t rowPixels, double rowBytes) const {
    if (!isShort(rowPixels)) return 0;
    return std::copysign(kShortRowMargin * target_, spent_ + rowBytes - target_);
}

void StepSteering::measure(double rowBytes, float step, double wanted) {
    ++tries_;
    if (tries_ > 1 && lastStep_ != step && lastBytes_ > 0 && rowBytes > 0) {
        const double measured =
            std::log(rowBytes / lastBytes_) / std::log(double(lastStep_) / double(step));
        if (std::isfinite(measured)) slope_ = std::clamp(measured, kMinSlope, kMaxSlope);
    }
    lastStep_ = step;
    lastBytes_ = rowBytes;
    if (rowBytes < wanted) below_ = {step, rowBytes};
    else above_ = {step, rowBytes};
}

// A coding of nothing, or at the step it is measured from, measures nothing: the
// result is no finite slope, and the slope believed stands.
void StepSteering::slopeFromProbe(double perPixel, float step) {
    const double measured =
        std::log(perPixel / probe_.bytes) / std::log(double(probe_.step) / double(step));
    if (std::isfinite(measured)) slope_ = std::clamp(measured, kMinSlope, kMaxSlope);
}

// The first row has no row before it (a slope of 0), and a row of nothing is no
// measure (no finite slope): neither changes the slope believed.
void StepSteering::slopeFromRowBefore(double perPixel, float step) {
    const double before =
        rowBefore_.bytes * std::pow(double(step) / double(rowBefore_.step), -rowBeforeSlope_);
    const double believed = rowBeforeSlope_ * std::pow(perPixel / before, kSlopePerLikeness);
    if (std::isfinite(believed) && believed > 0)
        slope_ = std::clamp(believed, kMinSlope, kMaxSlope);
}

float StepSteering::nextStep(double rowBytes, float step, double wanted) const {
    float next = stepFor(rowBytes, step, wanted);
    // Codings on both sides of what is wanted: between them, as the two measure.
    if (below_.bytes > 0 && above_.bytes > 0 && below_.step != above_.step) {
        const double slope = std::log(above_.bytes / below_.bytes) /
                             std::log(double(below_.step) / double(above_.step));
        if (std::isfinite(slope) && slope > 0)
            next = clampStep(double(below_.step) *
                             std::pow(below_.bytes / wanted, 1.0 / slope));
    }
    return next;
}

bool StepSteering::again(uint64_t rowPixels, double rowBytes, float step, bool lastRow,
                         float& next) {
    const double share = shareOf(rowPixels);
    // What the row should have taken: its share, or for the last row all that is left
    // (a short last row only what the file's tolerance cannot take up).
    const double wanted =
        lastRow ? std::max(target_ - spent_ + lastRowMargin(rowPixels, rowBytes), 1.0) : share;
    measure(rowBytes, step, wanted);
    // A short row's pixels are all near a tile edge: its bytes go with the step as
    // the rows above measured.
    if (tries_ == 1 && !isShort(rowPixels) && !restSlopeBelieved_)
        slopeFromRowBefore(rowBytes / double(rowPixels), step);
    bool off = false;
    if (lastRow)
        off = std::abs((spent_ + rowBytes) / target_ - 1.0) > kFileTolerance;
    else if (done_ == 0) {
        const double rest = double(pixels_ - std::min(pixels_, rowPixels)) / double(pixels_);
        off = std::abs(rowBytes / share - 1.0) >
              std::max(kFileTolerance, kFirstRowTolerancePerRest * rest);
    }
    if (!off || tries_ >= kMaxTries) return false;
    next = nextStep(rowBytes, step, wanted);
    // A step the steering cannot move (at the finest or coarsest) codes the same.
    return next != step;
}

bool StepSteering::isShort(uint64_t rowPixels) const {
    return double(rowPixels) < kShortLastRow * double(pixels_);
}

bool StepSteering::againWithShortLast(double firstBytes, double lastBytes, float step,
                                      float& next) {
    const double bytes = firstBytes + lastBytes;
    measure(bytes, step, target_);
    // The pair must land near its target by itself: its second coding goes by the
    // slope from the probe to the first row's coding, within 0.09 of what Dune's
    // codings measure at four factors on both paths, where the slope believed
    // before is 0.15 to 0.3 off.
    if (tries_ == 1 && probedPixels_ > 0 && !probeSlopeMeasured_)
        slopeFromProbe(firstBytes / double(probedPixels_), step);
    // What the last row can take up once the pair is kept: the file's margin, and its
    // bytes at a step a fifth away.
    const double give =
        lastBytes * (bytes > target_ ? 1.0 - std::pow(1.0 + kShortRowStepMove, -slope_)
                                     : std::pow(1.0 - kShortRowStepMove, -slope_) - 1.0);
    const double room = std::max(kFileTolerance * target_, kShortRowMargin * target_ + give);
    if (std::abs(bytes - target_) <= room || tries_ >= kMaxTries) return false;
    next = nextStep(bytes, step, target_);
    return next != step;
}

float StepSteering::accept(uint64_t rowPixels, double rowBytes, float step) {
    const double likeness = done_ == 0 ? rest_ : 1.0;
    const bool fromRestProbes = done_ == 0 && restProbe_.bytes > 0;
    rowBefore_ = {step, rowBytes / double(rowPixels)};
    rowBeforeSlope_ = slope_;
    restSlopeBelieved_ = false;
    spent_ += rowBytes;
    done_ += rowPixels;
    tries_ = 0;
    lastStep_ = 0;
    lastBytes_ = 0;
    below_ = above_ = {};
    // The next row, as like this one as told, at the step that gives it its share.
    const double perPixel = likeness * rowBytes / double(rowPixels);
    const uint64_t left = pixels_ > done_ ? pixels_ - done_ : 0;
    if (left == 0) return step;
    if (fromRestProbes) {
        // The rest as its own probes tell, off as much as the first row's probes
        // were off what the row took.
        const double told =
            probe_.bytes * std::pow(double(probe_.step) / double(step), slope_);
        const double off = rowBefore_.bytes / told;
        const double wanted = budgetLeft() / double(left);
        if (std::isfinite(off) && off > 0 && wanted > 0) {
            slope_ = restSlope_;
            restSlopeBelieved_ = true;
            return stepFor(off * restProbe_.bytes, restProbe_.step, wanted);
        }
    }
    return stepFor(perPixel, step, budgetLeft() / double(left));
}

}  // namespace ncs

#include "platform/ncs/rate_control.h"

#include <algorithm>
#include <cmath>

namespace ncs {
namespace {

// The first probe starts near the steps natural images take at a ratio; a probe far
// from where its row lies is made again there.
constexpr double kStartStepPerRatio = 0.0006;
// Bytes fall about as fast as the step grows at the rates lossy files are saved at,
// until two codings of one row's lines measure it.
constexpr double kStartSlope = 1.0;
// Beyond these, two codings met a tile's headers or the finest step, not its detail.
constexpr double kMinSlope = 0.3;
constexpr double kMaxSlope = 5.0;
// A row's miss may move the step of the rows after it this much at most: 6% costs
// them about half a decibel, as PSNR goes with 20 log10 of the step.
constexpr double kRowStepMove = 1.06;
// The last row lands the file within this of its target, inside the 1% a save
// promises.
constexpr double kFileTolerance = 0.008;
// A file already over its target still leaves each row a little.
constexpr double kLeastBudget = 0.001;

float clampStep(double step) {
    if (!std::isfinite(step)) return kCoarsestStep;
    return float(std::clamp(step, double(kFinestStep), double(kCoarsestStep)));
}

double slopeBetween(const Coding& a, const Coding& b) {
    return std::log(a.bytesPerPixel / b.bytesPerPixel) / std::log(double(b.step) / double(a.step));
}

bool isCoding(const Coding& c) { return c.step > 0 && c.bytesPerPixel > 0; }

}  // namespace

RateControl::RateControl(double targetBytes, uint64_t pixels, float ratio, double probeOverRow)
    : target_(std::max(targetBytes, 1.0)),
      pixels_(std::max<uint64_t>(pixels, 1)),
      slope_(kStartSlope),
      planStep_(clampStep(kStartStepPerRatio * ratio)),
      probeLogs_(std::log(probeOverRow > 0 ? probeOverRow : 1.0)) {}

void RateControl::measureSlope(const Coding& a, const Coding& b) {
    const double measured = slopeBetween(a, b);
    if (std::isfinite(measured)) slope_ = std::clamp(measured, kMinSlope, kMaxSlope);
}

double RateControl::bytesPerPixelAt(const Coding& c, double step) const {
    return c.bytesPerPixel * std::pow(step / double(c.step), -slope_);
}

// A probe as the row's coding takes it: the probes' bytes against the rows', as the rows
// probed so far measured, or as expected before any was.
Coding RateControl::calibrated(const Coding& probe) const {
    const double logRatio = probePixels_ > 0 ? probeLogs_ / probePixels_ : probeLogs_;
    return {probe.step, probe.bytesPerPixel / std::exp(logRatio)};
}

// The rows kept, those started, and also, as one, at step.
Coding RateControl::seenAt(double step, const SeenRow& also) const {
    double pixels = 0, bytes = 0;
    const auto add = [&](const SeenRow& r) {
        if (r.pixels == 0 || !isCoding(r.coding)) return;
        pixels += double(r.pixels);
        bytes += double(r.pixels) * bytesPerPixelAt(r.coding, step);
    };
    for (const SeenRow& r : seen_) add(r);
    for (const Flight& f : flights_) add(f.row);
    add(also);
    return {float(step), pixels > 0 ? bytes / pixels : 0.0};
}

double RateControl::budgetLeft() const {
    return std::max(target_ - spent_, kLeastBudget * target_);
}

// The row's bytes at step: between its two codings on either side, as the two measure;
// beyond them, from the nearest, at the slope believed; before any, as believed.
double RateControl::rowBytesAt(const RowPlan& plan, double step) const {
    const double pixels = double(plan.pixels);
    if (plan.codings == 0) return pixels * bytesPerPixelAt(plan.believed, step);
    const Coding* below = nullptr;  // the nearest coding at a finer step
    const Coding* above = nullptr;  // and at a coarser one
    for (unsigned i = 0; i < plan.codings; ++i) {
        const Coding& c = plan.coded[i];
        if (c.step <= step && (!below || c.step > below->step)) below = &c;
        if (c.step >= step && (!above || c.step < above->step)) above = &c;
    }
    const Coding& near = below ? *below : *above;
    if (below && above && below->step != above->step) {
        const double between = slopeBetween(*below, *above);
        if (std::isfinite(between) && between > 0)
            return pixels * near.bytesPerPixel * std::pow(step / double(near.step), -between);
    }
    return pixels * bytesPerPixelAt(near, step);
}

// The one step at which the row and the rest take the budget; both fall as the step
// grows, so halving an interval of log steps finds it.
float RateControl::solveStep(const RowPlan& plan, double budget) const {
    const auto over = [&](double logStep) {
        const double step = std::exp(logStep);
        const double rest =
            plan.restPixels > 0 ? double(plan.restPixels) * bytesPerPixelAt(plan.rest, step) : 0;
        return rowBytesAt(plan, step) + rest > budget;
    };
    double lo = std::log(double(kFinestStep)), hi = std::log(double(kCoarsestStep));
    if (over(hi)) return kCoarsestStep;
    if (!over(lo)) return kFinestStep;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (over(mid) ? lo : hi) = mid;
    }
    return clampStep(std::exp(hi));
}

void RateControl::fill(RowPlan& plan, size_t counted) const {
    double budget = budgetLeft();
    uint64_t taken = done_ + plan.pixels;
    for (size_t i = flights_.size() - std::min(counted, flights_.size()); i < flights_.size(); ++i) {
        budget -= flights_[i].bytes;
        taken += flights_[i].row.pixels;
    }
    budget = std::max(budget, kLeastBudget * target_);
    plan.restPixels = plan.last || taken >= pixels_ ? 0 : pixels_ - taken;
    plan.step = solveStep(plan, budget);
    plan.bytes = rowBytesAt(plan, plan.step);
    plan.restBytes =
        plan.restPixels > 0 ? double(plan.restPixels) * bytesPerPixelAt(plan.rest, plan.step) : 0;
}

RowPlan RateControl::plan(uint64_t pixels, bool last, const Coding& probe, const Coding& rest) const {
    RowPlan plan;
    plan.pixels = pixels;
    plan.last = last;
    plan.probe = probe;
    if (isCoding(probe)) {
        plan.believed = calibrated(probe);
    } else if (!seen_.empty() || !flights_.empty()) {
        plan.believed = seenAt(planStep_, {});
    } else {
        // Nothing tells: the row takes its share at the step planned.
        plan.believed = {planStep_, budgetLeft() / double(pixels_)};
    }
    plan.rest = isCoding(rest) ? calibrated(rest) : seenAt(planStep_, {pixels, plan.believed});
    // The rows started before it take what they were planned to.
    fill(plan, flights_.size());
    return plan;
}

void RateControl::started(const RowPlan& plan) {
    flights_.push_back({{plan.pixels, plan.believed}, plan.bytes});
    planStep_ = plan.step;
}

std::optional<float> RateControl::recodeStep(RowPlan& plan, double bytes) {
    const Coding now{plan.step, bytes / double(plan.pixels)};
    if (plan.codings > 0 && bytes > 0) {
        const Coding& before = plan.coded[plan.codings - 1];
        if (before.step != now.step) measureSlope(before, now);
    }
    if (plan.codings < RowPlan::kMaxCodings) plan.coded[plan.codings++] = now;
    const double miss = bytes - plan.bytes;
    bool within;
    if (plan.last) {
        within = std::abs(spent_ + bytes - target_) <= kFileTolerance * target_;
    } else {
        // The rows after it take up the miss by moving their step kRowStepMove at most.
        const double rest = plan.restBytes;
        within = miss <= rest * (1.0 - std::pow(kRowStepMove, -slope_)) &&
                 -miss <= rest * (std::pow(kRowStepMove, slope_) - 1.0);
    }
    // A row not landed after its last coding is kept: its step is at the end of the
    // range, or its bytes hardly move with the step.
    if (within || plan.codings >= RowPlan::kMaxCodings || !(bytes > 0)) return std::nullopt;
    const float was = plan.step;
    // Every row after it takes up what it cannot, those started after it included.
    fill(plan, 0);
    if (!flights_.empty()) flights_.front() = {{plan.pixels, now}, plan.bytes};
    if (plan.step == was) return std::nullopt;  // at the end of the range
    return plan.step;
}

void RateControl::kept(const RowPlan& plan, double lossyBytes, double storedBytes) {
    if (!flights_.empty()) flights_.pop_front();
    spent_ += storedBytes;
    done_ += plan.pixels;
    const Coding coding{plan.step, lossyBytes / double(plan.pixels)};
    if (!isCoding(coding)) return;
    seen_.push_back({plan.pixels, coding});
    if (isCoding(plan.probe)) {
        if (probePixels_ == 0) probeLogs_ = 0;
        probeLogs_ += double(plan.pixels) *
                      std::log(bytesPerPixelAt(plan.probe, plan.step) / coding.bytesPerPixel);
        probePixels_ += double(plan.pixels);
    }
}

}  // namespace ncs

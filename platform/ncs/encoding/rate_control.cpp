#include "platform/ncs/encoding/rate_control.h"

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
// A step this far from its probe's is probed again: within it, a slope 0.3 off the
// row's misses its bytes by 8% at most.
constexpr double kProbeAgainBeyond = 1.3;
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

// The nearest rows, at step, as one: newest (when it has pixels), the newest flights
// rows started, then the rows kept.
Coding RateControl::nearRowsAt(double step, const SeenRow& newest, size_t flights) const {
    double pixels = 0, bytes = 0;
    size_t rows = 0;
    const auto add = [&](const SeenRow& r) {
        if (rows == kNearRows || r.pixels == 0 || !isCoding(r.coding)) return;
        pixels += double(r.pixels);
        bytes += double(r.pixels) * bytesPerPixelAt(r.coding, step);
        ++rows;
    };
    add(newest);
    for (size_t i = flights; i-- > 0;) add(flights_[i].row);
    for (size_t i = seen_.size(); i-- > 0;) add(seen_[i]);
    return {float(step), pixels > 0 ? bytes / pixels : 0.0};
}

double RateControl::budgetLeft() const {
    return std::max(target_ - spent_, kLeastBudget * target_);
}

// The row's bytes at step: between its two codings on either side, as the two measure;
// beyond them, from the nearest, at the slope believed; before any, as believed.
double RateControl::rowBytesAt(const RowPlan& plan, double step) const {
    const double pixels = double(plan.pixels);
    const double slope = plan.slope > 0 ? plan.slope : slope_;
    const auto from = [&](const Coding& c) {
        return pixels * c.bytesPerPixel * std::pow(step / double(c.step), -slope);
    };
    if (plan.codings == 0) return from(plan.believed);
    // One coding and no slope of its own: the slope from its probe to the coding.
    if (plan.codings == 1 && plan.slope == 0 && isCoding(plan.probe) &&
        plan.probe.step != plan.coded[0].step) {
        const double between = slopeBetween(calibrated(plan.probe), plan.coded[0]);
        if (std::isfinite(between))
            return pixels * plan.coded[0].bytesPerPixel *
                   std::pow(step / double(plan.coded[0].step),
                            -std::clamp(between, kMinSlope, kMaxSlope));
    }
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
    return from(near);
}

// The step at which bytesAt, falling as the step grows, takes budget: found by halving
// an interval of log steps.
template <typename BytesAt>
float stepTaking(double budget, const BytesAt& bytesAt) {
    const auto over = [&](double logStep) { return bytesAt(std::exp(logStep)) > budget; };
    double lo = std::log(double(kFinestStep)), hi = std::log(double(kCoarsestStep));
    if (over(hi)) return kCoarsestStep;
    if (!over(lo)) return kFinestStep;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (over(mid) ? lo : hi) = mid;
    }
    return clampStep(std::exp(hi));
}

RateControl::Rest RateControl::restOf(const RowPlan& plan, size_t older, size_t newer) const {
    Rest rest;
    rest.budget = budgetLeft();
    uint64_t taken = done_ + plan.pixels;
    for (size_t i = 0; i < older; ++i) {
        rest.budget -= flights_[i].bytes;
        taken += flights_[i].row.pixels;
    }
    rest.newer = newer;
    for (size_t i = flights_.size() - newer; i < flights_.size(); ++i)
        taken += flights_[i].row.pixels;
    rest.unseen = plan.last || taken >= pixels_ ? 0 : pixels_ - taken;
    rest.busy = plan.rest;
    return rest;
}

double RateControl::restBytesAt(const Rest& rest, double step) const {
    double bytes = 0;
    for (size_t i = flights_.size() - rest.newer; i < flights_.size(); ++i)
        bytes += double(flights_[i].row.pixels) * bytesPerPixelAt(flights_[i].row.coding, step);
    if (rest.unseen > 0) bytes += double(rest.unseen) * bytesPerPixelAt(rest.busy, step);
    return bytes;
}

void RateControl::fill(RowPlan& plan, size_t older, size_t newer) const {
    const Rest rest = restOf(plan, older, newer);
    const double budget = std::max(rest.budget, kLeastBudget * target_);
    plan.step = stepTaking(budget, [&](double step) {
        return rowBytesAt(plan, step) + restBytesAt(rest, step);
    });
    plan.bytes = rowBytesAt(plan, plan.step);
}

RowPlan RateControl::plan(uint64_t pixels, bool last, const Coding& probe,
                          const Coding& rest) const {
    RowPlan plan;
    plan.pixels = pixels;
    plan.last = last;
    plan.probe = probe;
    if (isCoding(probe)) {
        plan.believed = calibrated(probe);
    } else if (!seen_.empty() || !flights_.empty()) {
        plan.believed = nearRowsAt(planStep_, {}, flights_.size());
    } else {
        // Nothing tells: the row takes its share at the step planned.
        plan.believed = {planStep_, budgetLeft() / double(pixels_)};
    }
    plan.rest = isCoding(rest) ? calibrated(rest)
                               : nearRowsAt(planStep_, {pixels, plan.believed}, flights_.size());
    fill(plan, flights_.size(), 0);
    return plan;
}

bool RateControl::probeAgain(const RowPlan& plan) {
    if (!isCoding(plan.probe) || plan.slope > 0) return false;
    const double moved = double(plan.step) / double(plan.probe.step);
    return moved > kProbeAgainBeyond || moved < 1.0 / kProbeAgainBeyond;
}

RowPlan RateControl::planAgain(const RowPlan& first, const Coding& again, const Coding& rest) {
    if (!isCoding(again) || again.step == first.probe.step) return first;
    measureSlope(first.probe, again);
    RowPlan plan = first;
    plan.slope = slope_;
    plan.probe = again;
    plan.believed = calibrated(again);
    if (isCoding(rest)) plan.rest = calibrated(rest);
    fill(plan, flights_.size(), 0);
    return plan;
}

void RateControl::started(const RowPlan& plan) {
    flights_.push_back({{plan.pixels, plan.believed}, plan.bytes});
    planStep_ = plan.step;
}

bool RateControl::closeEnough(float step, float wanted) {
    const double moved = double(wanted) / double(step);
    return moved <= kRowStepMove && moved >= 1.0 / kRowStepMove;
}

std::optional<float> RateControl::recodeStep(RowPlan& plan, double bytes) {
    const Coding now{plan.step, bytes / double(plan.pixels)};
    if (plan.codings > 0 && bytes > 0) {
        const Coding& before = plan.coded[plan.codings - 1];
        if (before.step != now.step) {
            measureSlope(before, now);
            plan.slope = slope_;
        }
    }
    if (plan.codings < RowPlan::kMaxCodings) plan.coded[plan.codings++] = now;
    if (!flights_.empty() && isCoding(now)) flights_.front().row.coding = now;
    // The one step for it and the rows after it, as the rows started after it and those
    // nearest it tell now; kept as coded, it may leave those rows a step only a little
    // from its own.
    RowPlan fresh = plan;
    const size_t newer = flights_.empty() ? 0 : flights_.size() - 1;
    if (isCoding(now)) fresh.rest = nearRowsAt(plan.step, {}, flights_.size());
    fill(fresh, 0, newer);
    bool within;
    if (plan.last) {
        within = std::abs(spent_ + bytes - target_) <= kFileTolerance * target_;
    } else {
        const Rest rest = restOf(fresh, 0, newer);
        const double left = std::max(rest.budget - bytes, kLeastBudget * target_);
        const auto restAt = [&](double step) { return restBytesAt(rest, step); };
        within = closeEnough(plan.step, stepTaking(left, restAt));
    }
    // A row not landed after its last coding is kept: its step is at the end of the
    // range, or its bytes hardly move with the step.
    if (within || plan.codings >= RowPlan::kMaxCodings || !(bytes > 0)) return std::nullopt;
    if (fresh.step == plan.step) return std::nullopt;  // at the end of the range
    plan.step = fresh.step;
    plan.bytes = fresh.bytes;
    plan.rest = fresh.rest;
    if (!flights_.empty()) flights_.front() = {{plan.pixels, now}, plan.bytes};
    return plan.step;
}

std::optional<RowPlan> RateControl::replanNewest(const RowPlan& newest) {
    if (flights_.size() < 2) return std::nullopt;
    const Flight kept = flights_.back();
    flights_.pop_back();
    RowPlan again = plan(newest.pixels, newest.last, newest.probe);
    if (closeEnough(newest.step, again.step)) {
        flights_.push_back(kept);
        return std::nullopt;
    }
    started(again);
    return again;
}

void RateControl::kept(const RowPlan& plan, double lossyBytes, double storedBytes) {
    if (!flights_.empty()) flights_.pop_front();
    spent_ += storedBytes;
    done_ += plan.pixels;
    const Coding coding{plan.step, lossyBytes / double(plan.pixels)};
    if (!isCoding(coding)) return;
    seen_.push_back({plan.pixels, coding});
    if (seen_.size() > kNearRows) seen_.pop_front();
    if (isCoding(plan.probe)) {
        if (probePixels_ == 0) probeLogs_ = 0;
        probeLogs_ += double(plan.pixels) *
                      std::log(bytesPerPixelAt(plan.probe, plan.step) / coding.bytesPerPixel);
        probePixels_ += double(plan.pixels);
    }
}

}  // namespace ncs

// Rate control: one quantisation step a row of tiles, chosen as the rows stream in so
// that the file lands at its target bytes whatever its rows hold.
//
// A coding's bytes go as busyness × step^-slope. A row's step is the one step at
// which that row (as a probe of its own lines tells), the row started after it (as its
// probe tells) and every row no probe has seen (as busy as the rows nearest them)
// would take what is left of the target: the best guess, with what has been seen, of
// the one step the whole file wants. A row is coded again only when, kept as it is, it
// would leave the rows after it a step far from its own; the last row, when the file
// would miss its target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/ncs/container/step_range.h"

namespace ncs {

// Pixels coded at a step into bytes a pixel.
struct Coding {
    float step = 0;
    double bytesPerPixel = 0;
};

// What a row of tiles is to take, and what its codings measured.
struct RowPlan {
    uint64_t pixels = 0;
    bool last = false;
    float step = 0;
    double bytes = 0;  // the row's bytes at step, as planned
    Coding believed;   // how busy the plan took the row to be
    Coding probe;      // of the row's own lines (bytes 0: none)
    double slope = 0;  // how its bytes go with the step, where its probes measured it
    Coding rest;       // how busy the plan took the rows no probe has seen to be
    // The row's codings so far, in the order made.
    static constexpr unsigned kMaxCodings = 6;
    Coding coded[kMaxCodings];
    unsigned codings = 0;
};

class RateControl {
   public:
    // targetBytes: what the tiles may take together; pixels: the image's; ratio: the
    // compression ratio asked for, which sets where the first probe starts;
    // probeOverRow: how many times a row's bytes its probes are expected to take
    // (1 where they are coded alike), until rows probed and coded measure it.
    RateControl(double targetBytes, uint64_t pixels, float ratio, double probeOverRow);

    // The step to probe the next row at: the step the rows are planned at so far.
    float probeStep() const { return planStep_; }

    // The plan of the next row of pixels, probed (or not) on its own lines, started
    // after the rows started and not yet kept, which take what they were planned to;
    // where the rows after it are in memory too, rest is their probe.
    RowPlan plan(uint64_t pixels, bool last, const Coding& probe, const Coding& rest = {}) const;
    // Whether the row is to be probed again at plan.step: where that lies far from
    // its probe's, how its own bytes go with the step matters.
    static bool probeAgain(const RowPlan& plan);
    // The plan again, with a second probe of the row's lines at plan.step: the two
    // measure how its bytes go with the step. rest: as for plan.
    RowPlan planAgain(const RowPlan& plan, const Coding& again, const Coding& rest = {});
    // The row is coded at its plan.
    void started(const RowPlan& plan);
    // The oldest row started, coded at plan.step into bytes (before any tile went
    // lossless): the step to code it at again, or none when it is kept as it is. With
    // what has been seen since it was planned (the rows started after it among them),
    // it is coded again when the one step for it and the rest now lies far from its
    // own, or, the last row, when the file would miss its target.
    std::optional<float> recodeStep(RowPlan& plan, double bytes);
    // After the row before it was given another step: the newest row started, planned
    // again where its step moves far, to be coded again; none where it stands.
    std::optional<RowPlan> replanNewest(const RowPlan& newest);
    // Whether a row coded at step is as good as coded at wanted: within the move of
    // step that a miss may cost the rows after it.
    static bool closeEnough(float step, float wanted);
    // The oldest row started is kept: lossyBytes at its step, storedBytes of it in
    // the file.
    void kept(const RowPlan& plan, double lossyBytes, double storedBytes);

   private:
    struct SeenRow {
        uint64_t pixels = 0;
        Coding coding;
    };
    struct Flight {
        SeenRow row;   // as believed
        double bytes;  // as planned
    };
    void measureSlope(const Coding& a, const Coding& b);
    double bytesPerPixelAt(const Coding& c, double step) const;
    Coding calibrated(const Coding& probe) const;
    Coding nearRowsAt(double step, const SeenRow& newest, size_t flights) const;
    double budgetLeft() const;
    double rowBytesAt(const RowPlan& plan, double step) const;
    // The rows after a row being planned: the budget they and it share, the newest rows
    // started (at their beliefs) and the pixels no probe has seen (as busy as busy).
    struct Rest {
        double budget = 0;
        size_t newer = 0;
        uint64_t unseen = 0;
        Coding busy;
    };
    Rest restOf(const RowPlan& plan, size_t older, size_t newer) const;
    double restBytesAt(const Rest& rest, double step) const;
    // Plans the row at the one step at which it, the rows started after it (newer of
    // the rows in flight, at their beliefs) and the rows no probe has seen take the
    // budget that the rows started before it (older) leave.
    void fill(RowPlan& plan, size_t older, size_t newer) const;

    const double target_;
    const uint64_t pixels_;
    double slope_;
    float planStep_;
    double spent_ = 0;   // the rows kept, as stored
    uint64_t done_ = 0;  // their pixels
    // The rows no probe has seen are taken as busy as the few rows nearest them: images
    // are most like themselves nearby, so a change of detail is followed within a few
    // rows, and rows that alternate are averaged.
    static constexpr size_t kNearRows = 4;
    // The rows kept last, as coded before any tile went lossless, oldest first.
    std::deque<SeenRow> seen_;
    // The rows started and not yet kept, oldest first: one settling, one coded beside it.
    std::deque<Flight> flights_;
    // How the rows' probes went against their codings: pixels times the log of the
    // ratio, over the probed rows' pixels (the expectation, before any was).
    double probeLogs_;
    double probePixels_ = 0;
};

}  // namespace ncs

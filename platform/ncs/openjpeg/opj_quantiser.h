// The quantiser steps of a classic 9/7 tile being encoded: one base step for the
// whole file, as the steering chooses it.
//
// OpenJPEG gives every sub-band the step that makes its errors count alike, fine
// enough for lossless-like quality, and leaves the size to its rate control, which
// codes every bit plane and then throws most away again. We code at the file's step
// instead and keep every plane: each sub-band's step is the base step divided by its
// synthesis gain, as high-throughput tiles have it, so that one file's classic and
// high-throughput tiles are quantised alike. OpenJPEG takes no steps from its
// caller, so its step calculation is wrapped by the linker (see CMakeLists.txt):
// while a scope lives on a thread, the steps of the codec set up there are ours. A
// codec whose parameters are not the ones our encoder sets keeps its own steps.
#pragma once

#include <cstdint>

namespace ncs {

class BaseStep {
   public:
    // levels: the wavelet levels of the codec to be set up on this thread; step: as a
    // fraction of the samples' range.
    BaseStep(unsigned levels, float step);
    ~BaseStep();
    BaseStep(const BaseStep&) = delete;
    BaseStep& operator=(const BaseStep&) = delete;

   private:
    friend void applyBaseStep(void* tccp);
    const unsigned levels_;
    const float step_;
    BaseStep* outer_;
};

// Whether the steps of a classic 9/7 tile's QCD (as TileSteps holds them) are ours:
// one base step as above, or, in files written before there was one, OpenJPEG's own
// for our coding parameters made 2^c times coarser at the finest level, half that
// power at the next and so on (c at most 10): other steps would decode to other
// pixels. None (count 0) are ours too: the tile's header check held its QCD whole.
bool stepsAreOurs(unsigned levels, unsigned precision, const uint16_t* steps, uint32_t count);

}  // namespace ncs

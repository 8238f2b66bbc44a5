// Coarser quantiser steps for the finest wavelet levels of a tile being encoded.
//
// OpenJPEG gives every sub-band the step that makes its errors count alike, fine
// enough for lossless-like quality, codes every bit plane down to it, and then the
// rate control throws most of those planes away again: at ratio 20 a photo keeps
// about one coded bit in eight. The planes below what the rate keeps cost three
// quarters of the encoder's time and change nothing in the file. OpenJPEG takes no
// steps from its caller, so its step calculation is wrapped by the linker (see
// CMakeLists.txt): while a scope lives on a thread, the steps of the codec set up
// there are made 2^coarseness times coarser at the finest level, half that power
// at the next, and so on, until the shift reaches zero. A codec whose parameters are
// not the ones our encoder sets keeps its own steps: a right file, made slowly.
#pragma once

#include <cstdint>

namespace ncs {

class CoarserSteps {
   public:
    // levels: the wavelet levels of the codec to be set up on this thread.
    CoarserSteps(unsigned levels, unsigned coarseness);
    ~CoarserSteps();
    CoarserSteps(const CoarserSteps&) = delete;
    CoarserSteps& operator=(const CoarserSteps&) = delete;

   private:
    friend void coarsenSteps(void* tccp);
    const unsigned levels_;
    const unsigned coarseness_;
    CoarserSteps* outer_;
};

// The coarsest the encoder goes.
constexpr unsigned kMaxCoarseness = 10;

// The step shift (a power of two) of the sub-bands at a level, 0 the finest.
inline unsigned stepShift(unsigned coarseness, unsigned level) {
    return coarseness > level ? coarseness - level : 0;
}

// Whether the steps of a 9/7 tile's QCD (as TileSteps holds them) are OpenJPEG's own
// for our coding parameters made coarser as above, at one coarseness the encoder
// may choose: other steps would decode to other pixels.
// None (count 0) are ours too: the tile's header check held its QCD whole.
bool stepsAreOurs(unsigned levels, unsigned precision, const uint16_t* steps, uint32_t count);


}  // namespace ncs

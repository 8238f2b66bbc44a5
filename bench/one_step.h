// A file coded at one step for the whole image, the step found for a size: the oracle
// the rate control's files are measured against.
#pragma once

namespace bench {

// ncs_bench onestep IN.ppm OUT.ecw BYTES classic|ht [LEVELS]
int oneStep(int argc, char** argv);

}  // namespace bench

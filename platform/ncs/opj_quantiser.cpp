#include "platform/ncs/opj_quantiser.h"

#include <cstdint>

extern "C" void __real_opj_dwt_calc_explicit_stepsizes(void* tccp, uint32_t prec);

namespace ncs {
namespace {

// The head of OpenJPEG 2.5's tile-component coding parameters (opj_tccp_t), up to
// the steps: what the step calculation reads and writes.
struct OpjStepSize {
    int32_t expn;
    int32_t mant;
};
constexpr unsigned kOpjMaxBands = 97;
struct OpjTccpHead {
    uint32_t csty, numresolutions, cblkw, cblkh, cblksty, qmfbid, qntsty;
    OpjStepSize stepsizes[kOpjMaxBands];
};
constexpr uint32_t kScalarExpounded = 2;
constexpr uint32_t kIrreversible97 = 0;
constexpr uint32_t kCodeBlockLog2 = 6;

thread_local CoarserSteps* current = nullptr;

// The parameters our encoder sets, so that the layout is the one assumed.
bool looksLikeOurs(const OpjTccpHead& t, unsigned levels) {
    return t.csty == 0 && t.numresolutions == levels + 1 && t.cblkw == kCodeBlockLog2 &&
           t.cblkh == kCodeBlockLog2 && t.cblksty == 0 && t.qmfbid == kIrreversible97 &&
           t.qntsty == kScalarExpounded;
}

}  // namespace

CoarserSteps::CoarserSteps(unsigned levels, unsigned coarseness)
    : levels_(levels), coarseness_(coarseness), outer_(current) {
    current = this;
}

CoarserSteps::~CoarserSteps() { current = outer_; }

namespace {

// Band 0 is the lowest resolution's LL; then three bands a level, coarsest first.
void shiftSteps(OpjTccpHead& tccp, unsigned levels, unsigned coarseness) {
    const unsigned bands = 3 * levels + 1;
    for (unsigned b = 0; b < bands; ++b) {
        const unsigned level = b == 0 ? levels : levels - 1 - (b - 1) / 3;
        OpjStepSize& step = tccp.stepsizes[b];
        // A step is 2^-expn of the band's range: fewer exponent steps, a coarser step.
        const int32_t shift = static_cast<int32_t>(stepShift(coarseness, level));
        step.expn = step.expn > shift ? step.expn - shift : 0;
    }
}

}  // namespace

void coarsenSteps(void* tccpBytes) {
    CoarserSteps* scope = current;
    auto* tccp = static_cast<OpjTccpHead*>(tccpBytes);
    if (!scope || scope->coarseness_ == 0 || !looksLikeOurs(*tccp, scope->levels_)) return;
    shiftSteps(*tccp, scope->levels_, scope->coarseness_);
}

bool stepsAreOurs(unsigned levels, unsigned precision, const uint16_t* steps, uint32_t count) {
    if (count == 0) return true;
    if (count != 3 * levels + 1 || count > kOpjMaxBands) return false;
    for (unsigned coarseness = 0; coarseness <= kMaxCoarseness; ++coarseness) {
        OpjTccpHead tccp{};
        tccp.numresolutions = levels + 1;
        tccp.cblkw = tccp.cblkh = kCodeBlockLog2;
        tccp.qmfbid = kIrreversible97;
        tccp.qntsty = kScalarExpounded;
        __real_opj_dwt_calc_explicit_stepsizes(&tccp, precision);
        shiftSteps(tccp, levels, coarseness);
        bool same = true;
        for (uint32_t b = 0; same && b < count; ++b)
            same = steps[b] == ((uint32_t(tccp.stepsizes[b].expn) << 11) |
                                (uint32_t(tccp.stepsizes[b].mant) & 0x7FF));
        if (same) return true;
    }
    return false;
}

}  // namespace ncs

// OpenJPEG's own calculation, then ours on top; see opj_quantiser.h.
extern "C" {
void __wrap_opj_dwt_calc_explicit_stepsizes(void* tccp, uint32_t prec) {
    __real_opj_dwt_calc_explicit_stepsizes(tccp, prec);
    ncs::coarsenSteps(tccp);
}
}

#include "platform/ncs/openjpeg/opj_quantiser.h"

#include <cmath>
#include <cstdint>

#include "platform/ncs/container/tile_codestream.h"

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
// The coarsest the encoder of earlier files went.
constexpr unsigned kMaxCoarseness = 10;

thread_local BaseStep* current = nullptr;

// The parameters our encoder sets, so that the layout is the one assumed.
bool looksLikeOurs(const OpjTccpHead& t, unsigned levels) {
    return t.csty == 0 && t.numresolutions == levels + 1 && t.cblkw == kCodeBlockLog2 &&
           t.cblkh == kCodeBlockLog2 && t.cblksty == 0 && t.qmfbid == kIrreversible97 &&
           t.qntsty == kScalarExpounded;
}

// Band 0 is the lowest resolution's LL; then three bands a level, coarsest first.
unsigned levelOf(unsigned band, unsigned levels) {
    return band == 0 ? levels : levels - (band - 1) / 3;
}
unsigned kindOf(unsigned band) { return band == 0 ? 0 : (band - 1) % 3 == 2 ? 2 : 1; }

// A step as a fraction of the range, as the QCD holds it: 2^-expn (1 + mant / 2048),
// the mantissa rounded to the nearest.
OpjStepSize written(double step) {
    int exponent = 0;
    const double fraction = std::frexp(step, &exponent);  // step = fraction 2^exponent
    int32_t expn = 1 - exponent;
    auto mant = static_cast<int32_t>(std::lround((fraction * 2.0 - 1.0) * 2048.0));
    if (mant == 2048) {
        mant = 0;
        --expn;
    }
    return {expn, mant};
}

void setBaseStep(OpjTccpHead& tccp, unsigned levels, float step) {
    for (unsigned b = 0; b < 3 * levels + 1; ++b)
        tccp.stepsizes[b] =
            written(levels == 0 ? step : double(step) / synthesisGain(levelOf(b, levels), kindOf(b)));
}

// The steps of earlier files: OpenJPEG's own, fewer exponent steps at the finest levels.
void shiftSteps(OpjTccpHead& tccp, unsigned levels, unsigned coarseness) {
    for (unsigned b = 0; b < 3 * levels + 1; ++b) {
        const unsigned level = levelOf(b, levels) - (b == 0 ? 0 : 1);
        OpjStepSize& step = tccp.stepsizes[b];
        const int32_t shift = coarseness > level ? int32_t(coarseness - level) : 0;
        step.expn = step.expn > shift ? step.expn - shift : 0;
    }
}

bool coarserStepsOfEarlierFiles(unsigned levels, unsigned precision, const uint16_t* steps,
                                uint32_t count) {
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

}  // namespace

BaseStep::BaseStep(unsigned levels, float step) : levels_(levels), step_(step), outer_(current) {
    current = this;
}

BaseStep::~BaseStep() { current = outer_; }

void applyBaseStep(void* tccpBytes) {
    BaseStep* scope = current;
    auto* tccp = static_cast<OpjTccpHead*>(tccpBytes);
    if (!scope || !(scope->step_ > 0) || !looksLikeOurs(*tccp, scope->levels_)) return;
    setBaseStep(*tccp, scope->levels_, scope->step_);
}

bool stepsAreOurs(unsigned levels, unsigned precision, const uint16_t* steps, uint32_t count) {
    if (count == 0) return true;
    if (count != 3 * levels + 1 || count > kOpjMaxBands) return false;
    return stepsFollowOneBase(levels, steps) ||
           coarserStepsOfEarlierFiles(levels, precision, steps, count);
}

}  // namespace ncs

// OpenJPEG's own calculation, then ours on top; see opj_quantiser.h.
extern "C" {
void __wrap_opj_dwt_calc_explicit_stepsizes(void* tccp, uint32_t prec) {
    __real_opj_dwt_calc_explicit_stepsizes(tccp, prec);
    ncs::applyBaseStep(tccp);
}
}

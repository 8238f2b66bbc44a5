#include "platform/ncs/container/tile_codestream.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/container/step_range.h"
#include "platform/ncs/runtime/status.h"

namespace ncs {
namespace {

enum : uint32_t {
    kSoc = 0xFF4F,
    kSiz = 0xFF51,
    kCap = 0xFF50,
    kCod = 0xFF52,
    kQcd = 0xFF5C,
    kCom = 0xFF64,
    kSot = 0xFF90,
    kSod = 0xFF93,
    kEoc = 0xFFD9,
};
// Our compressor's comment names the codec; anything much longer is not ours.
constexpr uint32_t kMaxCommentLength = 256;

uint32_t big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t big32(const uint8_t* p) { return big16(p) << 16 | big16(p + 2); }

// Walks the marker segments of a codestream held in memory.
class Cursor {
   public:
    explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool has(size_t n) const { return n <= bytes_.size() - at_; }
    uint32_t peekMarker() const { return has(2) ? big16(&bytes_[at_]) : 0; }
    // The next marker segment, marker and length included; false past the end.
    bool segment(uint32_t marker, const uint8_t*& body, uint32_t& length) {
        if (peekMarker() != marker || !has(4)) return false;
        length = big16(&bytes_[at_ + 2]);
        if (length < 2 || !has(2 + size_t{length})) return false;
        body = bytes_.data() + at_ + 4;  // may be the end: a segment of length 2 has no body
        at_ += 2 + size_t{length};
        return true;
    }
    bool marker(uint32_t marker) {
        if (peekMarker() != marker) return false;
        at_ += 2;
        return true;
    }
    size_t position() const { return at_; }

   private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// The capabilities of SIZ: none for classic coding, high-throughput block coding
// (its extensions declared in CAP) for the other.
constexpr uint32_t kHtCapabilities = 0x4000;
// CAP: high-throughput block coding alone in every code block, irreversible, and in
// the low five bits the bound on a coefficient's magnitude bits that the encoder
// derives from the steps. The only CAP we write.
constexpr uint32_t kHtPcap = 0x00020000;
constexpr uint32_t kHtIrreversibleCcap = 0x0020;
constexpr uint32_t kMagnitudeBoundBits = 0x001F;
// The code-block style of high-throughput block coding, all else off.
constexpr uint8_t kHtBlockStyle = 0x40;
// QCD styles: two guard bits for classic coding, one for high-throughput.
constexpr uint8_t kClassicReversibleQcd = 0x40;
constexpr uint8_t kClassicIrreversibleQcd = 0x42;
constexpr uint8_t kHtIrreversibleQcd = 0x22;

// The gains of the 9/7 synthesis at each level, 1 the finest: for LL, for HL and LH,
// for HH (the energy of the image a unit coefficient of the sub-band makes, square
// rooted, the transform's lifting run backwards from an impulse).
constexpr double kSynthesisGain[10][3] = {
    {1.96591, 2.02257, 2.08087},       {4.12241, 3.99362, 3.86886},
    {8.41674, 8.36673, 8.31702},       {16.93557, 17.06823, 17.20193},
    {33.92493, 34.33345, 34.74690},    {67.87717, 68.77040, 69.67540},
    {135.76805, 137.59333, 139.44314}, {271.54296, 275.21302, 278.93269},
    {543.08936, 550.43925, 557.88861}, {1086.18043, 1100.88510, 1115.78884}};

// A step's mantissa holds 11 bits, each rounded (0.05% at most over two steps); the
// encoder's gains agree with these to 0.02%.
constexpr double kGainTolerance = 0.002;

// A QCD step as a fraction of the samples' range: exponent and mantissa.
double stepValue(uint32_t written) {
    return (1.0 + double(written & 0x7FF) / 2048.0) * std::ldexp(1.0, -int(written >> 11));
}

}  // namespace

double synthesisGain(unsigned level, unsigned kind) { return kSynthesisGain[level - 1][kind]; }

// Whether the steps (LL, then HL, LH, HH a level, coarsest first) are one base step,
// within the steering's range, divided by each sub-band's synthesis gain.
bool stepsFollowOneBase(unsigned levels, const uint16_t* steps) {
    if (levels > 10) return false;
    // Without levels the one sub-band is the image itself.
    const double base = stepValue(steps[0]) * (levels > 0 ? synthesisGain(levels, 0) : 1.0);
    for (unsigned b = 1; b < 3 * levels + 1; ++b) {
        const unsigned level = levels - (b - 1) / 3;
        const unsigned kind = (b - 1) % 3 == 2 ? 2 : 1;
        const double implied = stepValue(steps[b]) * synthesisGain(level, kind);
        if (std::abs(implied / base - 1.0) > kGainTolerance) return false;
    }
    return base >= kFinestStep * (1 - kGainTolerance) &&
           base <= kCoarsestStep * (1 + kGainTolerance);
}

namespace {

// What the main header says of the tile's coding, checked piece by piece.
struct TileCoding {
    bool highThroughput = false;
    Transform transform = Transform::Reversible53;
};

bool sizIsOurs(const ContainerHeader& h, const TileRect& t, const uint8_t* s, uint32_t length,
               TileCoding& coding) {
    if (length != 38 + 3 * uint32_t{h.bandCount}) return false;
    coding.highThroughput = big16(s) == kHtCapabilities;
    bool frame = (big16(s) == 0 || coding.highThroughput) && big32(s + 2) == t.width() && big32(s + 6) == t.height() &&
                 big32(s + 10) == 0 && big32(s + 14) == 0 && big32(s + 18) == h.tileSide &&
                 big32(s + 22) == h.tileSide && big32(s + 26) == 0 && big32(s + 30) == 0 &&
                 big16(s + 34) == h.bandCount;
    for (uint32_t c = 0; frame && c < h.bandCount; ++c) {
        const uint8_t* comp = s + 36 + 3 * c;
        frame = comp[0] == h.precision - 1 && comp[1] == 1 && comp[2] == 1;
    }
    return frame;
}

bool capIsOurs(const uint8_t* s, uint32_t length) {
    return length == 8 && big32(s) == kHtPcap &&
           (big16(s + 4) & ~kMagnitudeBoundBits) == kHtIrreversibleCcap;
}

// No precincts, SOP or EPH; LRCP, one layer, the colour transform for three bands;
// our levels and code blocks. Classic coding: no code-block style, the 5/3 wavelet
// in any file (a lossy file's tile may be lossless), the 9/7 in a lossy file.
// High-throughput coding: its style, the 9/7 wavelet, in a lossy file.
bool codIsOurs(const ContainerHeader& h, const uint8_t* s, uint32_t length, TileCoding& coding) {
    if (length != 12) return false;
    coding.transform = s[9] == 1 ? Transform::Reversible53 : Transform::Irreversible97;
    const bool wavelet = s[9] == 1 || (s[9] == 0 && h.transform == Transform::Irreversible97);
    const bool style = coding.highThroughput
                           ? s[8] == kHtBlockStyle && coding.transform == Transform::Irreversible97
                           : s[8] == 0;
    return wavelet && style && s[0] == 0 && s[1] == 0 && big16(s + 2) == 1 &&
           s[4] == (h.bandCount == 3 ? 1 : 0) && s[5] == h.levels &&
           s[6] == kCodeBlockExponent - 2 && s[7] == kCodeBlockExponent - 2;
}

// The gain of a sub-band of the 5/3 transform in bits: 0 for LL, 1 for HL and LH, 2
// for HH. Sub-bands run LL, then HL, LH, HH a level, coarsest first.
uint32_t reversibleGain(uint32_t subband) {
    if (subband == 0) return 0;
    return (subband - 1) % 3 == 2 ? 2 : 1;
}

// 5/3: two guard bits, no quantisation, one byte a sub-band, the exponent being the
// coded precision plus the sub-band's gain, as our compressor writes it. 9/7: scalar
// expounded, two bytes a sub-band. Classic: two guard bits, the steps handed out for
// the caller to check. High-throughput: one guard bit, steps that follow from one
// base step, checked here (nothing is handed out).
bool qcdIsOurs(const ContainerHeader& h, const TileCoding& coding, const uint8_t* s,
               uint32_t length, TileSteps& steps) {
    const uint32_t subbands = 3 * uint32_t{h.levels} + 1;
    steps.count = 0;
    if (coding.transform == Transform::Reversible53) {
        if (length != 3 + subbands || s[0] != kClassicReversibleQcd) return false;
        for (uint32_t b = 0; b < subbands; ++b)
            if (s[1 + b] != (h.precision + reversibleGain(b)) << 3) return false;
        return true;
    }
    // The header's levels are those of our tiling: at most log2(kMaxTileSide), 10.
    static_assert(kMaxTileSide == 1024 && 3 * 10 + 1 <= kMaxSubbands, "the steps fit");
    const uint8_t style = coding.highThroughput ? kHtIrreversibleQcd : kClassicIrreversibleQcd;
    if (length != 3 + 2 * subbands || s[0] != style) return false;
    uint16_t value[kMaxSubbands];
    for (uint32_t b = 0; b < subbands; ++b) value[b] = uint16_t(big16(s + 1 + 2 * b));
    if (coding.highThroughput) return stepsFollowOneBase(h.levels, value);
    std::copy(value, value + subbands, steps.value);
    steps.count = subbands;
    return true;
}

NCSError damaged(uint64_t tileIndex, const char* what) {
    return fail(NCS_ERR_CORRUPT, "tile " + std::to_string(tileIndex) + " is damaged: " + what);
}

NCSError checkMainHeader(const ContainerHeader& h, const TileRect& t, uint64_t tileIndex,
                         Cursor& c, TileSteps& steps) {
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    TileCoding coding;
    if (!c.marker(kSoc)) return damaged(tileIndex, "it does not begin with SOC");
    if (!c.segment(kSiz, body, length) || !sizIsOurs(h, t, body, length, coding))
        return damaged(tileIndex, "its SIZ is not the tile's");
    if (coding.highThroughput && (!c.segment(kCap, body, length) || !capIsOurs(body, length)))
        return damaged(tileIndex, "its CAP is not one of ours");
    if (!c.segment(kCod, body, length) || !codIsOurs(h, body, length, coding))
        return damaged(tileIndex, "its COD is not one of ours");
    if (!c.segment(kQcd, body, length) || !qcdIsOurs(h, coding, body, length, steps))
        return damaged(tileIndex, "its QCD is not one of ours");
    if (c.peekMarker() == kCom && (!c.segment(kCom, body, length) || length > kMaxCommentLength))
        return damaged(tileIndex, "its comment is not one of ours");
    return NCS_SUCCESS;
}

}  // namespace

NCSError checkTileCodestream(const ContainerHeader& h, const TileRect& t, uint64_t tileIndex,
                             const std::vector<uint8_t>& bytes, TileSteps& steps) {
    Cursor c(bytes);
    NCSError status = checkMainHeader(h, t, tileIndex, c, steps);
    if (status != NCS_SUCCESS) return status;
    const size_t sotAt = c.position();
    const uint8_t* sot = nullptr;
    uint32_t length = 0;
    // One tile-part: tile 0, part 0 of 1, running up to the closing EOC.
    if (!c.segment(kSot, sot, length) || length != 10 || big16(sot) != 0 || sot[6] != 0 ||
        sot[7] != 1 || big32(sot + 2) != bytes.size() - 2 - sotAt)
        return damaged(tileIndex, "its tile-part header is not one of ours");
    if (!c.marker(kSod))
        return damaged(tileIndex, "its tile-part header holds markers we never write");
    if (big16(&bytes[bytes.size() - 2]) != kEoc)
        return damaged(tileIndex, "it does not end with EOC");
    return NCS_SUCCESS;
}

}  // namespace ncs

#include "platform/ncs/tile_codestream.h"

#include <algorithm>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/status.h"

namespace ncs {
namespace {

enum : uint32_t {
    kSoc = 0xFF4F,
    kSiz = 0xFF51,
    kCod = 0xFF52,
    kQcd = 0xFF5C,
    kCom = 0xFF64,
    kSot = 0xFF90,
    kSop = 0xFF91,
    kSod = 0xFF93,
    kEoc = 0xFFD9,
};
// Our compressor's comment names the codec; anything much longer is not ours.
constexpr uint32_t kMaxCommentLength = 256;

uint32_t big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t big32(const uint8_t* p) { return big16(p) << 16 | big16(p + 2); }
void putBig16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void putBig32(uint8_t* p, uint32_t v) {
    putBig16(p, v >> 16);
    putBig16(p + 2, v & 0xFFFF);
}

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
    // Past the next marker segment, whatever it is.
    bool skipSegment() {
        if (!has(4) || bytes_[at_] != 0xFF) return false;
        const uint32_t length = big16(&bytes_[at_ + 2]);
        if (length < 2 || !has(2 + size_t{length})) return false;
        at_ += 2 + size_t{length};
        return true;
    }

   private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

bool sizIsOurs(const ContainerHeader& h, const TileRect& t, const uint8_t* s, uint32_t length) {
    if (length != 38 + 3 * uint32_t{h.bandCount}) return false;
    bool frame = big16(s) == 0 && big32(s + 2) == t.width() && big32(s + 6) == t.height() &&
                 big32(s + 10) == 0 && big32(s + 14) == 0 && big32(s + 18) == h.tileSide &&
                 big32(s + 22) == h.tileSide && big32(s + 26) == 0 && big32(s + 30) == 0 &&
                 big16(s + 34) == h.bandCount;
    for (uint32_t c = 0; frame && c < h.bandCount; ++c) {
        const uint8_t* comp = s + 36 + 3 * c;
        frame = comp[0] == h.precision - 1 && comp[1] == 1 && comp[2] == 1;
    }
    return frame;
}

// No precincts, SOP or EPH; LRCP, one layer, the colour transform for three bands;
// our levels, code blocks and wavelet, no code-block style.
bool codIsOurs(const ContainerHeader& h, const uint8_t* s, uint32_t length) {
    const uint8_t wavelet = h.transform == Transform::Reversible53 ? 1 : 0;
    return length == 12 && s[0] == 0 && s[1] == 0 && big16(s + 2) == 1 &&
           s[4] == (h.bandCount == 3 ? 1 : 0) && s[5] == h.levels &&
           s[6] == kCodeBlockExponent - 2 && s[7] == kCodeBlockExponent - 2 && s[8] == 0 &&
           s[9] == wavelet;
}

// The gain of a sub-band of the 5/3 transform in bits: 0 for LL, 1 for HL and LH, 2
// for HH. Sub-bands run LL, then HL, LH, HH a level, coarsest first.
uint32_t reversibleGain(uint32_t subband) {
    if (subband == 0) return 0;
    return (subband - 1) % 3 == 2 ? 2 : 1;
}

// Two guard bits. 5/3: no quantisation, one byte a sub-band, the exponent being the
// coded precision plus the sub-band's gain, as our compressor writes it. 9/7: scalar
// expounded, two bytes a sub-band, handed out for the caller to check.
bool qcdIsOurs(const ContainerHeader& h, const uint8_t* s, uint32_t length, TileSteps& steps) {
    const uint32_t subbands = 3 * uint32_t{h.levels} + 1;
    if (h.transform == Transform::Reversible53) {
        if (length != 3 + subbands || s[0] != 0x40) return false;
        for (uint32_t b = 0; b < subbands; ++b)
            if (s[1 + b] != (h.precision + reversibleGain(b)) << 3) return false;
        return true;
    }
    // The header's levels are those of our tiling: at most log2(kMaxTileSide), 10.
    static_assert(kMaxTileSide == 1024 && 3 * 10 + 1 <= kMaxSubbands, "the steps fit");
    if (length != 3 + 2 * subbands || s[0] != 0x42) return false;
    for (uint32_t b = 0; b < subbands; ++b) steps.value[b] = uint16_t(big16(s + 1 + 2 * b));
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
    if (!c.marker(kSoc)) return damaged(tileIndex, "it does not begin with SOC");
    if (!c.segment(kSiz, body, length) || !sizIsOurs(h, t, body, length))
        return damaged(tileIndex, "its SIZ is not the tile's");
    if (!c.segment(kCod, body, length) || !codIsOurs(h, body, length))
        return damaged(tileIndex, "its COD is not one of ours");
    if (!c.segment(kQcd, body, length) || !qcdIsOurs(h, body, length, steps))
        return damaged(tileIndex, "its QCD is not one of ours");
    if (c.peekMarker() == kCom && (!c.segment(kCom, body, length) || length > kMaxCommentLength))
        return damaged(tileIndex, "its comment is not one of ours");
    return NCS_SUCCESS;
}

// Where the SOP of packet `number` starts at or after `from`, or `end`. Neither
// packet headers nor coded data hold 0xFF followed by a byte above 0x8F, so the
// marker with its length and number cannot be met inside a packet.
size_t sopOfPacket(const std::vector<uint8_t>& bytes, size_t from, size_t end, uint32_t number) {
    const uint8_t sop[kSopBytes] = {0xFF, 0x91, 0x00, 0x04, uint8_t(number >> 8), uint8_t(number)};
    auto found = std::search(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(end), sop,
                             sop + kSopBytes);
    return size_t(found - bytes.begin());
}

}  // namespace

bool firstLayerOnly(const std::vector<uint8_t>& bytes, uint32_t packetsPerLayer,
                    std::vector<uint8_t>& firstLayer) {
    if (bytes.size() < 4 || big16(&bytes[bytes.size() - 2]) != kEoc) return false;
    Cursor c(bytes);
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    if (!c.marker(kSoc) || !c.skipSegment()) return false;  // SIZ
    const size_t codAt = c.position();
    if (!c.segment(kCod, body, length) || length != 12 || (body[0] & 0x02) == 0) return false;
    while (c.peekMarker() != kSot)
        if (!c.skipSegment()) return false;
    const size_t sotAt = c.position();
    if (!c.segment(kSot, body, length) || length != 10 || !c.marker(kSod)) return false;

    const size_t end = bytes.size() - 2;
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + ptrdiff_t(c.position()));
    out.reserve(bytes.size());
    size_t at = c.position();
    for (uint32_t packet = 0; packet < packetsPerLayer; ++packet) {
        if (at + kSopBytes > end || big16(&bytes[at]) != kSop || big16(&bytes[at + 2]) != 4 ||
            big16(&bytes[at + 4]) != (packet & 0xFFFF))
            return false;
        // The first layer's last packet runs up to the second layer's first.
        const size_t next = sopOfPacket(bytes, at + kSopBytes, end, (packet + 1) & 0xFFFF);
        if (next == end) return false;
        out.insert(out.end(), bytes.begin() + ptrdiff_t(at + kSopBytes),
                   bytes.begin() + ptrdiff_t(next));
        at = next;
    }
    // One layer, no SOP; the tile-part ends where the first layer does.
    out[codAt + 4] = uint8_t(out[codAt + 4] & ~0x02);
    putBig16(&out[codAt + 6], 1);
    putBig32(&out[sotAt + 6], uint32_t(out.size() - sotAt));
    out.push_back(0xFF);
    out.push_back(0xD9);
    firstLayer = std::move(out);
    return true;
}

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

#include "platform/ncs/codestream_index.h"

#include "platform/ncs/ncs_ext.h"

namespace ncs {
namespace {

constexpr uint32_t kSoc = 0xFF4F;
constexpr uint32_t kSot = 0xFF90;
constexpr uint32_t kEoc = 0xFFD9;
// SOT marker segment: marker, Lsot, Isot, Psot, TPsot, TNsot.
constexpr uint32_t kSotBytes = 12;
// Our limit on the main header; ours carry a few hundred bytes.
constexpr uint64_t kMaxMainHeader = 1 << 16;

uint32_t big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t big32(const uint8_t* p) { return big16(p) << 16 | big16(p + 2); }

class Walker {
public:
    Walker(File& file, uint64_t length) : file_(file), length_(length) {}

    // size bytes at codestream offset at, all of them within the codestream.
    bool read(uint64_t at, uint8_t* out, size_t size) {
        size_t got = 0;
        return at <= length_ && size <= length_ - at &&
               file_.readAt(kHeaderSize + at, out, size, got) && got == size;
    }
    uint64_t length() const { return length_; }

private:
    File& file_;
    uint64_t length_;
};

// From SOC, over marker segments, to the first SOT.
NCSError findMainHeader(Walker& walker, ByteSpan& span) {
    uint8_t bytes[4];
    if (!walker.read(0, bytes, 2) || big16(bytes) != kSoc) return NCS_ERR_CORRUPT;
    uint64_t at = 2;
    while (at < kMaxMainHeader) {
        if (!walker.read(at, bytes, 2)) return NCS_ERR_CORRUPT;
        if (big16(bytes) == kSot) {
            span = {0, at};
            return NCS_SUCCESS;
        }
        if (bytes[0] != 0xFF || !walker.read(at + 2, bytes + 2, 2) || big16(bytes + 2) < 2)
            return NCS_ERR_CORRUPT;
        at += 2 + big16(bytes + 2);
    }
    return NCS_ERR_CORRUPT;
}

NCSError findTile(Walker& walker, uint64_t at, uint32_t tileIndex, ByteSpan& span) {
    uint8_t sot[kSotBytes];
    if (!walker.read(at, sot, sizeof sot)) return NCS_ERR_CORRUPT;
    uint32_t length = big32(sot + 6);
    // Psot 0 ("up to the end") and split tiles are not ours.
    if (big16(sot) != kSot || big16(sot + 2) != 10 || big16(sot + 4) != tileIndex ||
        length < kSotBytes + 2 || length > walker.length() - at || sot[10] != 0 || sot[11] != 1)
        return NCS_ERR_CORRUPT;
    span = {at, length};
    return NCS_SUCCESS;
}

}  // namespace

NCSError indexCodestream(File& file, const ContainerHeader& header, CodestreamIndex& index) {
    Walker walker(file, header.codestreamLength);
    NCSError status = findMainHeader(walker, index.mainHeader);
    uint32_t tiles = tilesAcross(header) * tilesDown(header);
    index.tiles.assign(tiles, ByteSpan{});
    uint64_t at = index.mainHeader.length;
    for (uint32_t t = 0; status == NCS_SUCCESS && t < tiles; ++t) {
        status = findTile(walker, at, t, index.tiles[t]);
        at += index.tiles[t].length;
    }
    uint8_t eoc[2];
    if (status == NCS_SUCCESS &&
        (!walker.read(at, eoc, 2) || big16(eoc) != kEoc || at + 2 != walker.length()))
        status = NCS_ERR_CORRUPT;
    return status;
}

}  // namespace ncs

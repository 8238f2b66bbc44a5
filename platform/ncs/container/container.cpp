/*
 * Reads and writes the header and tile index of a file whose tiles are separate codestreams, and
 * works out the geometry both depend on. Reading goes in two steps: decodeHeader must succeed
 * first, because decodeIndex relies on its checked tile count, tile side and file length. The
 * tiling is not free: layoutFor derives it from image size and band count, and a header that
 * disagrees is refused. The header's version sets the size of an index entry, and with it where
 * the tiles start and whether a tile's bytes can be checked. Failures go through fail with a code
 * and a message.
 */
#include "platform/ncs/container/container.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ncs/container/limits.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

namespace ncs {
namespace {

// Two 64-bit numbers, offset and length, and then the 32-bit checksum; version 2 entries stop
// after the first 16 bytes.
constexpr size_t kEntryWithChecksum = 20;
constexpr size_t kEntryWithoutChecksum = 16;

// Room for a tile codestream's headers beyond its samples: SIZ, COD, QCD, COM,
// SOT and the packet headers of incompressible data.
constexpr uint64_t kTileHeaderRoom = 4096;
// The shortest codestream of a tile: SOC, SIZ of one band, COD, QCD, SOT, SOD, EOC.
constexpr uint64_t kMinTileLength = 64;

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Exact only for powers of two. Values above 2^31 would drive the shift to 32, but layoutFor
// passes sides from 64 to 1024, giving 6 to 10.
uint8_t log2Of(uint32_t powerOfTwo) {
    uint8_t n = 0;
    while ((uint32_t{1} << n) < powerOfTwo) ++n;
    return n;
}

// Subtracting one flips the lowest set bit and all below it, so the AND is zero only if that was
// the sole bit: 64 & 63 is 0, 96 & 95 is 64. Zero needs its own test.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The fewest levels that bring the longer side down to kCoarsestSide.
uint8_t levelsToCoarsest(uint32_t width, uint32_t height) {
    // The sum is 64-bit because a side near 2^32 plus the rounding term would overflow 32 bits.
    // The longest side, 2^32 - 1, gives 26 levels.
    uint32_t longer = std::max(width, height);
    uint8_t levels = 0;
    while ((uint64_t{longer} + (uint64_t{1} << levels) - 1) >> levels > kCoarsestSide) ++levels;
    return levels;
}

NCSError checkLayout(const ContainerHeader& h) {
    // Since the layout is recomputed on reading, a change to what layoutFor returns makes files
    // already written with the old result unreadable.
    Layout expected = layoutFor(h.width, h.height, h.bandCount);
    if (h.tileSide != expected.tileSide || h.levels != expected.levels)
        return fail(NCS_ERR_CORRUPT, "the header's tiling is not the one for its image size");
    // With sides of at least 64 there are at most 2^26 tiles each way, so the product needs 64
    // bits and fits in them.
    uint64_t tiles = uint64_t{tilesAcross(h)} * tilesDown(h);
    if (h.tileCount != tiles)
        return fail(NCS_ERR_CORRUPT, "the header's tile count is not its image's");
    return NCS_SUCCESS;
}

NCSError checkFields(const uint8_t (&bytes)[kHeaderSize], const ContainerHeader& h) {
    // Byte 23 has no field in the header struct, so it can only be tested in the raw bytes.
    if (bytes[21] > 1 || bytes[22] < kMinPrecision || bytes[22] > kMaxPrecision || bytes[23] != 0)
        return fail(NCS_ERR_CORRUPT, "the header's transform or precision is unknown");
    if (h.bandCount != 1 && h.bandCount != 3)
        return fail(NCS_ERR_CORRUPT, "the header's band count is neither 1 nor 3");
    if (h.width == 0 || h.height == 0) return fail(NCS_ERR_CORRUPT, "the header's image is empty");
    if (!isPowerOfTwo(h.tileSide))
        return fail(NCS_ERR_CORRUPT, "the header's tile side is unsound");
    return NCS_SUCCESS;
}

}  // namespace

Layout layoutFor(uint32_t width, uint32_t height, uint32_t bands) {
    // Halves the side until a full row of tiles, counted at one byte a sample, fits
    // kMaxTileRowBytes. At 64 it stops even if the row is still too big.
    uint32_t side = kMaxTileSide;
    while (side > kMinTileSide && uint64_t{side} * width * bands > kMaxTileRowBytes) side /= 2;
    // Narrow images keep the tiles no larger than they need to be.
    while (side > kMinTileSide && side / 2 >= std::max(width, height)) side /= 2;
    // A tile of side 2^n can be halved only n times. An image 200000 pixels long asks for 12
    // levels, but tiles of 1024 allow 10.
    uint8_t levels = std::min(levelsToCoarsest(width, height), log2Of(side));
    return {side, levels};
}

uint32_t tilesAcross(const ContainerHeader& h) {
    return static_cast<uint32_t>((uint64_t{h.width} + h.tileSide - 1) / h.tileSide);
}

uint32_t tilesDown(const ContainerHeader& h) {
    return static_cast<uint32_t>((uint64_t{h.height} + h.tileSide - 1) / h.tileSide);
}

TileRect tileRect(const ContainerHeader& h, uint32_t tx, uint32_t ty) {
    // Computed in 64 bits because x0 + tileSide can pass 2^32 at the far edge of a huge image.
    // With width 2500 and side 1024, tile 2 runs from 2048 to 2500. tx and ty must lie within the
    // tile counts, or the start would fall beyond the clipped end and width() would wrap.
    uint64_t x0 = uint64_t{tx} * h.tileSide, y0 = uint64_t{ty} * h.tileSide;
    return {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
            static_cast<uint32_t>(std::min<uint64_t>(x0 + h.tileSide, h.width)),
            static_cast<uint32_t>(std::min<uint64_t>(y0 + h.tileSide, h.height))};
}

uint64_t rawTileBytes(const ContainerHeader& h, const TileRect& t) {
    // Precision 8 fits one byte; 9 to 16 bits take two.
    uint64_t sampleBytes = h.precision > kMinPrecision ? 2 : 1;
    return uint64_t{t.width()} * t.height() * h.bandCount * sampleBytes;
}

uint64_t maxTileLength(const ContainerHeader& h, const TileRect& t) {
    // A generous ceiling for rejecting absurd index entries, not an estimate: a 64 by 64 grey tile
    // at 8 bits may take 2 * 4096 + 4096 = 12288 bytes.
    return 2 * rawTileBytes(h, t) + kTileHeaderRoom;
}

uint64_t tilesOffset(const ContainerHeader& h) {
    // Four tiles start at byte 120 in version 3 (40 + 4 * 20) and at 104 in version 2.
    return kHeaderSize + h.tileCount * indexEntrySize(h);
}

size_t indexEntrySize(const ContainerHeader& h) {
    return h.version == kVersionWithoutChecksums ? kEntryWithoutChecksum : kEntryWithChecksum;
}

uint32_t tileChecksum(const uint8_t* bytes, size_t size) {
    // 0 is the CRC of no bytes, zlib's starting value; crc32_z takes a length of any size.
    return static_cast<uint32_t>(crc32_z(0, bytes, size));
}

NCSError checkTileBytes(const ContainerHeader& h, const IndexEntry& entry, uint64_t tileIndex,
                        const std::vector<uint8_t>& bytes) {
    // The version is tested first because a version 2 entry has no stored checksum to compare
    // with.
    if (h.version == kVersionWithoutChecksums ||
        tileChecksum(bytes.data(), bytes.size()) == entry.checksum)
        return NCS_SUCCESS;
    return fail(NCS_ERR_CORRUPT, "tile " + std::to_string(tileIndex) +
                                     " is damaged: its bytes are not the ones written (checksum)");
}

void encodeHeader(const ContainerHeader& h, uint8_t (&bytes)[kHeaderSize]) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, kSignature, sizeof kSignature);
    // The version is written as given, and encodeIndex sizes its entries by the same field, so
    // both calls need the same header value.
    bytes[3] = h.version;
    put16(bytes + 4, kHeaderSize);
    put16(bytes + 6, h.bandCount);
    put32(bytes + 8, h.width);
    put32(bytes + 12, h.height);
    put32(bytes + 16, h.tileSide);
    bytes[20] = h.levels;
    bytes[21] = static_cast<uint8_t>(h.transform);
    bytes[22] = h.precision;
    put64(bytes + 24, h.tileCount);
    put64(bytes + 32, h.fileLength);
}

NCSError decodeHeader(const uint8_t (&bytes)[kHeaderSize], uint64_t fileSize, ContainerHeader& h) {
    // On failure h may be left partly filled; its fields count only after NCS_SUCCESS.
    if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0)
        return fail(NCS_ERR_NOT_OURS, "the file does not begin with our signature");
    if ((bytes[3] != kFormatVersion && bytes[3] != kVersionWithoutChecksums) ||
        get16(bytes + 4) != kHeaderSize)
        return fail(NCS_ERR_NOT_OURS, "version " + std::to_string(bytes[3]) + " of a container");
    h.version = bytes[3];
    h.bandCount = static_cast<uint16_t>(get16(bytes + 6));
    h.width = get32(bytes + 8);
    h.height = get32(bytes + 12);
    h.tileSide = get32(bytes + 16);
    h.levels = bytes[20];
    h.transform = static_cast<Transform>(bytes[21]);
    h.precision = bytes[22];
    h.tileCount = get64(bytes + 24);
    h.fileLength = get64(bytes + 32);
    // Fields before layout: checkLayout needs a real size and band count to derive the tiling, and
    // its tile count check is what bounds tilesOffset below.
    NCSError status = checkFields(bytes, h);
    if (status == NCS_SUCCESS) status = checkLayout(h);
    if (status != NCS_SUCCESS) return status;
    // Tested before the size comparisons, since a length of 0 could otherwise be reported as
    // surplus bytes at the end.
    if (h.fileLength == 0) return fail(NCS_ERR_TRUNCATED, "the file was never completed");
    // tileCount is at most 2^52, so the index's end cannot overflow.
    if (fileSize < h.fileLength || fileSize < tilesOffset(h))
        return fail(NCS_ERR_TRUNCATED, "the file is shorter than its header says (" +
                                           std::to_string(fileSize) + " of " +
                                           std::to_string(h.fileLength) + " bytes)");
    // Only a file longer than stated can get here with a difference. After this, fileSize and
    // fileLength are equal and the index is known to fit.
    if (fileSize != h.fileLength)
        return fail(NCS_ERR_CORRUPT, "bytes after the end that the header gives");
    return NCS_SUCCESS;
}

void encodeIndex(const ContainerHeader& h, const std::vector<IndexEntry>& index,
                 std::vector<uint8_t>& bytes) {
    const size_t entrySize = indexEntrySize(h);
    // Sized by the vector, not by h.tileCount, so the caller must supply one entry per tile, in
    // raster order.
    bytes.assign(index.size() * entrySize, 0);
    for (size_t i = 0; i < index.size(); ++i) {
        uint8_t* entry = bytes.data() + i * entrySize;
        put64(entry, index[i].offset);
        put64(entry + 8, index[i].length);
        if (entrySize == kEntryWithChecksum) put32(entry + 16, index[i].checksum);
    }
}

NCSError decodeIndex(const ContainerHeader& h, const std::vector<uint8_t>& bytes,
                     std::vector<IndexEntry>& index) {
    // The caller must pass at least tileCount * indexEntrySize(h) bytes; the loop reads that many
    // without looking at bytes.size().
    index.resize(h.tileCount);
    // Running end of the tiles accepted so far. In version 3, two tiles of 500 and 300 bytes must
    // have offsets 80 and 580, and the file must end at 880.
    uint64_t expected = tilesOffset(h);
    const uint32_t across = tilesAcross(h);
    const size_t entrySize = indexEntrySize(h);
    for (uint64_t i = 0; i < h.tileCount; ++i) {
        IndexEntry& e = index[i];
        const uint8_t* entry = bytes.data() + i * entrySize;
        e.offset = get64(entry);
        e.length = get64(entry + 8);
        if (entrySize == kEntryWithChecksum) e.checksum = get32(entry + 16);
        // Raster order: with 3 tiles across, entry 7 is column 1 of row 2.
        TileRect tile = tileRect(h, uint32_t(i % across), uint32_t(i / across));
        if (e.offset != expected)
            return fail(NCS_ERR_CORRUPT,
                        "the index puts tile " + std::to_string(i) + " out of its place");
        if (e.length < kMinTileLength || e.length > maxTileLength(h, tile))
            return fail(NCS_ERR_CORRUPT,
                        "the index gives tile " + std::to_string(i) + " an impossible length");
        // Written as a subtraction so that a huge length cannot overflow a sum. It cannot wrap
        // either: the offset equals expected, which starts within the file and grows only by
        // lengths that passed this test.
        if (e.length > h.fileLength - e.offset)
            return fail(NCS_ERR_TRUNCATED, "truncated at tile " + std::to_string(i));
        expected += e.length;
    }
    if (expected != h.fileLength) return fail(NCS_ERR_CORRUPT, "bytes after the last tile");
    return NCS_SUCCESS;
}

}  // namespace ncs

/*
 * Converts a 36-byte file header between its struct and its little-endian bytes, and holds the
 * size and tiling rules such a header must meet. Encoding copies the fields out unchecked, while
 * decoding stores them and then tests them in stages: the image size first, then the tiling, for
 * which the level count is computed afresh from that size, and last the length against the real
 * file. The tile counts divide by the tile sides, so they need a header whose sides are not zero,
 * as a decoded one's are. Nothing is kept between calls.
 */
#include "platform/ncs/container.h"

#include <algorithm>
#include <cstring>

#include "platform/ncs/limits.h"
#include "platform/ncs/ncs_ext.h"

namespace ncs {
namespace {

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

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The levels are the format's (the fewest that bring the coarsest level down to
// kCoarsestSide); any square power-of-two tile the codec accepts will do.
bool isSoundLayout(const ContainerHeader& h) {
    Layout expected = layoutFor(h.width, h.height);
    // The level comparison has to come before the shift: it stops a stored count such as 200, and
    // shifting a 32-bit value by 32 or more is undefined.
    return h.levels == expected.levels && h.tileWidth == h.tileHeight &&
           isPowerOfTwo(h.tileWidth) && h.tileWidth >= (uint32_t{1} << h.levels) &&
           h.tileWidth <= kMaxTileSide;
}

}  // namespace

Layout layoutFor(uint32_t width, uint32_t height) {
    // Each level halves the side, rounding up. For 5000 pixels, 6 levels leave 79, still above 64,
    // and 7 leave 40, so the result is 7. The side stays at 1024 up to 10 levels; a longer side of
    // 65537 needs 11 and gets tiles of 2048.
    uint32_t longer = std::max(width, height);
    uint8_t levels = 0;
    while ((uint64_t{longer} + (uint64_t{1} << levels) - 1) >> levels > kCoarsestSide) ++levels;
    uint32_t side = std::max(kTileSide, uint32_t{1} << levels);
    return {side, levels};
}

uint8_t lossyPrecision(float ratio) {
    if (ratio >= 40.0f) return kMinPrecision;
    return ratio >= 15.0f ? kMinPrecision + 1 : kMinPrecision + 2;
}

NCSError checkImageSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return NCS_ERR_ARGUMENT;
    if (width > kMaxImageSide || height > kMaxImageSide) return NCS_ERR_TOO_LARGE;
    // Widened before multiplying: in 32 bits, 65536 by 65536 would wrap to 0 and pass.
    if (uint64_t{width} * height > kMaxImagePixels) return NCS_ERR_TOO_LARGE;
    return NCS_SUCCESS;
}

void encodeHeader(const ContainerHeader& h, uint8_t (&bytes)[kHeaderSize]) {
    // Clears byte 27 too, which no field fills and decodeHeader requires to be zero.
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, kSignature, sizeof kSignature);
    bytes[3] = kFormatVersion;
    put16(bytes + 4, kHeaderSize);
    put16(bytes + 6, h.bandCount);
    put32(bytes + 8, h.width);
    put32(bytes + 12, h.height);
    put32(bytes + 16, h.tileWidth);
    put32(bytes + 20, h.tileHeight);
    bytes[24] = h.levels;
    bytes[25] = static_cast<uint8_t>(h.transform);
    bytes[26] = h.precision;
    put64(bytes + 28, h.codestreamLength);
}

NCSError decodeHeader(const uint8_t (&bytes)[kHeaderSize], uint64_t fileSize, ContainerHeader& h) {
    if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0 || bytes[3] != kFormatVersion ||
        get16(bytes + 4) != kHeaderSize)
        return NCS_ERR_NOT_OURS;
    h.bandCount = static_cast<uint16_t>(get16(bytes + 6));
    h.width = get32(bytes + 8);
    h.height = get32(bytes + 12);
    h.tileWidth = get32(bytes + 16);
    h.tileHeight = get32(bytes + 20);
    h.levels = bytes[24];
    h.codestreamLength = get64(bytes + 28);
    if (bytes[25] > 1 || bytes[26] < kMinPrecision || bytes[26] > kMaxPrecision || bytes[27] != 0)
        return NCS_ERR_CORRUPT;
    h.transform = static_cast<Transform>(bytes[25]);
    h.precision = bytes[26];
    if (h.bandCount != 1 && h.bandCount != 3) return NCS_ERR_CORRUPT;
    NCSError size = checkImageSize(h.width, h.height);
    // A zero side is the caller's mistake elsewhere, but here it came out of the file, so it is
    // reported as corruption.
    if (size != NCS_SUCCESS) return size == NCS_ERR_ARGUMENT ? NCS_ERR_CORRUPT : size;
    if (!isSoundLayout(h)) return NCS_ERR_CORRUPT;
    // The first test keeps the subtraction from wrapping below zero. A file of 1000 bytes must
    // state a codestream of 964.
    if (fileSize < kHeaderSize || h.codestreamLength != fileSize - kHeaderSize)
        return NCS_ERR_CORRUPT;
    return NCS_SUCCESS;
}

uint32_t tilesAcross(const ContainerHeader& h) {
    return static_cast<uint32_t>((uint64_t{h.width} + h.tileWidth - 1) / h.tileWidth);
}

uint32_t tilesDown(const ContainerHeader& h) {
    return static_cast<uint32_t>((uint64_t{h.height} + h.tileHeight - 1) / h.tileHeight);
}

}  // namespace ncs

// Our file container: the three signature bytes, a small versioned header and a
// tiled JPEG 2000 codestream. Byte layout, all integers little-endian:
//
//   0  3  signature 0x65 0x02 0x01
//   3  1  format version, 1
//   4  2  header size in bytes, 36 for version 1; the codestream starts there
//   6  2  band count, 1 (grey) or 3 (red, green, blue)
//   8  4  image width
//  12  4  image height
//  16  4  tile width
//  20  4  tile height
//  24  1  wavelet decomposition levels of every tile-component
//  25  1  transform: 0 reversible 5/3 (lossless), 1 irreversible 9/7
//  26  1  coded precision in bits, 8 to 16: the codestream's samples are the
//         image's bytes shifted left by (precision - 8)
//  27  1  zero
//  28  8  codestream length in bytes; the file ends with the codestream
//  36     JPEG 2000 codestream (SOC ... EOC), unsigned samples
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ncs.h"

namespace ncs {

constexpr uint8_t kSignature[3] = {0x65, 0x02, 0x01};
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 36;

// Tiles are square, of this side unless the levels need more (the codec wants
// a tile side of at least 2^levels).
constexpr uint32_t kTileSide = 1024;
// The coarsest resolution level is at most this long on the image's longer side.
constexpr uint32_t kCoarsestSide = 64;
constexpr uint8_t kMinPrecision = 8;
constexpr uint8_t kMaxPrecision = 16;

enum class Transform : uint8_t { Reversible53 = 0, Irreversible97 = 1 };

struct ContainerHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bandCount = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint8_t levels = 0;
    Transform transform = Transform::Reversible53;
    uint8_t precision = kMinPrecision;
    uint64_t codestreamLength = 0;
};

// Tile side and decomposition levels for an image of this size.
struct Layout {
    uint32_t tileSide;
    uint8_t levels;
};
Layout layoutFor(uint32_t width, uint32_t height);

// Coded precision of a lossy file at a target ratio. The rate control can only drop
// coding passes, so the 9/7 quantiser must be fine enough that all of them would
// pass the byte budget: at 8 bits smooth photos stop near 35:1, at 9 bits near
// 14:1, at 10 bits near 6:1. Each bit more costs time, so only lower ratios get more.
uint8_t lossyPrecision(float ratio);

// NCS_SUCCESS when the size is within the format and our limits.
NCSError checkImageSize(uint32_t width, uint32_t height);

void encodeHeader(const ContainerHeader& header, uint8_t (&bytes)[kHeaderSize]);
// Parses and checks every field, against fileSize too.
NCSError decodeHeader(const uint8_t (&bytes)[kHeaderSize], uint64_t fileSize,
                      ContainerHeader& header);

// Tiles across and down.
uint32_t tilesAcross(const ContainerHeader& header);
uint32_t tilesDown(const ContainerHeader& header);

}  // namespace ncs

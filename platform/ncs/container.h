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
//  26  2  zero
//  28  8  codestream length in bytes; the file ends with the codestream
//  36     JPEG 2000 codestream (SOC ... EOC), 8 bits unsigned per sample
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

enum class Transform : uint8_t { Reversible53 = 0, Irreversible97 = 1 };

struct ContainerHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bandCount = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint8_t levels = 0;
    Transform transform = Transform::Reversible53;
    uint64_t codestreamLength = 0;
};

// Tile side and decomposition levels for an image of this size.
struct Layout {
    uint32_t tileSide;
    uint8_t levels;
};
Layout layoutFor(uint32_t width, uint32_t height);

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

// Our file container, version 3: the three signature bytes, a small header, an
// index of tiles with their checksums, then one independent JPEG 2000 codestream
// per tile. Each tile's
// codestream (SOC ... EOC) holds exactly that tile as its whole image, so a tile
// decodes with nothing but its own bytes. All integers little-endian:
//
//   0  3  signature 0x65 0x02 0x01
//   3  1  format version, 3; version 2 (the same without checksums) is still read,
//         a file of any other version is not ours
//   4  2  header size in bytes, 40; the index starts there
//   6  2  band count, 1 (grey) or 3 (red, green, blue)
//   8  4  image width, 1 to 2^32 - 1
//  12  4  image height, 1 to 2^32 - 1
//  16  4  tile side: tiles are squares of this side, a power of two from 64 to
//         1024, cut by the image's right and bottom edges
//  20  1  wavelet decomposition levels of every tile, at most log2(tile side)
//  21  1  transform: 0 reversible 5/3 (lossless), 1 irreversible 9/7 (lossy; any
//         tile may still be 5/3, stored losslessly where that is smaller)
//  22  1  coded precision in bits, 8 to 16: the codestream's samples are the
//         image's bytes shifted left by (precision - 8)
//  23  1  zero
//  24  8  tile count: tiles across x tiles down
//  32  8  file length in bytes; 0 while the file is being written
//  40     the index: for each tile in raster order, u64 offset of its codestream
//         from the file's start, u64 length, u32 CRC-32 of the codestream (zlib's,
//         as in PNG and gzip; version 2 has no checksum, 16 bytes an entry); the
//         codestreams follow the index back to back in the same order and end the file
//
// A tile's codestream: SOC; SIZ of the tile's size at offset 0, one tile of the
// file's tile side, the file's bands at the coded precision, unsigned, no
// subsampling; CAP for high-throughput block coding; COD; QCD; COM; one tile-part
// (SOT, SOD, data); EOC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/ncs.h"

namespace ncs {

constexpr uint8_t kSignature[3] = {0x65, 0x02, 0x01};
constexpr uint8_t kFormatVersion = 3;
// The version before tiles had checksums: read as it is, never written.
constexpr uint8_t kVersionWithoutChecksums = 2;
constexpr size_t kHeaderSize = 40;

constexpr uint32_t kMinTileSide = 64;
constexpr uint32_t kMaxTileSide = 1024;
// The coarsest resolution level is at most this long on the image's longer side,
// as far as the tile side allows; views reduce the rest by averaging.
constexpr uint32_t kCoarsestSide = 64;
constexpr uint8_t kMinPrecision = 8;
constexpr uint8_t kMaxPrecision = 16;

enum class Transform : uint8_t { Reversible53 = 0, Irreversible97 = 1 };

struct ContainerHeader {
    uint8_t version = kFormatVersion;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bandCount = 0;
    uint32_t tileSide = 0;
    uint8_t levels = 0;
    Transform transform = Transform::Reversible53;
    uint8_t precision = kMinPrecision;
    uint64_t tileCount = 0;
    uint64_t fileLength = 0;
};

// Where one tile's codestream lies in the file, and its checksum (0 in version 2).
struct IndexEntry {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint32_t checksum = 0;
};

// Bytes of an index entry of the header's version.
size_t indexEntrySize(const ContainerHeader& header);
// The checksum of a tile's codestream, as the index holds it.
uint32_t tileChecksum(const uint8_t* bytes, size_t size);
// NCS_SUCCESS when a tile's codestream, as read, is the one written; always so in
// version 2, whose index holds no checksums.
NCSError checkTileBytes(const ContainerHeader& header, const IndexEntry& entry,
                        uint64_t tileIndex, const std::vector<uint8_t>& bytes);

// A tile's rectangle in file pixels, half-open.
struct TileRect {
    uint32_t x0, y0, x1, y1;
    uint32_t width() const { return x1 - x0; }
    uint32_t height() const { return y1 - y0; }
};

// Tile side and decomposition levels for an image of this size and band count.
struct Layout {
    uint32_t tileSide;
    uint8_t levels;
};
Layout layoutFor(uint32_t width, uint32_t height, uint32_t bands);

uint32_t tilesAcross(const ContainerHeader& header);
uint32_t tilesDown(const ContainerHeader& header);
TileRect tileRect(const ContainerHeader& header, uint32_t tx, uint32_t ty);
// Bytes of a tile's samples at the coded precision (one or two bytes a sample).
uint64_t rawTileBytes(const ContainerHeader& header, const TileRect& tile);
// The longest codestream a tile of ours may have: its samples and room for headers.
uint64_t maxTileLength(const ContainerHeader& header, const TileRect& tile);
// Where the tiles start: after the header and the index.
uint64_t tilesOffset(const ContainerHeader& header);

void encodeHeader(const ContainerHeader& header, uint8_t (&bytes)[kHeaderSize]);
// Parses and checks every field, against fileSize too: the index must fit in the
// file before anyone allocates for it.
NCSError decodeHeader(const uint8_t (&bytes)[kHeaderSize], uint64_t fileSize,
                      ContainerHeader& header);

void encodeIndex(const ContainerHeader& header, const std::vector<IndexEntry>& index,
                 std::vector<uint8_t>& bytes);
// Parses the index and checks that its tiles lie back to back, in order, from the
// end of the index to the end of the file, each of a length a tile of ours can have.
NCSError decodeIndex(const ContainerHeader& header, const std::vector<uint8_t>& bytes,
                     std::vector<IndexEntry>& index);

}  // namespace ncs

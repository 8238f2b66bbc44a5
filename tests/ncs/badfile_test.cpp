#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "bytes.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

using testbytes::Bytes;

// A sound file to damage: 1100 x 20 RGB at ratio 5, two tiles of side 1024 side by
// side. Its header (40 bytes, little-endian) holds at 3 the version, 4 the header
// size, 6 the band count, 8 width, 12 height, 16 the tile side, 20 the levels, 21 the
// transform, 22 the coded precision, 23 a zero, 24 the tile count, 32 the file
// length. The index follows at 40: per tile a u64 offset, a u64 length and a u32
// checksum (kEntry bytes). Each
// tile's codestream starts with SOC (2 bytes) and SIZ (2 + 47 bytes: capabilities at
// 4, Xsiz at 6, Ysiz at 10 from the codestream's start), then for high-throughput
// block coding CAP (2 + 8 bytes), then COD (Scod 4 bytes in, levels 9, code-block
// exponents 10 and 11, style 12, transform 13), then QCD (style 4 bytes in, then the
// steps): codAt and qcdAt find them.
constexpr size_t kIndex = 40;
constexpr size_t kEntry = 20;
constexpr size_t kSizAt = 2;
// A lossless tile's QCD: at 65, its length at 67, the style at 69, then a byte a sub-band.
constexpr size_t kLosslessQcdAt = 65;
constexpr size_t kCapAt = 51;

// A patterned 1100 x 20 RGB image saved at ratio.
Bytes patternFile(float ratio) {
    Image image(1100, 20, 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 13 % 251);
    TempDir dir;
    EXPECT_EQ(compress(image, dir.file("pattern.ecw"), ratio), NCS_SUCCESS);
    return readFile(dir.file("pattern.ecw"));
}

const Bytes& soundFile() {
    static const Bytes bytes = patternFile(5);
    return bytes;
}

// The same image without loss: 8-bit coded samples, one byte each.
const Bytes& losslessFile() {
    static const Bytes bytes = patternFile(1);
    return bytes;
}

using testbytes::get16be;
using testbytes::get64le;
using testbytes::put16be;
using testbytes::put16le;
using testbytes::put32be;
using testbytes::put32le;
using testbytes::put64le;

size_t tileOffset(const Bytes& b, int tile) { return size_t(ncstest::tileOffset(b, tile)); }
uint64_t tileLength(const Bytes& b, int tile) { return ncstest::tileLength(b, tile); }

// Where the main header's segment of marker starts, from the tile's start.
size_t segmentAt(const Bytes& b, int tile, uint32_t marker) {
    const size_t start = tileOffset(b, tile);
    size_t at = 2;  // past SOC
    while (get16be(b, start + at) != marker) at += 2 + get16be(b, start + at + 2);
    return at;
}
size_t codAt(const Bytes& b, int tile) { return segmentAt(b, tile, 0xFF52); }
size_t qcdAt(const Bytes& b, int tile) { return segmentAt(b, tile, 0xFF5C); }

// Inserts bytes into tile 0's codestream at offset at from its start, and makes the
// index, the tile-part length and the file length true again.
void insertIntoFirstTile(Bytes& b, size_t at, const Bytes& extra) {
    size_t start = tileOffset(b, 0);
    b.insert(b.begin() + long(start + at), extra.begin(), extra.end());
    put64le(b, kIndex + 8, tileLength(b, 0) + extra.size());
    put64le(b, kIndex + kEntry, tileOffset(b, 1) + extra.size());
    put64le(b, 32, b.size());
    // The one tile-part runs from its SOT to the EOC.
    const uint8_t sot[] = {0xFF, 0x90, 0x00, 0x0A};
    auto found = std::search(b.begin() + long(start), b.end(), sot, sot + 4);
    size_t sotAt = size_t(found - b.begin());
    uint32_t psot = uint32_t(start + tileLength(b, 0) - 2 - sotAt);
    put32be(b, sotAt + 6, psot);
}

// Cuts the last bytes of tile 0's coded data, keeping its EOC, and makes the
// tile-part, the index and the file length true again: only the packets lie.
void cutCodedData(Bytes& b, size_t bytes) {
    const size_t start = tileOffset(b, 0), end = start + size_t(tileLength(b, 0));
    Bytes eoc(b.begin() + long(end - 2 - bytes), b.begin() + long(end));
    eoc.erase(eoc.begin(), eoc.end() - 2);
    b.erase(b.begin() + long(end - 2 - bytes), b.begin() + long(end));
    put64le(b, kIndex + 8, tileLength(b, 0) - bytes - 2);
    put64le(b, kIndex + kEntry, tileOffset(b, 1) - bytes - 2);
    // Put back as an insertion, which makes the lengths true again.
    insertIntoFirstTile(b, size_t(tileLength(b, 0)), eoc);
}

// Puts `length` bytes of nothing in place of a tile's codestream, keeping the index
// and the file length true: what the index says of the length is then all that can
// refuse the file at open.
void resizeTile(Bytes& b, int tile, uint64_t length) {
    const size_t start = tileOffset(b, tile);
    const uint64_t old = tileLength(b, tile);
    b.erase(b.begin() + long(start), b.begin() + long(start + old));
    b.insert(b.begin() + long(start), size_t(length), 0);
    put64le(b, kIndex + kEntry * size_t(tile) + 8, length);
    if (tile == 0) put64le(b, kIndex + kEntry, tileOffset(b, 1) - old + length);
    put64le(b, 32, b.size());
}

// The longest codestream the index allows for a tile of the sound file's, `width`
// samples wide and 20 high: twice its samples (two bytes each above 8 coded bits, as
// classic lossy files have), and 4096 bytes of headers. Tile 0 is 1024 wide, tile 1
// the 76 that the image's right edge leaves.
uint64_t longestTile(const Bytes& b, uint64_t width) {
    const uint64_t sampleBytes = b.at(22) > 8 ? 2 : 1;
    return 2 * (width * 20 * 3 * sampleBytes) + 4096;
}

// The header of an image of 2^32 - 1 pixels a side, as our compressor would lay it
// out (tiles of 64, 6 levels, 2^52 tiles), followed by a few bytes.
Bytes hugeClaim() {
    Bytes b(48, 0);
    const uint8_t start[] = {0x65, 0x02, 0x01, 3, 40, 0, 3, 0};
    std::copy(std::begin(start), std::end(start), b.begin());
    put32le(b, 8, 0xFFFFFFFFu);
    put32le(b, 12, 0xFFFFFFFFu);
    put32le(b, 16, 64);
    b[20] = 6;
    b[21] = 1;
    b[22] = 8;
    put64le(b, 24, uint64_t{1} << 52);
    put64le(b, 32, b.size());
    return b;
}

// 125 bytes in version 2 (no checksum to pass): the header of a 16 x 16 RGB file, its
// index of one tile, and the tile cut right after a QCD marker whose length, 2,
// leaves no room for its first field.
Bytes qcdOfNoFields() {
    Image image(16, 16, 3);
    TempDir dir;
    EXPECT_EQ(compress(image, dir.file("small.ecw"), 1), NCS_SUCCESS);
    Bytes b = readFile(dir.file("small.ecw"));
    b.resize(kIndex + kEntry + kLosslessQcdAt + 2);
    b.push_back(0x00);
    b.push_back(0x02);
    put64le(b, kIndex + 8, b.size() - kIndex - kEntry);
    put64le(b, 32, b.size());
    return withoutChecksums(b);
}

// Where a file is refused: at open when its header or index is at fault, at the first
// view that reads a tile whose codestream is not one of ours.
enum class Stage { Open, View };

// Each tree's own file of two tiles side by side (tests/ncs/fixtures), its first tile
// lossy (high-throughput blocks natively, classic in the Windows tree) and its second,
// flat, lossless; and one the Windows tree wrote before its tiles took one step, both
// classic 9/7 at 11 bits.
const Bytes& fixture(const char* name) {
    static std::map<std::string, Bytes> files;
    Bytes& bytes = files[name];
    if (bytes.empty()) bytes = readFile(std::string(NCS_FIXTURE_DIR) + "/" + name);
    return bytes;
}
const Bytes& highThroughputFile() { return fixture("high-throughput.ecw"); }
const Bytes& classicFile() { return fixture("classic.ecw"); }
const Bytes& earlierClassicFile() { return fixture("classic-earlier.ecw"); }

struct BadFile {
    const char* what;
    std::function<void(Bytes&)> damage;
    NCSError expected;
    Stage stage = Stage::Open;
    // The sentence that says why, where the first of several checks must be the one
    // to refuse it; null: not looked at.
    const char* detail = nullptr;
    // The tiles' checksums made true again after the damage, so that the checks
    // behind them are what refuses it.
    bool resealed = true;
    // The file damaged: this tree's lossy file unless said.
    const Bytes& (*base)() = soundFile;
};

// Opens the file and, when that succeeds, reads a whole view of it; the stage is the
// one that failed.
NCSError openAndRead(const std::string& path, Stage* stage = nullptr) {
    NCSFileView* view = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &view, nullptr);
    if (stage != nullptr) *stage = Stage::Open;
    if (status != NCS_SUCCESS) {
        EXPECT_EQ(view, nullptr);
        return status;
    }
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    if (stage != nullptr) *stage = Stage::View;
    Image image;
    return readWhole(path, image);
}

class RefusedFile : public ::testing::TestWithParam<BadFile> {};

// Each hostile file is refused with its status and a sentence of detail, at its stage.
TEST_P(RefusedFile, WithItsStatus) {
    Bytes bytes = GetParam().base();
    ASSERT_FALSE(bytes.empty());
    GetParam().damage(bytes);
    if (GetParam().resealed) resealTiles(bytes);
    TempDir dir;
    writeFile(dir.file("bad.ecw"), bytes);
    Stage stage = Stage::Open;
    EXPECT_EQ(openAndRead(dir.file("bad.ecw"), &stage), GetParam().expected) << GetParam().what;
    EXPECT_EQ(stage, GetParam().stage) << GetParam().what;
    if (GetParam().detail != nullptr) {
        EXPECT_STREQ(NCSGetLastErrorText(), GetParam().detail) << GetParam().what;
    }
}

void swapTiles(Bytes& b) {
    for (size_t i = 0; i < kEntry; ++i) std::swap(b[kIndex + i], b[kIndex + kEntry + i]);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        BadFile{"empty", [](Bytes& b) { b.clear(); }, NCS_ERR_NOT_OURS},
        BadFile{"two bytes", [](Bytes& b) { b.resize(2); }, NCS_ERR_NOT_OURS},
        BadFile{"the signature alone", [](Bytes& b) { b.resize(3); }, NCS_ERR_TRUNCATED},
        BadFile{"another signature", [](Bytes& b) { b[2] = 0x02; }, NCS_ERR_NOT_OURS},
        BadFile{"the signature, then someone else's header",
                [](Bytes& b) {
                    uint32_t state = 7;
                    for (size_t i = 3; i < b.size(); ++i)
                        b[i] = uint8_t((state = state * 69069 + 1) >> 24);
                },
                NCS_ERR_NOT_OURS},
        BadFile{"version 1", [](Bytes& b) { b[3] = 1; }, NCS_ERR_NOT_OURS},
        BadFile{"a later version", [](Bytes& b) { b[3] = 4; }, NCS_ERR_NOT_OURS, Stage::Open,
                "version 4 of a container"},
        BadFile{"version 2 said of an index with checksums", [](Bytes& b) { b[3] = 2; },
                NCS_ERR_CORRUPT},
        BadFile{"a byte of coded data changed",
                [](Bytes& b) { b[tileOffset(b, 1) + tileLength(b, 1) / 2] ^= 0x10; },
                NCS_ERR_CORRUPT, Stage::View,
                "tile 1 is damaged: its bytes are not the ones written (checksum)", false},
        BadFile{"a checksum changed", [](Bytes& b) { b[kIndex + kEntry + 16] ^= 0x01; },
                NCS_ERR_CORRUPT, Stage::View,
                "tile 1 is damaged: its bytes are not the ones written (checksum)", false},
        BadFile{"a checksum of zero", [](Bytes& b) { put32le(b, kIndex + kEntry + 16, 0); },
                NCS_ERR_CORRUPT, Stage::View,
                "tile 1 is damaged: its bytes are not the ones written (checksum)", false},
        BadFile{"another header size", [](Bytes& b) { put16le(b, 4, 36); }, NCS_ERR_NOT_OURS},
        BadFile{"zero bands", [](Bytes& b) { put16le(b, 6, 0); }, NCS_ERR_CORRUPT},
        BadFile{"two bands", [](Bytes& b) { put16le(b, 6, 2); }, NCS_ERR_CORRUPT},
        BadFile{"259 bands, three in the low byte", [](Bytes& b) { put16le(b, 6, 0x0103); },
                NCS_ERR_CORRUPT},
        BadFile{"one band for three-band tiles", [](Bytes& b) { put16le(b, 6, 1); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"no height", [](Bytes& b) { put32le(b, 12, 0); }, NCS_ERR_CORRUPT, Stage::Open,
                "the header's image is empty"},
        BadFile{"no width", [](Bytes& b) { put32le(b, 8, 0); }, NCS_ERR_CORRUPT, Stage::Open,
                "the header's image is empty"},
        BadFile{"a width of more tiles than the index holds", [](Bytes& b) { put32le(b, 8, 3000); },
                NCS_ERR_CORRUPT},
        BadFile{"a width its tiles are not", [](Bytes& b) { put32le(b, 8, 1101); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"2^32 - 1 pixels a side in 48 bytes", [](Bytes& b) { b = hugeClaim(); },
                NCS_ERR_TRUNCATED},
        BadFile{"a tile side that is not the image's", [](Bytes& b) { put32le(b, 16, 512); },
                NCS_ERR_CORRUPT},
        BadFile{"a tile side that is not a power of two", [](Bytes& b) { put32le(b, 16, 1000); },
                NCS_ERR_CORRUPT, Stage::Open, "the header's tile side is unsound"},
        BadFile{"a tile side of 1, a power of two but not the tiling", [](Bytes& b) { put32le(b, 16, 1); },
                NCS_ERR_CORRUPT, Stage::Open, "the header's tiling is not the one for its image size"},
        BadFile{"a tile side of 0", [](Bytes& b) { put32le(b, 16, 0); }, NCS_ERR_CORRUPT,
                Stage::Open, "the header's tile side is unsound"},
        BadFile{"too few levels", [](Bytes& b) { b[20] = 2; }, NCS_ERR_CORRUPT},
        BadFile{"one level more than the tiling's", [](Bytes& b) { b[20] = uint8_t(b[20] + 1); },
                NCS_ERR_CORRUPT, Stage::Open, "the header's tiling is not the one for its image size"},
        BadFile{"as many levels as the tile side allows",
                [](Bytes& b) { b[20] = 10; }, NCS_ERR_CORRUPT, Stage::Open,
                "the header's tiling is not the one for its image size"},
        BadFile{"an unknown transform", [](Bytes& b) { b[21] = 7; }, NCS_ERR_CORRUPT},
        BadFile{"transform 2", [](Bytes& b) { b[21] = 2; }, NCS_ERR_CORRUPT},
        BadFile{"lossless said of lossy tiles", [](Bytes& b) { b[21] = 0; }, NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a precision below a byte", [](Bytes& b) { b[22] = 7; }, NCS_ERR_CORRUPT},
        BadFile{"a precision of 16 bits, not the tiles'", [](Bytes& b) { b[22] = 16; },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a precision above 16 bits", [](Bytes& b) { b[22] = 17; }, NCS_ERR_CORRUPT},
        BadFile{"a precision that is not the tiles'", [](Bytes& b) { b[22] = 12; },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"the reserved byte set", [](Bytes& b) { b[23] = 1; }, NCS_ERR_CORRUPT},
        BadFile{"a tile count that is not the image's", [](Bytes& b) { put64le(b, 24, 3); },
                NCS_ERR_CORRUPT},
        BadFile{"never completed", [](Bytes& b) { put64le(b, 32, 0); }, NCS_ERR_TRUNCATED},
        BadFile{"a file length past 2^56", [](Bytes& b) { put64le(b, 32, b.size() + (1ull << 56)); },
                NCS_ERR_TRUNCATED},
        BadFile{"one byte short", [](Bytes& b) { b.pop_back(); }, NCS_ERR_TRUNCATED},
        BadFile{"cut inside the index", [](Bytes& b) { b.resize(kIndex + kEntry + 4); },
                NCS_ERR_TRUNCATED},
        BadFile{"bytes after the end", [](Bytes& b) { b.insert(b.end(), {0, 1, 2, 3}); },
                NCS_ERR_CORRUPT},
        BadFile{"bytes after the last tile, in the file's length",
                [](Bytes& b) {
                    b.insert(b.end(), {0, 1, 2, 3});
                    put64le(b, 32, b.size());
                },
                NCS_ERR_CORRUPT, Stage::Open, "bytes after the last tile"},
        BadFile{"the index alone, its length saying so",
                [](Bytes& b) {
                    b.resize(kIndex + 2 * kEntry);
                    put64le(b, 32, b.size());
                },
                NCS_ERR_TRUNCATED, Stage::Open, "truncated at tile 0"},
        BadFile{"an index that points outside the file",
                [](Bytes& b) { put64le(b, kIndex, uint64_t{1} << 62); }, NCS_ERR_CORRUPT},
        BadFile{"a last tile that runs past the end",
                [](Bytes& b) { put64le(b, kIndex + kEntry + 8, tileLength(b, 1) + 100); },
                NCS_ERR_TRUNCATED},
        BadFile{"a tile longer than a tile can be",
                [](Bytes& b) { put64le(b, kIndex + 8, uint64_t{1} << 40); }, NCS_ERR_CORRUPT},
        BadFile{"a tile of the shortest length", [](Bytes& b) { resizeTile(b, 0, 64); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile shorter than any", [](Bytes& b) { resizeTile(b, 0, 63); }, NCS_ERR_CORRUPT},
        BadFile{"a tile of the longest length", [](Bytes& b) { resizeTile(b, 0, longestTile(b, 1024)); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile longer than the longest",
                [](Bytes& b) { resizeTile(b, 0, longestTile(b, 1024) + 1); }, NCS_ERR_CORRUPT},
        BadFile{"a lossless tile at its longest",
                [](Bytes& b) {
                    b = losslessFile();
                    resizeTile(b, 0, longestTile(b, 1024));
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a lossless tile longer than its longest",
                [](Bytes& b) {
                    b = losslessFile();
                    resizeTile(b, 0, longestTile(b, 1024) + 1);
                },
                NCS_ERR_CORRUPT},
        BadFile{"the edge tile at its longest", [](Bytes& b) { resizeTile(b, 1, longestTile(b, 76)); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"the edge tile longer than its longest",
                [](Bytes& b) { resizeTile(b, 1, longestTile(b, 76) + 1); }, NCS_ERR_CORRUPT},
        BadFile{"overlapping tiles",
                [](Bytes& b) {
                    put64le(b, kIndex + kEntry, tileOffset(b, 1) - 10);
                    put64le(b, kIndex + kEntry + 8, tileLength(b, 1) + 10);
                },
                NCS_ERR_CORRUPT},
        BadFile{"tiles out of order", swapTiles, NCS_ERR_CORRUPT},
        BadFile{"a tile that claims 65535 x 65535 in its SIZ",
                [](Bytes& b) {
                    put32be(b, tileOffset(b, 1) + kSizAt + 6, 65535);
                    put32be(b, tileOffset(b, 1) + kSizAt + 10, 65535);
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile one pixel narrower than its place",
                [](Bytes& b) { put32be(b, tileOffset(b, 0) + kSizAt + 6, 1023); }, NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile with two components",
                [](Bytes& b) { b[tileOffset(b, 0) + kSizAt + 39] = 2; }, NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a COD with precincts", [](Bytes& b) { b[tileOffset(b, 0) + codAt(b, 0) + 4] = 1; },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a COD with 4 x 4 code blocks",
                [](Bytes& b) {
                    b[tileOffset(b, 1) + codAt(b, 1) + 10] = 0;
                    b[tileOffset(b, 1) + codAt(b, 1) + 11] = 0;
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a COD of more levels", [](Bytes& b) { b[tileOffset(b, 0) + codAt(b, 0) + 9] = 9; },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile that ends with a QCD of length 2", [](Bytes& b) { b = qcdOfNoFields(); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a QCD one step coarser in a sub-band",
                [](Bytes& b) { b[tileOffset(b, 0) + qcdAt(b, 0) + 7] += 0x08; }, NCS_ERR_CORRUPT,
                Stage::View},
        BadFile{"a QCD of another mantissa in a sub-band",
                [](Bytes& b) { b[tileOffset(b, 1) + qcdAt(b, 1) + 6] ^= 0x01; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, classicFile},
        BadFile{"a QCD coarser in every sub-band",
                [](Bytes& b) {
                    const size_t qcd = tileOffset(b, 0) + qcdAt(b, 0);
                    for (size_t at = qcd + 5; at < qcd + 5 + 2 * 16; at += 2) b[at] += 0x08;
                },
                NCS_ERR_CORRUPT, Stage::View, nullptr, true, earlierClassicFile},
        BadFile{"a classic QCD whose steps follow no one base step",
                [](Bytes& b) { b[tileOffset(b, 0) + qcdAt(b, 0) + 9] ^= 0x01; },
                NCS_ERR_CORRUPT, Stage::View, nullptr, true, classicFile},
        BadFile{"a lossless QCD of another exponent for LL",
                [](Bytes& b) {
                    b = losslessFile();
                    b[tileOffset(b, 0) + qcdAt(b, 0) + 5] += 0x08;
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a lossless QCD of another exponent",
                [](Bytes& b) {
                    b = losslessFile();
                    b[tileOffset(b, 1) + qcdAt(b, 1) + 6] += 0x08;
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile whose coded data is cut short", [](Bytes& b) { cutCodedData(b, 100); },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a COC after the COD",
                [](Bytes& b) {
                    insertIntoFirstTile(b, codAt(b, 0) + 14,
                                        {0xFF, 0x53, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0x00,
                                         0x00, 0x00});
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a POC in the tile-part header",
                [](Bytes& b) {
                    size_t sodAt = 0;
                    for (size_t i = tileOffset(b, 0); i + 1 < b.size(); ++i)
                        if (b[i] == 0xFF && b[i + 1] == 0x93) {
                            sodAt = i - tileOffset(b, 0);
                            break;
                        }
                    insertIntoFirstTile(b, sodAt, {0xFF, 0x5F, 0x00, 0x09, 0, 0, 0, 1, 5, 1, 0});
                },
                NCS_ERR_CORRUPT, Stage::View},
        BadFile{"a tile without its EOC",
                [](Bytes& b) { b[tileOffset(b, 1) + tileLength(b, 1) - 1] = 0; },
                NCS_ERR_CORRUPT, Stage::View},
        // High-throughput tiles: SIZ's capabilities, CAP, COD's style and QCD belong together.
        BadFile{"high-throughput capabilities without a CAP",
                [](Bytes& b) { b[tileOffset(b, 0) + kCapAt + 1] = 0x64; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"classic capabilities before a CAP",
                [](Bytes& b) { b[tileOffset(b, 0) + kSizAt + 4] = 0; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"a CAP of another part",
                [](Bytes& b) { b[tileOffset(b, 0) + kCapAt + 5] ^= 0x04; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"a CAP for reversible coding",
                [](Bytes& b) { b[tileOffset(b, 0) + kCapAt + 9] ^= 0x20; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"a CAP that mixes block coders",
                [](Bytes& b) { b[tileOffset(b, 0) + kCapAt + 8] |= 0xC0; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"high-throughput capabilities over classic code blocks",
                [](Bytes& b) { b[tileOffset(b, 0) + codAt(b, 0) + 12] = 0; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"high-throughput code blocks of another style",
                [](Bytes& b) { b[tileOffset(b, 0) + codAt(b, 0) + 12] |= 0x01; },
                NCS_ERR_CORRUPT, Stage::View, nullptr, true,
                highThroughputFile},
        BadFile{"high-throughput code blocks with the 5/3 wavelet",
                [](Bytes& b) { b[tileOffset(b, 0) + codAt(b, 0) + 13] = 1; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"a high-throughput QCD with two guard bits",
                [](Bytes& b) { b[tileOffset(b, 0) + qcdAt(b, 0) + 4] = 0x42; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"a high-throughput QCD whose steps follow no one base step",
                [](Bytes& b) { b[tileOffset(b, 0) + qcdAt(b, 0) + 9] ^= 0x01; },
                NCS_ERR_CORRUPT, Stage::View, nullptr, true,
                highThroughputFile},
        BadFile{"a high-throughput QCD of a base step coarser than any we take",
                [](Bytes& b) {
                    const size_t qcd = tileOffset(b, 0) + qcdAt(b, 0);
                    const size_t end = qcd + 2 + get16be(b, qcd + 2);
                    for (size_t at = qcd + 5; at < end; at += 2) b[at] = uint8_t(b[at] - 0x38);
                },
                NCS_ERR_CORRUPT, Stage::View, "tile 0 is damaged: its QCD is not one of ours", true,
                highThroughputFile},
        BadFile{"a high-throughput QCD of a base step finer than any we take",
                [](Bytes& b) {
                    const size_t qcd = tileOffset(b, 0) + qcdAt(b, 0);
                    const size_t end = qcd + 2 + get16be(b, qcd + 2);
                    for (size_t at = qcd + 5; at < end; at += 2) b[at] = uint8_t(b[at] + 0x38);
                },
                NCS_ERR_CORRUPT, Stage::View, "tile 0 is damaged: its QCD is not one of ours", true,
                highThroughputFile},
        BadFile{"a comment longer than ours",
                [](Bytes& b) {
                    const size_t com = segmentAt(b, 0, 0xFF64);
                    const uint32_t length = get16be(b, tileOffset(b, 0) + com + 2);
                    put16be(b, tileOffset(b, 0) + com + 2, 257);
                    insertIntoFirstTile(b, com + 2 + length, Bytes(257 - length, 'x'));
                },
                NCS_ERR_CORRUPT, Stage::View, "tile 0 is damaged: its comment is not one of ours"},
        BadFile{"a lossless tile of a lossy file with another exponent",
                [](Bytes& b) { b[tileOffset(b, 1) + qcdAt(b, 1) + 6] += 0x08; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, highThroughputFile},
        BadFile{"a classic QCD of another mantissa",
                [](Bytes& b) { b[tileOffset(b, 0) + qcdAt(b, 0) + 8] ^= 0x01; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, earlierClassicFile},
        BadFile{"a classic tile with the high-throughput style",
                [](Bytes& b) { b[tileOffset(b, 0) + codAt(b, 0) + 12] = 0x40; }, NCS_ERR_CORRUPT,
                Stage::View, nullptr, true, classicFile}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return testName(p.param.what); });

TEST(RefusedFile, SaysWhyInASentenceOfItsOwn) {
    Bytes bytes = soundFile();
    put64le(bytes, kIndex + kEntry + 8, tileLength(bytes, 1) + 100);
    TempDir dir;
    writeFile(dir.file("cut.ecw"), bytes);
    NCSFileView* view = nullptr;
    ASSERT_EQ(NCScbmOpenFileView(dir.file("cut.ecw").c_str(), &view, nullptr), NCS_ERR_TRUNCATED);
    EXPECT_STREQ(NCSGetLastErrorText(), "truncated at tile 1");
    EXPECT_STREQ(NCSGetErrorText(NCS_ERR_TRUNCATED), "the file is cut short");
    ASSERT_EQ(NCScbmOpenFileView(dir.file("absent.ecw").c_str(), &view, nullptr),
              NCS_ERR_FILE_OPEN);
    EXPECT_STRNE(NCSGetLastErrorText(), "truncated at tile 1");
    ASSERT_EQ(NCScbmOpenFileView(nullptr, &view, nullptr), NCS_ERR_ARGUMENT);
    EXPECT_STREQ(NCSGetLastErrorText(), "");
}

// A caller that cleans up after a failure still finds its reason, with OpenJPEG's
// own first words where it gave some: releases leave the detail alone.
TEST(RefusedFile, KeepsItsReasonThroughTheRelease) {
    Bytes bytes = soundFile();
    cutCodedData(bytes, 100);
    resealTiles(bytes);
    TempDir dir;
    writeFile(dir.file("cut.ecw"), bytes);
    NCSFileView* view = nullptr;
    ASSERT_EQ(NCScbmOpenFileView(dir.file("cut.ecw").c_str(), &view, nullptr), NCS_SUCCESS);
    uint32_t bands[] = {0, 1, 2};
    ASSERT_EQ(NCScbmSetFileView(view, 3, bands, 0, 0, 1099, 19, 1100, 20), NCS_SUCCESS);
    std::vector<uint8_t> line(3 * 1100);
    EXPECT_EQ(NCScbmReadViewLineBGR(view, line.data()), NCS_ERR_CORRUPT);
    const std::string reason = NCSGetLastErrorText();
    EXPECT_EQ(reason.rfind("tile 0 is damaged: its coded data (OpenJPEG: ", 0), 0) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_EQ(NCScbmCloseFileViewEx(view, NCS_TRUE), NCS_SUCCESS);
    EXPECT_EQ(NCSGetLastErrorText(), reason);
}

TEST(FailedSave, KeepsItsReasonThroughCloseAndRelease) {
    TempDir dir;
    NCSEcwCompressClient* client = NCSEcwCompressAllocClient();
    ASSERT_NE(client, nullptr);
    client->inputBands = 3;
    client->compressionFormat = NCS_FORMAT_RGB;
    client->width = client->height = 200;
    client->targetCompressionRatio = 10;
    std::snprintf(client->outputFileName, NCS_MAX_PATH, "%s", dir.file("out.ecw").c_str());
    client->readCallback = [](NCSEcwCompressClient*, uint32_t, float**) -> NCSBoolean {
        return NCS_FALSE;
    };
    ASSERT_EQ(NCSEcwCompressOpen(client, NCS_FALSE), NCS_SUCCESS);
    EXPECT_EQ(NCSEcwCompress(client), NCS_ERR_READ_CALLBACK);
    const std::string reason = compressorLastErrorText();
    EXPECT_NE(reason.find("line"), std::string::npos) << reason;
    EXPECT_EQ(NCSEcwCompressClose(client), NCS_ERR_STATE);
    EXPECT_EQ(NCSEcwCompressFreeClient(client), NCS_SUCCESS);
    EXPECT_EQ(compressorLastErrorText(), reason);
}

#ifndef _WIN32
// The peak resident bytes of a child process that opens and reads the file.
uint64_t peakOfChildReading(const std::string& path) {
    pid_t child = fork();
    if (child == 0) _exit(openAndRead(path) == NCS_SUCCESS ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return UINT64_MAX;
    return uint64_t(usage.ru_maxrss) * 1024;
}

// Files of a few hundred bytes that claim huge images or tiles cost no more than a
// small view: they are refused before anything is allocated for the claim.
TEST(HostileFile, CostsLittleMemory) {
    TempDir dir;
    std::vector<std::pair<const char*, Bytes>> files;
    files.emplace_back("2^32 - 1 square", hugeClaim());
    Bytes tile = soundFile();
    put32be(tile, tileOffset(tile, 1) + kSizAt + 6, 65535);
    put32be(tile, tileOffset(tile, 1) + kSizAt + 10, 65535);
    files.emplace_back("a tile of 65535 square", tile);
    Bytes blocks = soundFile();
    const size_t cod = tileOffset(blocks, 1) + codAt(blocks, 1);
    blocks[cod + 10] = blocks[cod + 11] = 0;
    files.emplace_back("4 x 4 code blocks", blocks);
    for (auto& file : files) resealTiles(file.second);
    // Against a child that reads the sound file, so the runtime's own pages cancel out.
    writeFile(dir.file("sound.ecw"), soundFile());
    const uint64_t sound = peakOfChildReading(dir.file("sound.ecw"));
    for (const auto& [what, bytes] : files) {
        writeFile(dir.file("hostile.ecw"), bytes);
        uint64_t peak = peakOfChildReading(dir.file("hostile.ecw"));
        EXPECT_LT(peak, sound + (uint64_t{64} << 20)) << what;
    }
}
#endif

TEST(RefusedPath, MissingFilesFoldersAndPipesDoNotOpen) {
    TempDir dir;
    std::vector<std::string> paths = {dir.file("absent.ecw"), dir.file("")};
#ifndef _WIN32
    // Windows has no named pipes in the file system.
    std::string pipe = dir.file("pipe.ecw");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    paths.push_back(pipe);
#endif
    for (const std::string& path : paths) {
        NCSFileView* view = nullptr;
        EXPECT_EQ(NCScbmOpenFileView(path.c_str(), &view, nullptr), NCS_ERR_FILE_OPEN) << path;
    }
}

// Damaged coded data may decode to nonsense or fail, but never worse.
TEST(DamagedFile, ReadsOrFailsCleanly) {
    const Bytes& sound = soundFile();
    size_t first = tileOffset(sound, 0) + 120, end = sound.size() - 2;
    TempDir dir;
    for (size_t at = first; at < end; at += (end - first) / 37 + 1) {
        Bytes bytes = sound;
        bytes[at] ^= 0xA5;
        bytes[at + 1] ^= 0x3C;
        resealTiles(bytes);
        writeFile(dir.file("damaged.ecw"), bytes);
        Image image;
        NCSError status = readWhole(dir.file("damaged.ecw"), image);
        EXPECT_TRUE(status == NCS_SUCCESS || status == NCS_ERR_CORRUPT)
            << "at " << at << ": " << status;
    }
}

// A tile whose bytes changed after they were written fails with its number, where
// it would decode to other pixels; a file of version 2, without checksums, reads
// as it did, damaged tiles and all, unless the codec itself finds the damage.
TEST(DamagedFile, FailsByItsChecksumAndVersion2ReadsAsItIs) {
    TempDir dir;
    Image sound, old;
    writeFile(dir.file("sound.ecw"), soundFile());
    writeFile(dir.file("old.ecw"), withoutChecksums(soundFile()));
    ASSERT_EQ(readWhole(dir.file("sound.ecw"), sound), NCS_SUCCESS);
    ASSERT_EQ(readWhole(dir.file("old.ecw"), old), NCS_SUCCESS);
    EXPECT_EQ(old.pixels, sound.pixels);

    Bytes damaged = soundFile();
    damaged[tileOffset(damaged, 0) + 400] ^= 0x10;
    writeFile(dir.file("damaged.ecw"), damaged);
    writeFile(dir.file("old-damaged.ecw"), withoutChecksums(damaged));
    Image image;
    EXPECT_EQ(readWhole(dir.file("damaged.ecw"), image), NCS_ERR_CORRUPT);
    EXPECT_STREQ(NCSGetLastErrorText(),
                 "tile 0 is damaged: its bytes are not the ones written (checksum)");
    // Classic block coding decodes the damage into other pixels; high-throughput
    // block coding may find it and refuse the tile as damaged.
    const NCSError unchecked = readWhole(dir.file("old-damaged.ecw"), image);
    EXPECT_TRUE(unchecked == NCS_SUCCESS || unchecked == NCS_ERR_CORRUPT) << unchecked;
    if (unchecked == NCS_SUCCESS) {
        EXPECT_NE(image.pixels, sound.pixels);
    }
}

// The index holds the CRC-32 of PNG and gzip: files stay readable by what else
// computes it.
TEST(TileChecksum, IsTheCrc32OfPngAndGzip) {
    const std::string check = "123456789";
    EXPECT_EQ(ncs::tileChecksum(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0xCBF43926u);
    EXPECT_EQ(ncs::tileChecksum(nullptr, 0), 0u);
}

// Every status has a sentence, and no two share one.
TEST(StatusText, EveryStatusHasItsOwn) {
    std::vector<std::string> seen;
    for (NCSError status = 1; status <= NCS_ERR_TRUNCATED; ++status) {
        std::string text = NCSGetErrorText(status);
        EXPECT_FALSE(text.empty()) << status;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << status << ": " << text;
        seen.push_back(text);
    }
    EXPECT_STREQ(NCSGetErrorText(NCS_SUCCESS), "");
    EXPECT_STRNE(NCSGetErrorText(9999), "");
}

// One field of a tile's main header or tile-part header: where it lies from the start
// of its marker segment, and how it is changed (its last byte, and for wider fields
// its first byte too, each by an exclusive or).
struct TileField {
    const char* segment;
    uint32_t marker;
    std::string name;
    size_t at, width;
    uint8_t lastFlip = 0x01, firstFlip = 0x80;
};

struct TileFieldChange {
    std::string what;
    const Bytes& (*base)();
    uint32_t marker;
    size_t at;  // from the segment's marker
    uint8_t flip;
};

// A field that a segment holds once per sub-band or per component, `width` bytes wide,
// from `from` on in steps of `step` bytes.
void addRepeated(std::vector<TileField>& fields, const char* segment, uint32_t marker,
                 const std::string& name, size_t from, size_t count, size_t step, size_t width,
                 uint8_t firstFlip, uint8_t lastFlip) {
    for (size_t i = 0; i < count; ++i)
        fields.push_back({segment, marker, name + " " + std::to_string(i), from + i * step, width,
                          lastFlip, firstFlip});
}

std::vector<TileFieldChange> changesOf(const std::vector<TileField>& fields, const char* file,
                                       const Bytes& (*base)()) {
    std::vector<TileFieldChange> changes;
    for (const TileField& f : fields) {
        const std::string what = std::string(file) + " " + f.segment + " " + f.name;
        if (f.lastFlip != 0)
            changes.push_back({what + " last byte", base, f.marker, f.at + f.width - 1, f.lastFlip});
        if (f.width > 1 && f.firstFlip != 0)
            changes.push_back({what + " first byte", base, f.marker, f.at, f.firstFlip});
    }
    return changes;
}

// The sub-bands of tile 0's QCD, from its length: a byte each without loss, two with.
size_t subbandsOf(const Bytes& b, bool lossless) {
    const size_t length = get16be(b, tileOffset(b, 0) + qcdAt(b, 0) + 2);
    return lossless ? length - 3 : (length - 3) / 2;
}

// Each field of tile 0 of the lossless file, every one of which has exactly one value
// in our files (SIZ, COD, QCD, SOT), and the fields of a high-throughput tile that the
// classic ones lack (CAP, its code-block style, its steps).
std::vector<TileFieldChange> tileFieldChanges() {
    std::vector<TileField> lossless = {
        {"SIZ", 0xFF51, "length", 2, 2},     {"SIZ", 0xFF51, "capabilities", 4, 2},
        {"SIZ", 0xFF51, "width", 6, 4},      {"SIZ", 0xFF51, "height", 10, 4},
        {"SIZ", 0xFF51, "left", 14, 4},      {"SIZ", 0xFF51, "top", 18, 4},
        {"SIZ", 0xFF51, "tile width", 22, 4}, {"SIZ", 0xFF51, "tile height", 26, 4},
        {"SIZ", 0xFF51, "tile left", 30, 4}, {"SIZ", 0xFF51, "tile top", 34, 4},
        {"SIZ", 0xFF51, "components", 38, 2}, {"COD", 0xFF52, "length", 2, 2},
        {"COD", 0xFF52, "style", 4, 1},      {"COD", 0xFF52, "progression", 5, 1},
        {"COD", 0xFF52, "layers", 6, 2},     {"COD", 0xFF52, "colour transform", 8, 1},
        {"COD", 0xFF52, "levels", 9, 1},     {"COD", 0xFF52, "code-block width", 10, 1},
        {"COD", 0xFF52, "code-block height", 11, 1}, {"COD", 0xFF52, "code-block style", 12, 1},
        {"COD", 0xFF52, "wavelet", 13, 1},   {"QCD", 0xFF5C, "length", 2, 2},
        {"QCD", 0xFF5C, "style", 4, 1},      {"SOT", 0xFF90, "length", 2, 2},
        {"SOT", 0xFF90, "tile", 4, 2},       {"SOT", 0xFF90, "part length", 6, 4},
        {"SOT", 0xFF90, "part", 10, 1},      {"SOT", 0xFF90, "parts", 11, 1},
    };
    addRepeated(lossless, "SIZ", 0xFF51, "precision of component", 40, 3, 3, 1, 0, 0x01);
    addRepeated(lossless, "SIZ", 0xFF51, "across of component", 41, 3, 3, 1, 0, 0x01);
    addRepeated(lossless, "SIZ", 0xFF51, "down of component", 42, 3, 3, 1, 0, 0x01);
    // A sub-band's exponent stands in the byte's high five bits.
    addRepeated(lossless, "QCD", 0xFF5C, "exponent of sub-band", 5, subbandsOf(losslessFile(), true),
                1, 1, 0, 0x08);
    std::vector<TileFieldChange> changes = changesOf(lossless, "lossless", losslessFile);

    // The magnitude bound of CAP's low five bits follows from the steps; the rest is fixed.
    std::vector<TileField> ht = {
        {"SIZ", 0xFF51, "capabilities", 4, 2},  {"CAP", 0xFF50, "length", 2, 2},
        {"CAP", 0xFF50, "parts", 4, 4},         {"CAP", 0xFF50, "part 15", 8, 2, 0x20, 0x80},
        {"COD", 0xFF52, "code-block style", 12, 1}, {"COD", 0xFF52, "wavelet", 13, 1},
        {"QCD", 0xFF5C, "style", 4, 1},
    };
    // Each step's exponent: a step twice or half the one its sub-band follows from the
    // base. The mantissa's last bit is within the steps' rounding.
    addRepeated(ht, "QCD", 0xFF5C, "exponent of sub-band", 5, subbandsOf(highThroughputFile(), false),
                2, 2, 0x08, 0);
    std::vector<TileFieldChange> more = changesOf(ht, "high-throughput", highThroughputFile);
    changes.insert(changes.end(), more.begin(), more.end());
    // A wavelet that is neither of the two, in a lossy classic tile.
    const std::vector<TileField> classic = {{"COD", 0xFF52, "wavelet", 13, 1, 0x02, 0}};
    more = changesOf(classic, "classic", classicFile);
    changes.insert(changes.end(), more.begin(), more.end());
    return changes;
}

class ResealedTile : public ::testing::TestWithParam<TileFieldChange> {};

// A tile whose header differs from ours in any one field, its checksum made true
// again, is refused as damaged when a view first reads it, by the check of that segment.
TEST_P(ResealedTile, IsRefusedForAnyFieldOfItsHeaders) {
    const TileFieldChange& c = GetParam();
    Bytes bytes = c.base();
    ASSERT_FALSE(bytes.empty());
    bytes[tileOffset(bytes, 0) + segmentAt(bytes, 0, c.marker) + c.at] ^= c.flip;
    resealTiles(bytes);
    TempDir dir;
    writeFile(dir.file("bad.ecw"), bytes);
    Stage stage = Stage::Open;
    EXPECT_EQ(openAndRead(dir.file("bad.ecw"), &stage), NCS_ERR_CORRUPT) << c.what;
    EXPECT_EQ(stage, Stage::View) << c.what;
    // Our own check refuses it, by the segment, before OpenJPEG could.
    const std::map<uint32_t, std::string> reasons = {
        {0xFF51, "its SIZ is not the tile's"},  {0xFF50, "its CAP is not one of ours"},
        {0xFF52, "its COD is not one of ours"}, {0xFF5C, "its QCD is not one of ours"},
        {0xFF90, "its tile-part header is not one of ours"}};
    EXPECT_EQ(NCSGetLastErrorText(), "tile 0 is damaged: " + reasons.at(c.marker)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Fields, ResealedTile, ::testing::ValuesIn(tileFieldChanges()),
                         [](const ::testing::TestParamInfo<TileFieldChange>& p) {
                             return testName(p.param.what);
                         });

// A version-2 index of several tiles, read field by field: no entry's read reaches past
// its 16 bytes, so no checksum is taken from the next entry or from past the block.
TEST(IndexOfVersion2, ReadsNoFieldPastItsEntry) {
    ncs::ContainerHeader h;
    h.version = ncs::kVersionWithoutChecksums;
    h.width = 3000;
    h.height = 20;
    h.bandCount = 3;
    const ncs::Layout layout = ncs::layoutFor(h.width, h.height, h.bandCount);
    h.tileSide = layout.tileSide;
    h.levels = layout.levels;
    h.tileCount = uint64_t{ncs::tilesAcross(h)} * ncs::tilesDown(h);
    ASSERT_GT(h.tileCount, 1u);
    std::vector<ncs::IndexEntry> written(h.tileCount);
    uint64_t offset = ncs::tilesOffset(h);
    for (ncs::IndexEntry& e : written) {
        e.offset = offset;
        e.length = 1000;
        offset += e.length;
    }
    h.fileLength = offset;
    std::vector<uint8_t> bytes;
    ncs::encodeIndex(h, written, bytes);
    ASSERT_EQ(bytes.size(), h.tileCount * 16);
    // Exactly the index, so that a read past its end is one past the block.
    std::vector<uint8_t> block(bytes.begin(), bytes.end());
    block.shrink_to_fit();
    std::vector<ncs::IndexEntry> read;
    ASSERT_EQ(ncs::decodeIndex(h, block, read), NCS_SUCCESS);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].offset, written[i].offset) << i;
        EXPECT_EQ(read[i].length, written[i].length) << i;
        EXPECT_EQ(read[i].checksum, 0u) << i << ": version 2 has no checksum";
    }
}

#ifndef _WIN32
// A file cut short after it was opened, before its tiles were read: the tile that is
// no longer there is cut short, not damaged.
TEST(CutAfterOpen, ReportsTheTileCutShort) {
    TempDir dir;
    const std::string path = dir.file("cut.ecw");
    writeFile(path, soundFile());
    NCSFileView* view = nullptr;
    ASSERT_EQ(NCScbmOpenFileView(path.c_str(), &view, nullptr), NCS_SUCCESS);
    ASSERT_EQ(truncate(path.c_str(), off_t(tileOffset(soundFile(), 1) + 10)), 0);
    uint32_t bands[] = {0, 1, 2};
    NCSError status = NCScbmSetFileView(view, 3, bands, 0, 0, 1099, 19, 1100, 20);
    std::vector<uint8_t> line(3 * 1100);
    for (uint32_t row = 0; status == NCS_SUCCESS && row < 20; ++row)
        status = NCScbmReadViewLineBGR(view, line.data());
    EXPECT_EQ(status, NCS_ERR_TRUNCATED);
    EXPECT_STREQ(NCSGetLastErrorText(), "truncated at tile 1");
    EXPECT_EQ(NCScbmCloseFileViewEx(view, NCS_TRUE), NCS_SUCCESS);
}
#endif

}  // namespace
}  // namespace ncstest

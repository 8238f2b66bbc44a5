// The container's tiling and what a tile's codestream must hold to be ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/container/tile_codestream.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// The header's own checks, before any file is opened: the reader looks at the
// signature first, so only a direct call shows that the header's parse does too.
TEST(ContainerHeader, RefusesAnotherSignatureItself) {
    uint8_t bytes[ncs::kHeaderSize] = {0x65, 0x02, 0x02, 2, 40};
    ncs::ContainerHeader h;
    EXPECT_EQ(ncs::decodeHeader(bytes, 1000, h), NCS_ERR_NOT_OURS);
    EXPECT_STREQ(ncs::lastErrorDetail(), "the file does not begin with our signature");
}

struct LayoutCase {
    std::string what;
    uint32_t width, height, bands;
    uint32_t tileSide;
    uint8_t levels;
};

class ContainerLayout : public ::testing::TestWithParam<LayoutCase> {};

// The tile side is the largest power of two from 1024 down to 64 whose row of tiles
// holds at most 96 MiB of samples, and no larger than twice the longer side needs; the
// levels are the fewest that bring the longer side to 64 (rounded up) or less, at most
// log2 of the tile side. Writer and reader both follow it, so only fixed figures hold it.
TEST_P(ContainerLayout, FollowsTheImageSize) {
    const LayoutCase& c = GetParam();
    const ncs::Layout layout = ncs::layoutFor(c.width, c.height, c.bands);
    EXPECT_EQ(layout.tileSide, c.tileSide) << c.what;
    EXPECT_EQ(int(layout.levels), int(c.levels)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ContainerLayout,
    ::testing::Values(LayoutCase{"one pixel", 1, 1, 3, 64, 0},
                      LayoutCase{"64 square", 64, 64, 1, 64, 0},
                      LayoutCase{"65 wide", 65, 1, 1, 128, 1},
                      LayoutCase{"128 square", 128, 128, 3, 128, 1},
                      LayoutCase{"129 square, rounded up", 129, 129, 3, 256, 2},
                      LayoutCase{"1100 x 20", 1100, 20, 3, 1024, 5},
                      LayoutCase{"20 x 1100", 20, 1100, 3, 1024, 5},
                      LayoutCase{"4096 square", 4096, 4096, 3, 1024, 6},
                      LayoutCase{"a row of 1024 tiles at 96 MiB", 32768, 1, 3, 1024, 9},
                      LayoutCase{"one pixel wider", 32769, 1, 3, 512, 9},
                      LayoutCase{"grey three times as wide", 98304, 1, 1, 1024, 10},
                      LayoutCase{"40000 wide", 40000, 30000, 3, 512, 9},
                      LayoutCase{"2^32 - 1 wide", 0xFFFFFFFF, 1, 1, 64, 6}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return testName(p.param.what); });

// Tiles across and down are rounded up, and the last ones are cut by the image's edges.
TEST(ContainerLayout, CutsTheLastTilesAtTheEdges) {
    const struct {
        uint32_t width, height, side;
        uint32_t across, down;
        ncs::TileRect last;
    } cases[] = {
        {1100, 20, 1024, 2, 1, {1024, 0, 1100, 20}},
        {1024, 2048, 1024, 1, 2, {0, 1024, 1024, 2048}},
        {65, 129, 64, 2, 3, {64, 128, 65, 129}},
        {0xFFFFFFFF, 1, 64, 67108864, 1, {0xFFFFFFC0, 0, 0xFFFFFFFF, 1}},
    };
    for (const auto& c : cases) {
        ncs::ContainerHeader h;
        h.width = c.width;
        h.height = c.height;
        h.tileSide = c.side;
        EXPECT_EQ(ncs::tilesAcross(h), c.across) << c.width;
        EXPECT_EQ(ncs::tilesDown(h), c.down) << c.width;
        const ncs::TileRect t = ncs::tileRect(h, c.across - 1, c.down - 1);
        EXPECT_EQ(t.x0, c.last.x0) << c.width;
        EXPECT_EQ(t.y0, c.last.y0) << c.width;
        EXPECT_EQ(t.x1, c.last.x1) << c.width;
        EXPECT_EQ(t.y1, c.last.y1) << c.width;
    }
}

// The first tile of a file that our compressor writes, with the header it belongs to.
struct OurTile {
    ncs::ContainerHeader header;
    ncs::TileRect rect{};
    std::vector<uint8_t> bytes;
};

OurTile firstTileOf(uint32_t width, uint32_t height, uint16_t bands, float ratio) {
    Image image(width, height, bands);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 29 % 253);
    TempDir dir;
    EXPECT_EQ(compress(image, dir.file("tile.ecw"), ratio), NCS_SUCCESS);
    const std::vector<uint8_t> file = readFile(dir.file("tile.ecw"));
    OurTile tile;
    uint8_t head[ncs::kHeaderSize];
    std::copy(file.begin(), file.begin() + ptrdiff_t(ncs::kHeaderSize), head);
    EXPECT_EQ(ncs::decodeHeader(head, file.size(), tile.header), NCS_SUCCESS);
    const uint64_t offset = testbytes::get64le(file, ncs::kHeaderSize);
    const uint64_t length = testbytes::get64le(file, ncs::kHeaderSize + 8);
    tile.rect = ncs::tileRect(tile.header, 0, 0);
    tile.bytes.assign(file.begin() + ptrdiff_t(offset), file.begin() + ptrdiff_t(offset + length));
    return tile;
}

// The marker segment that starts at `at`: where the next one starts.
size_t segmentEnd(const std::vector<uint8_t>& b, size_t at) {
    return at + 2 + testbytes::get16be(b, at + 2);
}

struct TileKind {
    std::string what;
    uint32_t width, height;
    uint16_t bands;
    float ratio;
};

class OurTileHeaders : public ::testing::TestWithParam<TileKind> {};

// Every byte of a tile's headers but the quantisation steps and the comment's text is
// what the container says it is: one changed byte anywhere from SOC to SOD, or in the
// closing EOC, and the tile is refused.
// Where the segments of a tile's codestream begin, and the sentence that refuses a
// fault in each.
// High-throughput tiles have a CAP after SIZ, whose last byte (the bound on the
// magnitude bits) follows from the steps.
struct Segments {
    size_t siz = 2, cap, cod, qcd, qcdSteps, com, comEnd, sot, sod, end;

    explicit Segments(const std::vector<uint8_t>& b) {
        cap = cod = segmentEnd(b, siz);
        if (testbytes::get16be(b, cap) == 0xFF50) cod = segmentEnd(b, cap);
        qcd = segmentEnd(b, cod);
        qcdSteps = qcd + 5;
        com = comEnd = segmentEnd(b, qcd);
        if (testbytes::get16be(b, com) == 0xFF64) comEnd = segmentEnd(b, com);
        sot = comEnd;
        sod = segmentEnd(b, sot);
        end = b.size() - 2;
    }
    // The sentence for a fault at byte i, or for a cut there; null inside the comment,
    // whose marker and length decide which segment is read next.
    const char* sentence(size_t i) const {
        if (i < siz) return "tile 0 is damaged: it does not begin with SOC";
        if (i < cap) return "tile 0 is damaged: its SIZ is not the tile's";
        if (i < cod) return "tile 0 is damaged: its CAP is not one of ours";
        if (i < qcd) return "tile 0 is damaged: its COD is not one of ours";
        if (i < com) return "tile 0 is damaged: its QCD is not one of ours";
        if (i < comEnd) return nullptr;
        if (i < sod) return "tile 0 is damaged: its tile-part header is not one of ours";
        if (i < sod + 2) return "tile 0 is damaged: its tile-part header holds markers we never write";
        return "tile 0 is damaged: it does not end with EOC";
    }
};

// Every byte of a tile's headers but the quantisation steps and the comment's text is
// what the container says it is: one changed byte anywhere from SOC to SOD, or in the
// closing EOC, and the tile is refused, by the check of the segment that holds it.
TEST_P(OurTileHeaders, HoldEveryByteToTheContainer) {
    const TileKind& k = GetParam();
    const OurTile tile = firstTileOf(k.width, k.height, k.bands, k.ratio);
    const std::vector<uint8_t>& b = tile.bytes;
    ASSERT_EQ(ncs::checkTileCodestream(tile.header, tile.rect, 0, b), NCS_SUCCESS);
    const Segments at(b);
    ASSERT_EQ(testbytes::get16be(b, at.sot), 0xFF90u);
    std::vector<size_t> checked;
    for (size_t i = 0; i < at.sod + 2; ++i) {
        if ((i >= at.qcdSteps && i < at.com) || (i >= at.com + 4 && i < at.comEnd)) continue;
        if (at.cod > at.cap && i == at.cod - 1) continue;  // the magnitude bound
        checked.push_back(i);
    }
    checked.push_back(at.end);
    checked.push_back(at.end + 1);
    for (size_t i : checked) {
        std::vector<uint8_t> changed = b;
        changed[i] = uint8_t(changed[i] + 1);
        EXPECT_EQ(ncs::checkTileCodestream(tile.header, tile.rect, 0, changed), NCS_ERR_CORRUPT)
            << "byte " << i << " of " << k.what;
        // The wavelet's byte: a lossy file may hold 5/3 tiles, so a classic 9/7 tile
        // said to be 5/3 is refused by its QCD.
        const std::string detail = ncs::lastErrorDetail();
        if (i == at.cod + 13 && detail == at.sentence(at.qcd)) continue;
        if (at.sentence(i) != nullptr) {
            EXPECT_EQ(detail, at.sentence(i)) << "byte " << i << " of " << k.what;
        }
    }
}

// A tile cut anywhere in its headers, or just before its end, is refused by the check
// of the first segment the cut leaves incomplete, without a byte read past the cut
// (the sanitizer trees catch one).
TEST_P(OurTileHeaders, RefuseEveryCutOfThem) {
    const OurTile tile = firstTileOf(GetParam().width, GetParam().height, GetParam().bands,
                                     GetParam().ratio);
    const std::vector<uint8_t>& b = tile.bytes;
    const Segments at(b);
    std::vector<size_t> cuts;
    for (size_t n = 0; n < at.sod + 16 && n < b.size(); ++n) cuts.push_back(n);
    cuts.push_back(b.size() - 2);
    cuts.push_back(b.size() - 1);
    for (size_t n : cuts) {
        // Exactly n bytes, so that a read past them leaves the block.
        const std::vector<uint8_t> cut(b.begin(), b.begin() + ptrdiff_t(n));
        EXPECT_EQ(ncs::checkTileCodestream(tile.header, tile.rect, 0, cut), NCS_ERR_CORRUPT)
            << n << " bytes of " << GetParam().what;
        // A cut ends the segment it falls in, and one right after a segment the next.
        const char* sentence = n >= at.sod ? at.sentence(at.sot) : at.sentence(n);
        if (n >= at.com && n < at.com + 2) sentence = at.sentence(at.sot);
        if (sentence != nullptr) {
            EXPECT_STREQ(ncs::lastErrorDetail(), sentence) << n << " bytes of " << GetParam().what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OurTileHeaders,
    ::testing::Values(TileKind{"lossless RGB", 300, 200, 3, 1.0f},
                      TileKind{"lossy RGB", 300, 200, 3, 10.0f},
                      TileKind{"lossless grey", 200, 150, 1, 1.0f}),
    [](const ::testing::TestParamInfo<TileKind>& p) { return testName(p.param.what); });

// The comment is the one segment whose bytes are free: it may be left out or be of any
// length up to 256, but there is one at most.
TEST(OurTileHeaders, TakeOneCommentOfUpTo256Bytes) {
    const OurTile tile = firstTileOf(200, 150, 3, 1.0f);
    const std::vector<uint8_t>& b = tile.bytes;
    const size_t com = segmentEnd(b, segmentEnd(b, segmentEnd(b, 2)));
    ASSERT_EQ(testbytes::get16be(b, com), 0xFF64u);
    const size_t sot = segmentEnd(b, com);
    // The tile with its comment replaced by `comments` comments of `length` each.
    auto withComments = [&](int comments, uint32_t length) {
        std::vector<uint8_t> out(b.begin(), b.begin() + ptrdiff_t(com));
        for (int n = 0; n < comments; ++n) {
            // The marker and the length field at least, whatever the length says.
            std::vector<uint8_t> segment(std::max<size_t>(4, 2 + length), 'c');
            segment[0] = 0xFF;
            segment[1] = 0x64;
            segment[2] = uint8_t(length >> 8);
            segment[3] = uint8_t(length);
            out.insert(out.end(), segment.begin(), segment.end());
        }
        const size_t newSot = out.size();
        out.insert(out.end(), b.begin() + ptrdiff_t(sot), b.end());
        testbytes::put32be(out, newSot + 6, uint32_t(out.size() - 2 - newSot));
        return out;
    };
    const struct {
        const char* what;
        int comments;
        uint32_t length;
        NCSError expected;
    } cases[] = {
        {"none", 0, 0, NCS_SUCCESS},
        {"an empty one", 1, 2, NCS_SUCCESS},
        {"256 bytes", 1, 256, NCS_SUCCESS},
        {"257 bytes", 1, 257, NCS_ERR_CORRUPT},
        {"of length 1", 1, 1, NCS_ERR_CORRUPT},
        {"two", 2, 10, NCS_ERR_CORRUPT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ncs::checkTileCodestream(tile.header, tile.rect, 0,
                                           withComments(c.comments, c.length)),
                  c.expected)
            << c.what;
        if (c.expected != NCS_SUCCESS && c.comments == 1) {
            EXPECT_STREQ(ncs::lastErrorDetail(), "tile 0 is damaged: its comment is not one of ours")
                << c.what;
        }
    }
}

}  // namespace
}  // namespace ncstest

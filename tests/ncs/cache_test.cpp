#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/ncs/tile_row_cache.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// Two tiles of 1024 side by side over a second, short row of tiles, each upper tile
// with ramps of its own slope (smooth, so that a lossless save is quick). The top
// stripe cuts the first row of tiles, which is then decoded whole and kept.
const Image& twoTiles() {
    static const Image image = [] {
        Image ramps(2048, 1030, 3);
        for (uint32_t y = 0; y < ramps.height; ++y)
            for (uint32_t x = 0; x < ramps.width; ++x)
                for (uint32_t b = 0; b < 3; ++b)
                    ramps.at(x, y, b) = uint8_t((x % 1024) * (x / 1024 + 1) / 4 + y / 2 + b * 85);
        return ramps;
    }();
    return image;
}
const View kTopStripe{{0, 1, 2}, 0, 0, 2047, 99, 2048, 100};

// The two upper tiles change places: a file of the same length, other pixels.
Image tilesSwapped(const Image& image) {
    Image out = image;
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = 0; x < 2048; ++x)
            for (uint32_t b = 0; b < 3; ++b) out.at(x, y, b) = image.at((x + 1024) % 2048, y, b);
    return out;
}

enum class Rewrite { Replaced, OverwrittenInPlace, OverwrittenWithTheOldTimes };

class RewrittenFile : public ::testing::TestWithParam<Rewrite> {};

// A file rewritten under the same name, after a view of it was kept, gives its new pixels.
TEST_P(RewrittenFile, GivesItsNewPixels) {
    TempDir dir;
    const std::string path = dir.file("stripe.ecw"), other = dir.file("other.ecw");
    const Image next = tilesSwapped(twoTiles());
    ASSERT_EQ(compress(twoTiles(), path, 1), NCS_SUCCESS);
    ASSERT_EQ(compress(next, other, 1), NCS_SUCCESS);
    Image before, after;
    ASSERT_EQ(readView(path, kTopStripe, before), NCS_SUCCESS);
    ASSERT_EQ(before.pixels, crop(twoTiles(), 0, 0, 2048, 100).pixels);

    ASSERT_EQ(fileSize(path), fileSize(other));
    std::filesystem::file_time_type written = std::filesystem::last_write_time(path);
    if (GetParam() == Rewrite::Replaced) {
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(compress(next, path, 1), NCS_SUCCESS);
    } else {
        writeFile(path, readFile(other));
    }
    if (GetParam() == Rewrite::OverwrittenWithTheOldTimes)
        std::filesystem::last_write_time(path, written);
    ASSERT_EQ(readView(path, kTopStripe, after), NCS_SUCCESS);
    EXPECT_EQ(after.pixels, crop(next, 0, 0, 2048, 100).pixels);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RewrittenFile,
                         ::testing::Values(Rewrite::Replaced, Rewrite::OverwrittenInPlace,
                                           Rewrite::OverwrittenWithTheOldTimes),
                         [](const ::testing::TestParamInfo<Rewrite>& p) {
                             switch (p.param) {
                                 case Rewrite::Replaced:
                                     return std::string("Replaced");
                                 case Rewrite::OverwrittenInPlace:
                                     return std::string("InPlace");
                                 default:
                                     return std::string("InPlaceWithTheOldTimes");
                             }
                         });

// A digest tells rows apart by a single byte of their codestreams, and by the header.
TEST(RowDigest, FollowsEveryByte) {
    ncs::ContainerHeader header;
    header.width = 100;
    ncs::TileRowBytes row;
    row.tiles = {std::vector<uint8_t>(77, 5), std::vector<uint8_t>(9, 1)};
    ncs::RowDigest base = ncs::digestRow(header, row);
    auto differs = [&](const ncs::RowDigest& d) {
        return d.low != base.low && d.high != base.high;
    };
    ncs::TileRowBytes changed = row;
    changed.tiles[0][76] = 6;
    EXPECT_TRUE(differs(ncs::digestRow(header, changed)));
    changed = row;
    changed.tiles[1].push_back(0);
    EXPECT_TRUE(differs(ncs::digestRow(header, changed)));
    ncs::ContainerHeader wider = header;
    wider.width = 101;
    EXPECT_TRUE(differs(ncs::digestRow(wider, row)));
}

ncs::SharedStrip stripOf(uint64_t bytes) {
    auto strip = std::make_shared<ncs::Strip>();
    strip->y1 = 1;
    strip->width = uint32_t(bytes);
    strip->bytes.allocate(bytes);
    return strip;
}

ncs::TileRowKey keyOf(uint32_t tileRow) {
    ncs::TileRowKey key;
    key.bands = {0, 1, 2};
    key.tileRow = tileRow;
    return key;
}

// Within its bound the cache lets the least recently used row go first, and keeps
// no row larger than the bound.
TEST(TileRowCache, StaysWithinItsBoundLeastRecentlyUsedFirst) {
    const uint64_t rowBytes = 1000;
    ncs::TileRowCache cache(3 * ncs::TileRowCache::cost(*stripOf(rowBytes)));
    for (uint32_t row = 0; row < 3; ++row) cache.keep(keyOf(row), stripOf(rowBytes));
    EXPECT_EQ(cache.bytes(), cache.limit());
    ASSERT_TRUE(cache.find(keyOf(0)));  // now the most recent

    cache.keep(keyOf(3), stripOf(rowBytes));
    EXPECT_LE(cache.bytes(), cache.limit());
    EXPECT_TRUE(cache.find(keyOf(0)));
    EXPECT_FALSE(cache.find(keyOf(1)));
    EXPECT_TRUE(cache.find(keyOf(2)));
    EXPECT_TRUE(cache.find(keyOf(3)));

    cache.keep(keyOf(4), stripOf(cache.limit()));
    EXPECT_FALSE(cache.find(keyOf(4)));
    EXPECT_TRUE(cache.find(keyOf(3)));
}

// Rows of other content, levels, columns or bands are other entries.
TEST(TileRowCache, TellsKeysApart) {
    ncs::TileRowCache cache(uint64_t{1} << 20);
    ncs::TileRowKey base = keyOf(0);
    cache.keep(base, stripOf(10));
    std::vector<ncs::TileRowKey> others(6, base);
    others[0].content.low = 1;
    others[1].content.high = 1;
    others[2].tileRow = 1;
    others[3].reduce = 1;
    others[4].x1 = 1;
    others[5].bands = {2, 1, 0};
    for (const ncs::TileRowKey& key : others) EXPECT_FALSE(cache.find(key));
    EXPECT_TRUE(cache.find(base));
}

}  // namespace
}  // namespace ncstest

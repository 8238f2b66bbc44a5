#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/ncs/tile_row_cache.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// The top rows of the tiled photo: a view that cuts its first row of tiles, which
// is then decoded whole and kept for the next view of the file.
const View kTopStripe{{0, 1, 2}, 0, 0, 1099, 99, 1100, 100};

Image inverted(const Image& image) {
    Image out = image;
    for (uint8_t& v : out.pixels) v = uint8_t(255 - v);
    return out;
}

enum class Rewrite { Replaced, OverwrittenInPlace };

class RewrittenFile : public ::testing::TestWithParam<Rewrite> {};

// A file rewritten under the same name, after a view of it was kept, gives its new pixels.
TEST_P(RewrittenFile, GivesItsNewPixels) {
    TempDir dir;
    const std::string path = dir.file("stripe.ecw"), other = dir.file("other.ecw");
    const Image next = inverted(tiledPhoto());
    ASSERT_EQ(compress(tiledPhoto(), path, 1), NCS_SUCCESS);
    ASSERT_EQ(compress(next, other, 1), NCS_SUCCESS);
    Image before, after;
    ASSERT_EQ(readView(path, kTopStripe, before), NCS_SUCCESS);
    ASSERT_EQ(before.pixels, crop(tiledPhoto(), 0, 0, 1100, 100).pixels);

    if (GetParam() == Rewrite::Replaced) {
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(compress(next, path, 1), NCS_SUCCESS);
    } else {
        writeFile(path, readFile(other));
    }
    ASSERT_EQ(readView(path, kTopStripe, after), NCS_SUCCESS);
    EXPECT_EQ(after.pixels, crop(next, 0, 0, 1100, 100).pixels);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RewrittenFile,
                         ::testing::Values(Rewrite::Replaced, Rewrite::OverwrittenInPlace));

ncs::SharedStrip stripOf(uint64_t bytes) {
    auto strip = std::make_shared<ncs::Strip>();
    strip->y1 = 1;
    strip->width = uint32_t(bytes);
    strip->bytes.resize(bytes);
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

// Rows of other files, levels, columns or bands are other entries.
TEST(TileRowCache, TellsKeysApart) {
    ncs::TileRowCache cache(uint64_t{1} << 20);
    ncs::TileRowKey base = keyOf(0);
    cache.keep(base, stripOf(10));
    std::vector<ncs::TileRowKey> others(6, base);
    others[0].file.stamp.modified = 1;
    others[1].file.stamp.node = 1;
    others[2].file.layout = 1;
    others[3].reduce = 1;
    others[4].x1 = 1;
    others[5].bands = {2, 1, 0};
    for (const ncs::TileRowKey& key : others) EXPECT_FALSE(cache.find(key));
    EXPECT_TRUE(cache.find(base));
}

}  // namespace
}  // namespace ncstest

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/ncs/container/container.h"
#include "platform/ncs/decoding/tile_row_cache.h"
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

// A digest tells rows apart by the header and by each tile's length and checksum in
// the index; where the codestreams lie does not matter.
TEST(RowDigest, FollowsTheHeaderAndEveryIndexEntry) {
    ncs::ContainerHeader header;
    header.width = 100;
    const std::vector<ncs::IndexEntry> entries = {{40, 77, 0x1234}, {117, 9, 0x5678}};
    const ncs::RowDigest base = ncs::digestRow(header, 0, entries.data(), entries.size());
    auto differs = [&](const ncs::RowDigest& d) { return d.low != base.low && d.high != base.high; };
    auto changed = [&](auto change) {
        std::vector<ncs::IndexEntry> other = entries;
        change(other);
        return ncs::digestRow(header, 0, other.data(), other.size());
    };
    EXPECT_TRUE(differs(changed([](auto& e) { e[1].length += 1; })));
    EXPECT_TRUE(differs(changed([](auto& e) { e[0].checksum ^= 1; })));
    EXPECT_TRUE(differs(changed([](auto& e) { e.pop_back(); })));
    EXPECT_FALSE(differs(changed([](auto& e) { e[0].offset += 1000, e[1].offset += 1000; })));
    EXPECT_TRUE(differs(ncs::digestRow(header, 1, entries.data(), entries.size())));
    ncs::ContainerHeader wider = header;
    wider.width = 101;
    EXPECT_TRUE(differs(ncs::digestRow(wider, 0, entries.data(), entries.size())));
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

// Rows of one small tile each, all of the same bytes, which a file holds at offset 0.
class CacheOfRows {
   public:
    explicit CacheOfRows(uint64_t limit, uint64_t rowLimit = 0) : cache(limit, rowLimit) {
        ncs::TileRowBytes row{0, 0, 64, {std::vector<uint8_t>(64, 7)}};
        bytes = std::make_shared<ncs::TileRowBytes>(row);
        writeFile(dir.file("row"), row.tiles[0]);
        EXPECT_TRUE(file.openForReading(dir.file("row").c_str()));
    }
    void keep(const ncs::TileRowKey& key, ncs::SharedStrip strip) {
        auto row = std::make_shared<ncs::TileRowBytes>(*bytes);
        row->tileRow = key.tileRow;
        cache.keep(key, header, row, {entry.checksum}, std::move(strip));
    }
    ncs::SharedStrip find(const ncs::TileRowKey& key) {
        return cache.find(key, header, file, &entry, 1);
    }

    TempDir dir;
    ncs::ContainerHeader header;
    ncs::IndexEntry entry{0, 64, 0xC0FFEE};
    std::shared_ptr<ncs::TileRowBytes> bytes;
    ncs::File file;
    ncs::TileRowCache cache;
};

uint64_t costOf(uint64_t stripBytes) {
    return ncs::TileRowCache::cost(*stripOf(stripBytes), {0, 0, 64, {std::vector<uint8_t>(64)}});
}

// Within its bound the cache lets the least recently used row go first, and keeps
// no row larger than the bound.
TEST(TileRowCache, StaysWithinItsBoundLeastRecentlyUsedFirst) {
    const uint64_t rowBytes = 1000;
    CacheOfRows c(3 * costOf(rowBytes));
    for (uint32_t row = 0; row < 3; ++row) c.keep(keyOf(row), stripOf(rowBytes));
    EXPECT_EQ(c.cache.bytes(), c.cache.limit());
    ASSERT_TRUE(c.find(keyOf(0)));  // now the most recent

    c.keep(keyOf(3), stripOf(rowBytes));
    EXPECT_LE(c.cache.bytes(), c.cache.limit());
    EXPECT_TRUE(c.find(keyOf(0)));
    EXPECT_FALSE(c.find(keyOf(1)));
    EXPECT_TRUE(c.find(keyOf(2)));
    EXPECT_TRUE(c.find(keyOf(3)));

    c.keep(keyOf(4), stripOf(c.cache.limit()));
    EXPECT_FALSE(c.find(keyOf(4)));
    EXPECT_TRUE(c.find(keyOf(3)));
}

// A row beyond the bound but within one row of the widest layout is kept alone: the
// others go for it, and it goes for the next row kept. A larger one is not kept.
TEST(TileRowCache, KeepsOneRowBeyondItsBoundAlone) {
    const uint64_t rowBytes = 1000;
    CacheOfRows c(3 * costOf(rowBytes), 10 * rowBytes);
    for (uint32_t row = 0; row < 3; ++row) c.keep(keyOf(row), stripOf(rowBytes));
    ASSERT_TRUE(c.cache.fits(10 * rowBytes));
    EXPECT_FALSE(c.cache.fits(10 * rowBytes + 1));

    c.keep(keyOf(3), stripOf(10 * rowBytes));
    EXPECT_TRUE(c.find(keyOf(3)));
    for (uint32_t row = 0; row < 3; ++row) EXPECT_FALSE(c.find(keyOf(row)));
    EXPECT_EQ(c.cache.bytes(), costOf(10 * rowBytes));

    c.keep(keyOf(4), stripOf(rowBytes));
    EXPECT_TRUE(c.find(keyOf(4)));
    EXPECT_FALSE(c.find(keyOf(3)));
    EXPECT_LE(c.cache.bytes(), c.cache.limit());

    c.keep(keyOf(5), stripOf(10 * rowBytes + 1));
    EXPECT_FALSE(c.find(keyOf(5)));
    EXPECT_TRUE(c.find(keyOf(4)));
}

// Rows of other content, levels, columns or bands are other entries; a row kept again
// under its key takes the place of what was there.
TEST(TileRowCache, TellsKeysApart) {
    CacheOfRows c(uint64_t{1} << 20);
    ncs::TileRowKey base = keyOf(0);
    c.keep(base, stripOf(10));
    std::vector<ncs::TileRowKey> others(6, base);
    others[0].content.low = 1;
    others[1].content.high = 1;
    others[2].tileRow = 1;
    others[3].reduce = 1;
    others[4].x1 = 1;
    others[5].bands = {2, 1, 0};
    for (const ncs::TileRowKey& key : others) EXPECT_FALSE(c.find(key));
    EXPECT_TRUE(c.find(base));
    ncs::SharedStrip newer = stripOf(10);
    c.keep(base, newer);
    EXPECT_EQ(c.find(base), newer);
    EXPECT_EQ(c.cache.bytes(), costOf(10));
}

// The first row of tiles of a file, as a view reads it, and its index entries.
ncs::TileRowBytes firstRowOf(const std::string& path, ncs::ContainerHeader& header,
                             std::vector<ncs::IndexEntry>& entries) {
    const std::vector<uint8_t> file = readFile(path);
    uint8_t head[ncs::kHeaderSize];
    std::copy(file.begin(), file.begin() + long(sizeof head), head);
    EXPECT_EQ(ncs::decodeHeader(head, file.size(), header), NCS_SUCCESS);
    ncs::TileRowBytes row;
    for (uint32_t tx = 0; tx < ncs::tilesAcross(header); ++tx) {
        const auto at = long(tileOffset(file, tx)), length = long(tileLength(file, tx));
        row.tiles.emplace_back(file.begin() + at, file.begin() + at + length);
        const std::vector<uint8_t>& tile = row.tiles.back();
        entries.push_back({uint64_t(at), uint64_t(length), ncs::tileChecksum(tile.data(), tile.size())});
    }
    return row;
}

// Two files whose rows collide under the digest (here made to, by giving both the
// same key, as a weak digest would) are told apart by their bytes as the file holds
// them: the second is never served the first's pixels, nor a file whose index or
// header differs, and a row kept is still found by its own bytes.
TEST(TileRowCache, ServesNoRowWhoseBytesDiffer) {
    TempDir dir;
    ASSERT_EQ(compress(twoTiles(), dir.file("first.ecw"), 1), NCS_SUCCESS);
    ASSERT_EQ(compress(tilesSwapped(twoTiles()), dir.file("second.ecw"), 1), NCS_SUCCESS);
    ncs::ContainerHeader firstHeader, secondHeader;
    std::vector<ncs::IndexEntry> firstEntries, secondEntries;
    auto first = std::make_shared<ncs::TileRowBytes>(
        firstRowOf(dir.file("first.ecw"), firstHeader, firstEntries));
    const ncs::TileRowBytes second = firstRowOf(dir.file("second.ecw"), secondHeader, secondEntries);
    ASSERT_EQ(first->tiles.size(), second.tiles.size());
    ASSERT_NE(first->tiles, second.tiles);
    ncs::File firstFile, secondFile;
    ASSERT_TRUE(firstFile.openForReading(dir.file("first.ecw").c_str()));
    ASSERT_TRUE(secondFile.openForReading(dir.file("second.ecw").c_str()));
    const size_t count = firstEntries.size();

    ncs::TileRowCache cache(uint64_t{64} << 20, 0);
    const ncs::TileRowKey weak = keyOf(0);
    ncs::SharedStrip strip = stripOf(1000);
    std::vector<uint32_t> checksums;
    for (const ncs::IndexEntry& e : firstEntries) checksums.push_back(e.checksum);
    cache.keep(weak, firstHeader, first, checksums, strip);
    EXPECT_FALSE(cache.find(weak, secondHeader, secondFile, secondEntries.data(), count));
    // The second file's bytes where the first's index says, under the first's index.
    EXPECT_FALSE(cache.find(weak, firstHeader, secondFile, firstEntries.data(), count));
    ncs::ContainerHeader finer = firstHeader;
    finer.precision = 9;
    EXPECT_FALSE(cache.find(weak, finer, firstFile, firstEntries.data(), count));
    std::vector<ncs::IndexEntry> otherChecksum = firstEntries;
    otherChecksum.back().checksum ^= 1;
    EXPECT_FALSE(cache.find(weak, firstHeader, firstFile, otherChecksum.data(), count));
    std::vector<ncs::IndexEntry> oneTileLonger = firstEntries;
    oneTileLonger.back().length += 1;
    EXPECT_FALSE(cache.find(weak, firstHeader, firstFile, oneTileLonger.data(), count));
    EXPECT_EQ(cache.find(weak, firstHeader, firstFile, firstEntries.data(), count), strip);
}

}  // namespace
}  // namespace ncstest

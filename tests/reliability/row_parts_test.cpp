// Rows of tiles decoded in parts of lines give the same bytes as rows decoded whole
// (a whole load of a wide file in parts, under an address-space limit, is among the
// hostile files' cases).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/decoding/tile_decoder.h"
#include "platform/ncs/decoding/view_lines.h"
#include "test_names.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// A file open with its header and index read, as the reader holds it.
struct OpenFile {
    explicit OpenFile(const std::string& path) {
        uint8_t head[ncs::kHeaderSize];
        uint64_t size = 0;
        size_t got = 0;
        EXPECT_TRUE(file.openForReading(path.c_str()) && file.size(size) &&
                    file.readAt(0, head, sizeof head, got) && got == sizeof head);
        EXPECT_EQ(ncs::decodeHeader(head, size, header), NCS_SUCCESS);
        std::vector<uint8_t> indexBytes(header.tileCount * ncs::indexEntrySize(header));
        EXPECT_TRUE(file.readAt(ncs::kHeaderSize, indexBytes.data(), indexBytes.size(), got));
        EXPECT_EQ(ncs::decodeIndex(header, indexBytes, index), NCS_SUCCESS);
    }
    ncs::File file;
    ncs::ContainerHeader header;
    std::vector<ncs::IndexEntry> index;
};

// The lines of a view read through ViewLines itself, with a row budget of the test's.
std::vector<uint8_t> viewLines(const std::string& path, const ncs::ViewRequest& request,
                               ncs::RowBudget budget) {
    OpenFile open(path);
    EXPECT_EQ(ncs::checkViewRequest(open.header, request), NCS_SUCCESS);
    ncs::ViewLines lines;
    EXPECT_EQ(lines.start(open.file, open.header, open.index, request, budget), NCS_SUCCESS);
    const size_t lineBytes = size_t{3} * request.outWidth;
    std::vector<uint8_t> out(lineBytes * request.outHeight);
    for (uint32_t y = 0; y < request.outHeight; ++y)
        EXPECT_EQ(lines.next(out.data() + lineBytes * y), NCS_SUCCESS) << "line " << y;
    return out;
}

// The photo of 1100 x 1060 in tiles of 1024 (rows of 3.4 MB), lossless (classic
// blocks) and at ratio 20 (high-throughput blocks natively).
const std::string& photoFile(bool lossy) {
    static TempDir dir;
    static const std::string files[2] = {dir.file("lossless.ecw"), dir.file("lossy.ecw")};
    const std::string& file = files[lossy ? 1 : 0];
    if (!fileExists(file)) {
        EXPECT_EQ(compress(tiledPhoto(), file, lossy ? 20 : 1), NCS_SUCCESS);
    }
    return file;
}

struct PartsCase {
    const char* what;
    bool lossy;
    uint32_t left, top, right, bottom, outWidth, outHeight;
};

class RowsInParts : public ::testing::TestWithParam<PartsCase> {};

// Parts of at most 512 KiB, whatever the row's share of the output: the photo's first
// row of tiles comes in seven of them.
TEST_P(RowsInParts, GiveTheBytesOfWholeRows) {
    const PartsCase& c = GetParam();
    const ncs::ViewRequest request{{0, 1, 2}, c.left,     c.top,      c.right,
                                   c.bottom,  c.outWidth, c.outHeight};
    const std::vector<uint8_t> whole = viewLines(photoFile(c.lossy), request, {});
    const std::vector<uint8_t> parts = viewLines(photoFile(c.lossy), request, {512u << 10, 1u << 30});
    EXPECT_TRUE(parts == whole) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Views, RowsInParts,
    ::testing::Values(PartsCase{"lossless whole", false, 0, 0, 1099, 1059, 1100, 1060},
                      PartsCase{"lossy whole", true, 0, 0, 1099, 1059, 1100, 1060},
                      PartsCase{"lossy at half size", true, 0, 0, 1099, 1059, 550, 530},
                      PartsCase{"lossless columns inside tiles", false, 10, 0, 1089, 1059, 1080,
                                1060},
                      PartsCase{"lossy columns inside tiles", true, 10, 0, 1089, 1059, 1080, 1060},
                      PartsCase{"lossy shrunk a third down", true, 0, 0, 1099, 1059, 1100, 700},
                      PartsCase{"lossy enlarged down", true, 0, 0, 1099, 99, 1100, 250}),
    [](const ::testing::TestParamInfo<PartsCase>& p) { return testName(p.param.what); });

// How the rows of tiles of an area are cut: each row's rest into the fewest parts
// within the budget, their heights within a line of each other (a line at least,
// whatever its bytes), each part read for its lines alone, and the next row begun
// only at the end of the one before.
struct CutCase {
    const char* what;
    uint32_t x0, y0, x1, y1;  // the area at full resolution, half-open
    uint64_t budget;          // bytes of a part, three bands
    std::vector<std::vector<uint32_t>> rows;  // each row of tiles' parts, as their first lines
};

class RowCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(RowCut, CutsEachRowIntoTheFewestEvenParts) {
    const CutCase& c = GetParam();
    OpenFile open(photoFile(false));
    ncs::TileRowDecoder decoder;
    decoder.start(open.file, open.header, open.index, 0, {c.x0, c.y0, c.x1, c.y1});
    const uint64_t lineBytes = uint64_t{3} * (c.x1 - c.x0);
    std::vector<std::vector<uint32_t>> rows;
    uint32_t row = ~0u, end = c.y0;
    while (!decoder.finished()) {
        const bool begun = decoder.partWayThroughRow();
        EXPECT_EQ(decoder.restOfRowBytes(3) % lineBytes, 0u);
        const uint64_t rest = decoder.restOfRowBytes(3) / lineBytes;
        ncs::TileRowBytes bytes;
        ASSERT_EQ(decoder.readRow(bytes, true, decoder.partLines(3, c.budget)), NCS_SUCCESS);
        EXPECT_TRUE(bytes.tiles.empty());  // the tasks read them
        EXPECT_EQ(bytes.y0, end) << "a part begins where the last ended";
        EXPECT_EQ(begun, bytes.tileRow == row) << "a row goes on in parts to its end";
        if (bytes.tileRow != row) rows.emplace_back();
        rows.back().push_back(bytes.y0);
        row = bytes.tileRow;
        end = bytes.y1;
        // What was left of the row is the part and what the decoder has left of it.
        const uint64_t left = decoder.partWayThroughRow() ? decoder.restOfRowBytes(3) / lineBytes : 0;
        EXPECT_EQ(rest, uint64_t{bytes.y1 - bytes.y0} + left) << "part at " << bytes.y0;
    }
    EXPECT_EQ(end, c.y1);
    EXPECT_EQ(rows, c.rows);
}

// The photo's rows of tiles are 1024 and 36 lines high, 3300 bytes a line across it.
INSTANTIATE_TEST_SUITE_P(
    Photo, RowCut,
    ::testing::Values(
        CutCase{"whole rows within the budget", 0, 0, 1100, 1060, 64u << 20, {{0}, {1024}}},
        // 158 lines fit in 512 KiB: the first row's 1024 in seven parts of 147 and 146.
        CutCase{"the first row in seven parts", 0, 0, 1100, 1060, 512u << 10,
                {{0, 147, 294, 440, 586, 732, 878}, {1024}}},
        // 60 lines fit: 1000 lines in 17 parts of 59 and 58, the next row's 36 in one.
        CutCase{"rows cut below the area's top", 0, 24, 1100, 1060, 60 * 3300,
                {{24,  83,  142, 201, 260, 319, 378, 437, 496,
                  555, 614, 673, 732, 791, 850, 908, 966}, {1024}}},
        CutCase{"a line a part below a line's bytes", 10, 1020, 20, 1027, 1,
                {{1020, 1021, 1022, 1023}, {1024, 1025, 1026}}}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return testName(p.param.what); });

}  // namespace
}  // namespace ncstest

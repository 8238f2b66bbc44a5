// Rows of tiles decoded in parts of lines give the same bytes as rows decoded whole
// (a whole load of a wide file in parts, under an address-space limit, is among the
// hostile files' cases).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ncs/container.h"
#include "platform/ncs/file_io.h"
#include "platform/ncs/view_lines.h"
#include "test_names.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// The lines of a view read through ViewLines itself, with a row budget of the test's.
std::vector<uint8_t> viewLines(const std::string& path, const ncs::ViewRequest& request,
                               ncs::RowBudget budget) {
    ncs::File file;
    ncs::ContainerHeader header;
    std::vector<ncs::IndexEntry> index;
    uint8_t head[ncs::kHeaderSize];
    uint64_t size = 0;
    size_t got = 0;
    EXPECT_TRUE(file.openForReading(path.c_str()) && file.size(size) &&
                file.readAt(0, head, sizeof head, got) && got == sizeof head);
    EXPECT_EQ(ncs::decodeHeader(head, size, header), NCS_SUCCESS);
    std::vector<uint8_t> indexBytes(header.tileCount * ncs::indexEntrySize(header));
    EXPECT_TRUE(file.readAt(ncs::kHeaderSize, indexBytes.data(), indexBytes.size(), got));
    EXPECT_EQ(ncs::decodeIndex(header, indexBytes, index), NCS_SUCCESS);
    EXPECT_EQ(ncs::checkViewRequest(header, request), NCS_SUCCESS);
    ncs::ViewLines lines;
    EXPECT_EQ(lines.start(file, header, index, request, budget), NCS_SUCCESS);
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

}  // namespace
}  // namespace ncstest

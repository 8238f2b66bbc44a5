// Rows of tiles decoded in parts of lines: the same bytes as rows decoded whole, and
// a whole load of a wide, low file that holds little beyond its output, measured in a
// child under an address-space limit just above that output.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "platform/ncs/container.h"
#include "platform/ncs/file_io.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/tile_encoder.h"
#include "platform/ncs/view_lines.h"
#include "test_names.h"
#include "tests/ncs/support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ECW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ECW_SANITIZED 1
#endif
#endif

namespace ncstest {
namespace {

using testbytes::Bytes;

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

// Parts of at most 512 KiB: the photo's first row of tiles comes in seven of them.
TEST_P(RowsInParts, GiveTheBytesOfWholeRows) {
    const PartsCase& c = GetParam();
    const ncs::ViewRequest request{{0, 1, 2}, c.left,     c.top,      c.right,
                                   c.bottom,  c.outWidth, c.outHeight};
    const std::vector<uint8_t> whole = viewLines(photoFile(c.lossy), request, {});
    const std::vector<uint8_t> parts = viewLines(photoFile(c.lossy), request, {512u << 10, 1});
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

// 2097152 x 64 grey in one row of tiles of 64: the row is 128 MiB at one byte a
// sample, its whole load 384 MiB at three bytes a pixel.
constexpr uint32_t kWideWidth = 2097152;

// A grey file of width x 64 of one flat tile repeated.
Bytes wideFile(uint32_t width) {
    ncs::ContainerHeader h;
    h.width = 800000;
    h.height = 64;
    h.bandCount = 1;
    const ncs::Layout layout = ncs::layoutFor(h.width, h.height, 1);
    h.tileSide = layout.tileSide;
    h.levels = layout.levels;
    ncs::TileRowPixels row;
    row.rowCount = 64;
    row.bytes.assign(size_t{64} * h.width, 0x80);
    Bytes tile;
    EXPECT_EQ(ncs::encodeTile(h, 1, row, 0, 0, 1, tile), NCS_SUCCESS);
    h.width = width;
    h.tileCount = uint64_t{ncs::tilesAcross(h)} * ncs::tilesDown(h);
    std::vector<ncs::IndexEntry> index(h.tileCount);
    uint64_t at = ncs::tilesOffset(h);
    for (ncs::IndexEntry& entry : index) {
        entry.offset = at;
        entry.length = tile.size();
        entry.checksum = ncs::tileChecksum(tile.data(), tile.size());
        at += tile.size();
    }
    h.fileLength = at;
    uint8_t header[ncs::kHeaderSize];
    ncs::encodeHeader(h, header);
    Bytes file(header, header + sizeof header), indexBytes;
    ncs::encodeIndex(h, index, indexBytes);
    file.insert(file.end(), indexBytes.begin(), indexBytes.end());
    for (uint64_t t = 0; t < h.tileCount; ++t) file.insert(file.end(), tile.begin(), tile.end());
    return file;
}

#ifndef ECW_SANITIZED
uint64_t addressSpaceNow() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}
#endif

// The whole file at its full size into an output the child holds, as a host holds
// its bitmap; the first status that is not success.
NCSError loadWhole(const std::string& path, uint32_t width, uint32_t height) {
    NCSFileView* view = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &view, nullptr);
    if (status != NCS_SUCCESS) return status;
    uint32_t band = 0;
    status = NCScbmSetFileView(view, 1, &band, 0, 0, width - 1, height - 1, width, height);
    std::vector<uint8_t> output;
    try {
        output.resize(size_t{3} * width * height);
    } catch (const std::bad_alloc&) {
        status = NCS_ERR_NO_MEMORY;
    }
    for (uint32_t y = 0; status == NCS_SUCCESS && y < height; ++y)
        status = NCScbmReadViewLineBGR(view, output.data() + size_t{3} * width * y);
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    return status;
}


struct ChildRun {
    bool exited = false;
    int status = -1;  // the NCSError, when it exited
    uint64_t peakBytes = 0;
};

// work in a forked child on two cores and one malloc arena (so that threads reserve
// no address space of their own), its address space limited to what it starts with
// plus room, unless a sanitizer needs terabytes of it.
ChildRun inChildWithRoom(uint64_t room, const std::function<NCSError()>& work) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(0, &two);
        CPU_SET(1, &two);
        sched_setaffinity(0, sizeof two, &two);
        mallopt(M_ARENA_MAX, 1);
#ifndef ECW_SANITIZED
        const rlim_t space = addressSpaceNow() + room;
        rlimit as{space, space};
        setrlimit(RLIMIT_AS, &as);
#else
        (void)room;
#endif
        _exit(int(work()));
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.peakBytes = uint64_t(usage.ru_maxrss) * 1024;
    return run;
}

// The output and 112 MiB: a part of the row (64 MiB), two workers' stacks and the
// view's own, not the row of 128 MiB that the view held before it decoded such rows
// in parts, nor the tables of 2097152 columns that a plain copy does not read.
TEST(WideWholeLoad, HoldsLittleBeyondItsOutput) {
    const uint64_t output = uint64_t{3} * kWideWidth * 64;
    const uint64_t room = output + (uint64_t{112} << 20);
    TempDir dir;
    const std::string path = dir.file("wide.ecw");
    writeFile(path, wideFile(kWideWidth));
    const ChildRun idle = inChildWithRoom(room, [] { return NCS_SUCCESS; });
    const ChildRun run = inChildWithRoom(room, [&] { return loadWhole(path, kWideWidth, 64); });
    ASSERT_TRUE(run.exited) << "the child ended by signal " << -run.status;
    EXPECT_EQ(run.status, NCS_SUCCESS);
    const uint64_t added = run.peakBytes > idle.peakBytes ? run.peakBytes - idle.peakBytes : 0;
    std::cout << "whole load of " << kWideWidth << " x 64 grey: peak " << (added >> 20)
              << " MiB above an idle child, the output " << (output >> 20) << " MiB\n";
#ifndef ECW_SANITIZED
    EXPECT_LT(added, room);
#endif
}

}  // namespace
}  // namespace ncstest

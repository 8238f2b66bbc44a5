// Hostile files made here, each opened, described and read in a child process
// under an address-space limit and a processor-time limit: refused with its status,
// or read, within those bounds. The markers they carry made OpenJPEG allocate
// gigabytes before the reader checked each tile's codestream itself.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "bytes.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/encoding/tile_encoder.h"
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

// What an operation may add to the child's address space, and its processor time.
constexpr uint64_t kAddressSpaceBound = uint64_t{256} << 20;
constexpr rlim_t kSecondsBound = 60;
// What a child may add to its resident peak. AddressSanitizer holds freed blocks back
// (256 MiB of them by default), which count too.
#ifdef ECW_SANITIZED
constexpr uint64_t kPeakBound = uint64_t{64 + 256} << 20;
#else
constexpr uint64_t kPeakBound = uint64_t{64} << 20;
#endif
// 16777216 x 64 grey: a row of tiles of 1 GiB at full resolution. The sanitizer trees,
// many times slower, read a quarter of it (256 MiB), still beyond the peak allowed.
#ifdef ECW_SANITIZED
constexpr uint32_t kWideFile = 4194304;
#else
constexpr uint32_t kWideFile = 16777216;
#endif

using testbytes::get16be;
using testbytes::get64le;
using testbytes::put16be;
using testbytes::put32be;
using testbytes::put64le;

// A file split into its header and index, and its tiles' codestreams.
struct Parts {
    Bytes head;  // header and index
    std::vector<Bytes> tiles;
};

Parts split(const Bytes& file) {
    Parts p;
    const uint64_t count = get64le(file, 24);
    p.head.assign(file.begin(), file.begin() + long(kIndexAt + indexEntrySize(file) * count));
    for (uint64_t t = 0; t < count; ++t) {
        uint64_t at = tileOffset(file, t), length = tileLength(file, t);
        p.tiles.emplace_back(file.begin() + long(at), file.begin() + long(at + length));
    }
    return p;
}

// Lays the tiles out back to back again, with the index, the checksums and the file
// length to match.
Bytes join(Parts p) {
    uint64_t at = p.head.size();
    const size_t entry = indexEntrySize(p.head);
    for (size_t t = 0; t < p.tiles.size(); ++t) {
        put64le(p.head, kIndexAt + entry * t, at);
        put64le(p.head, kIndexAt + entry * t + 8, p.tiles[t].size());
        at += p.tiles[t].size();
    }
    put64le(p.head, 32, at);
    Bytes file = p.head;
    for (const Bytes& tile : p.tiles) file.insert(file.end(), tile.begin(), tile.end());
    resealTiles(file);
    return file;
}

// Offset of a marker segment of the main header (SOC first), or of SOT.
size_t findMarker(const Bytes& tile, uint32_t marker) {
    size_t at = 2;
    while (at + 4 <= tile.size() && get16be(tile, at) != marker && get16be(tile, at) != 0xFF90)
        at += 2 + get16be(tile, at + 2);
    return at;
}

// The one tile-part runs from its SOT to the EOC.
void fixTilePartLength(Bytes& tile) {
    size_t sot = findMarker(tile, 0xFF90);
    put32be(tile, sot + 6, uint32_t(tile.size() - 2 - sot));
}

// Inserts a segment right after the SOT segment, into the tile-part header.
void intoTilePart(Bytes& tile, const Bytes& segment) {
    size_t sod = findMarker(tile, 0xFF90) + 12;
    tile.insert(tile.begin() + long(sod), segment.begin(), segment.end());
    fixTilePartLength(tile);
}

// A COD of 2 x 2 precincts at every level and code blocks of 4 x 4.
Bytes hostileCod(const Bytes& tile) {
    size_t at = findMarker(tile, 0xFF52);
    Bytes cod(tile.begin() + long(at), tile.begin() + long(at + 2 + get16be(tile, at + 2)));
    const uint32_t levels = cod[9];
    cod[4] |= 1;           // Scod: precincts given
    cod[10] = cod[11] = 0;  // xcb, ycb: 2^(0 + 2)
    cod.insert(cod.end(), levels + 1, 0x11);
    put16be(cod, 2, uint32_t(cod.size() - 2));
    return cod;
}

// A sound grey file of one tile of 1024, the side where the hostile markers cost most.
const Bytes& soundFile() {
    static const Bytes bytes = [] {
        Image image(1024, 1024, 1);
        for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i % 1021 / 5);
        TempDir dir;
        EXPECT_EQ(compress(image, dir.file("sound.ecw"), 1), NCS_SUCCESS);
        return readFile(dir.file("sound.ecw"));
    }();
    return bytes;
}

Bytes withFirstTile(const std::function<void(Bytes&)>& edit) {
    Parts p = split(soundFile());
    edit(p.tiles[0]);
    return join(std::move(p));
}

// One row of tiles of 64, all the same codestream, grey: an image of width x 64,
// wide enough for our compressor's smallest tiles. The tile is coded for an image
// of 800000 x 64, which has the same tiles and levels as any wider one.
Bytes rowOfTiles(uint32_t width) {
    ncs::ContainerHeader h;
    h.width = 800000;
    h.height = 64;
    h.bandCount = 1;
    const ncs::Layout layout = ncs::layoutFor(h.width, h.height, 1);
    h.tileSide = layout.tileSide;
    h.levels = layout.levels;
    ncs::TileRowPixels row;
    row.rowCount = 64;
    row.bytes.allocate(size_t{64} * h.width);
    std::memset(row.bytes.data(), 0x80, row.bytes.size());
    Bytes tile;
    EXPECT_EQ(ncs::encodeTile(h, 1, row, 0, 0, 1, tile), NCS_SUCCESS);
    h.width = width;
    EXPECT_EQ(ncs::layoutFor(h.width, h.height, 1).levels, h.levels);
    h.tileCount = uint64_t{ncs::tilesAcross(h)} * ncs::tilesDown(h);
    Parts p;
    p.head.resize(ncs::kHeaderSize + ncs::indexEntrySize(h) * h.tileCount);
    p.tiles.assign(h.tileCount, tile);
    uint8_t header[ncs::kHeaderSize];
    ncs::encodeHeader(h, header);
    std::copy(header, header + sizeof header, p.head.begin());
    return join(std::move(p));
}

// Opens the file, describes it, reads a small view of the whole image (when asked)
// and a 32 x 32 view at full resolution in its middle; the first status that is not success.
NCSError openDescribeRead(const std::string& path, bool wholeView) {
    NCSFileView* view = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &view, nullptr);
    if (status != NCS_SUCCESS) return status;
    NCSFileViewFileInfo* info = nullptr;
    status = NCScbmGetViewFileInfo(view, &info);
    if (status == NCS_SUCCESS && info == nullptr) status = NCS_ERR_ARGUMENT;
    const uint32_t w = status == NCS_SUCCESS ? info->width : 0;
    const uint32_t h = status == NCS_SUCCESS ? info->height : 0;
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    if (status != NCS_SUCCESS) return status;
    Image out;
    NCSError whole = wholeView ? readView(path, {{0}, 0, 0, w - 1, h - 1, std::min(w, 64u),
                                                 std::min(h, 64u)},
                                          out)
                               : NCS_SUCCESS;
    if (whole != NCS_SUCCESS) return whole;
    const uint32_t x = w > 32 ? w / 2 - 16 : 0, y = h > 32 ? h / 2 - 16 : 0;
    return readView(path, {{0}, x, y, std::min(x + 31, w - 1), std::min(y + 31, h - 1), 32, 32}, out);
}

#ifndef ECW_SANITIZED
uint64_t addressSpaceNow() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}
#endif

// Two cores and one malloc arena, so that threads do not reserve address space
// that the limit would count; then the limits (room above what the process holds),
// unless a sanitizer needs the room.
void boundThisProcess(uint64_t room) {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(0, sizeof two, &two);
    mallopt(M_ARENA_MAX, 1);
    rlimit cpu{kSecondsBound, kSecondsBound};
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef ECW_SANITIZED
    const rlim_t space = addressSpaceNow() + room;
    rlimit as{space, space};
    setrlimit(RLIMIT_AS, &as);
#else
    (void)room;
#endif
}

struct ChildRun {
    bool exited = false;
    int status = -1;  // the NCSError, when it exited
    uint64_t peakBytes = 0;
};

ChildRun inBoundedChild(const std::function<NCSError()>& work,
                        uint64_t room = kAddressSpaceBound) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        boundThisProcess(room);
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

struct Hostile {
    std::string what;
    std::function<Bytes()> make;
    NCSError expected;
    bool wholeView = true;  // read a small view of the whole image too
};

std::vector<Hostile> hostileFiles() {
    return {
        {"a SIZ that claims 65535 tiles",
         [] {
             return withFirstTile([](Bytes& t) {
                 put32be(t, 8, 65535);  // Xsiz
                 put32be(t, 12, 1);     // Ysiz
                 put32be(t, 24, 1);     // XTsiz
                 put32be(t, 28, 1);     // YTsiz
             });
         },
         NCS_ERR_CORRUPT},
        {"2 x 2 precincts and 4 x 4 code blocks in the main header",
         [] {
             return withFirstTile([](Bytes& t) {
                 size_t at = findMarker(t, 0xFF52);
                 Bytes cod = hostileCod(t);
                 t.erase(t.begin() + long(at), t.begin() + long(at + 2 + get16be(t, at + 2)));
                 t.insert(t.begin() + long(at), cod.begin(), cod.end());
                 fixTilePartLength(t);
             });
         },
         NCS_ERR_CORRUPT},
        {"2 x 2 precincts and 4 x 4 code blocks in a tile-part header",
         [] { return withFirstTile([](Bytes& t) { intoTilePart(t, hostileCod(t)); }); },
         NCS_ERR_CORRUPT},
        {"a COC in a tile-part header",
         [] {
             return withFirstTile([](Bytes& t) {
                 size_t cod = findMarker(t, 0xFF52);
                 const uint8_t levels = t[cod + 9], transform = t[cod + 13];
                 intoTilePart(t, {0xFF, 0x53, 0x00, 0x09, 0x00, 0x00, levels, 0, 0, 0, transform});
             });
         },
         NCS_ERR_CORRUPT},
        {"the sound file", [] { return soundFile(); }, NCS_SUCCESS},
        {"12500 tiles and a view of 32 x 32", [] { return rowOfTiles(800000); }, NCS_SUCCESS,
         false},
        // A view of 64 x 64 keeps the full resolution down the rows, so the row of
        // tiles at that level is 1 GiB; the view holds its tiles in flight instead.
        {"a wide file and a view of 64 x 64 of it all", [] { return rowOfTiles(kWideFile); },
         NCS_SUCCESS},
    };
}

class HostileFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFile, IsRefusedOrReadWithinItsBounds) {
#ifdef ECW_SANITIZED
    std::cout << "no address-space limit: the sanitizer's shadow memory needs terabytes of it\n";
#endif
    TempDir dir;
    const std::string path = dir.file("hostile.ecw");
    const Bytes bytes = GetParam().make();
    writeFile(path, bytes);
    const ChildRun idle = inBoundedChild([] { return NCS_SUCCESS; });
    const ChildRun run = inBoundedChild([&] { return openDescribeRead(path, GetParam().wholeView); });
    ASSERT_TRUE(run.exited) << GetParam().what << ": the child ended by signal " << -run.status;
    EXPECT_EQ(run.status, GetParam().expected) << GetParam().what;
    const uint64_t added = run.peakBytes > idle.peakBytes ? run.peakBytes - idle.peakBytes : 0;
    std::cout << GetParam().what << ": " << bytes.size() << " bytes, status " << run.status
              << ", peak " << (added >> 20) << " MiB above an idle child\n";
    EXPECT_LT(added, kPeakBound) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileFile, ::testing::ValuesIn(hostileFiles()),
                         testnames::ByWhat());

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

// 3145728 x 64 grey in one row of tiles of 64 (192 MiB at one byte a sample), loaded
// whole (576 MiB at three bytes a pixel) under a limit of the output and 112 MiB: a
// part of the row (48 MiB, four to the row), two workers' stacks and the view's own,
// not the row that the view held before it decoded such rows in parts, nor what is
// left of it once a part is out (144 MiB, no more a quarter of the output), nor the
// tables of its columns that a plain copy does not read. The sanitizer trees, which
// set no limit, read 2097152 x 64.
TEST(WideWholeLoad, HoldsLittleBeyondItsOutput) {
#ifdef ECW_SANITIZED
    constexpr uint32_t kWidth = 2097152;
#else
    constexpr uint32_t kWidth = 3145728;
#endif
    const uint64_t output = uint64_t{3} * kWidth * 64;
    const uint64_t room = output + (uint64_t{112} << 20);
    TempDir dir;
    const std::string path = dir.file("wide.ecw");
    writeFile(path, rowOfTiles(kWidth));
    const ChildRun idle = inBoundedChild([] { return NCS_SUCCESS; }, room);
    const ChildRun run = inBoundedChild([&] { return loadWhole(path, kWidth, 64); }, room);
    ASSERT_TRUE(run.exited) << "the child ended by signal " << -run.status;
    EXPECT_EQ(run.status, NCS_SUCCESS);
    const uint64_t added = run.peakBytes > idle.peakBytes ? run.peakBytes - idle.peakBytes : 0;
    std::cout << "whole load of " << kWidth << " x 64 grey: peak " << (added >> 20)
              << " MiB above an idle child, the output " << (output >> 20) << " MiB\n";
#ifndef ECW_SANITIZED
    EXPECT_LT(added, room);
#endif
}

}  // namespace
}  // namespace ncstest

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <functional>

#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

using Bytes = std::vector<uint8_t>;

// A sound file to damage: 1100 x 20 RGB at ratio 5, two tiles side by side.
// Its container header (36 bytes, little-endian) holds at 3 the version, 4 the header
// size, 6 the band count, 8 width, 12 height, 16/20 the tile size, 24 the levels,
// 25 the transform, 26 the coded precision, 28 the codestream length; the codestream
// starts at 36.
const Bytes& soundFile() {
    static const Bytes bytes = [] {
        Image image(1100, 20, 3);
        for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 13 % 251);
        TempDir dir;
        EXPECT_EQ(compress(image, dir.file("sound.ecw"), 5), NCS_SUCCESS);
        return readFile(dir.file("sound.ecw"));
    }();
    return bytes;
}

void put16le(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32le(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put32be(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// The codestream length field made true again after the file changed length.
void fixLength(Bytes& b) {
    put32le(b, 28, uint32_t(b.size() - 36));
    put32le(b, 32, 0);
}
// Offset of the n-th tile's SOT marker segment.
size_t sot(const Bytes& b, int n) {
    const uint8_t marker[] = {0xFF, 0x90, 0x00, 0x0A};
    auto at = b.begin() + 36;
    for (int i = 0; i <= n; ++i)
        at = std::search(i == 0 ? at : at + 1, b.end(), marker, marker + 4);
    return size_t(at - b.begin());
}

struct BadFile {
    const char* what;
    std::function<void(Bytes&)> damage;
    NCSError expected;
};

class RefusedFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedFile, DoesNotOpen) {
    Bytes bytes = soundFile();
    GetParam().damage(bytes);
    TempDir dir;
    writeFile(dir.file("bad.ecw"), bytes);
    NCSFileView* view = nullptr;
    EXPECT_EQ(NCScbmOpenFileView(dir.file("bad.ecw").c_str(), &view, nullptr), GetParam().expected)
        << GetParam().what;
    EXPECT_EQ(view, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        BadFile{"empty", [](Bytes& b) { b.clear(); }, NCS_ERR_NOT_OURS},
        BadFile{"two bytes", [](Bytes& b) { b.resize(2); }, NCS_ERR_NOT_OURS},
        BadFile{"the signature alone", [](Bytes& b) { b.resize(3); }, NCS_ERR_CORRUPT},
        BadFile{"another signature", [](Bytes& b) { b[2] = 0x02; }, NCS_ERR_NOT_OURS},
        BadFile{"the signature, then someone else's header",
                [](Bytes& b) {
                    uint32_t state = 7;
                    for (size_t i = 3; i < b.size(); ++i)
                        b[i] = uint8_t((state = state * 69069 + 1) >> 24);
                },
                NCS_ERR_NOT_OURS},
        BadFile{"a later version", [](Bytes& b) { b[3] = 2; }, NCS_ERR_NOT_OURS},
        BadFile{"another header size", [](Bytes& b) { put16le(b, 4, 40); }, NCS_ERR_NOT_OURS},
        BadFile{"zero bands", [](Bytes& b) { put16le(b, 6, 0); }, NCS_ERR_CORRUPT},
        BadFile{"two bands", [](Bytes& b) { put16le(b, 6, 2); }, NCS_ERR_CORRUPT},
        BadFile{"one band for a three-band codestream", [](Bytes& b) { put16le(b, 6, 1); },
                NCS_ERR_CORRUPT},
        BadFile{"a width that is not the codestream's", [](Bytes& b) { put32le(b, 8, 1101); },
                NCS_ERR_CORRUPT},
        BadFile{"no height", [](Bytes& b) { put32le(b, 12, 0); }, NCS_ERR_CORRUPT},
        BadFile{"2^31 pixels claimed by the header",
                [](Bytes& b) {
                    put32le(b, 8, 65536);
                    put32le(b, 12, 32768);
                },
                NCS_ERR_TOO_LARGE},
        BadFile{"2^31 pixels claimed by the codestream",
                [](Bytes& b) {
                    put32be(b, 44, 65536);  // SIZ Xsiz
                    put32be(b, 48, 32768);  // SIZ Ysiz
                },
                NCS_ERR_CORRUPT},
        BadFile{"tiles that are not square", [](Bytes& b) { put32le(b, 20, 512); },
                NCS_ERR_CORRUPT},
        BadFile{"tiles of an odd size",
                [](Bytes& b) {
                    put32le(b, 16, 1000);
                    put32le(b, 20, 1000);
                },
                NCS_ERR_CORRUPT},
        BadFile{"too few levels", [](Bytes& b) { b[24] = 2; }, NCS_ERR_CORRUPT},
        BadFile{"an unknown transform", [](Bytes& b) { b[25] = 7; }, NCS_ERR_CORRUPT},
        BadFile{"lossless said of a lossy codestream", [](Bytes& b) { b[25] = 0; },
                NCS_ERR_CORRUPT},
        BadFile{"a precision below a byte", [](Bytes& b) { b[26] = 7; }, NCS_ERR_CORRUPT},
        BadFile{"a precision above 16 bits", [](Bytes& b) { b[26] = 17; }, NCS_ERR_CORRUPT},
        BadFile{"a precision that is not the codestream's", [](Bytes& b) { b[26] = 12; },
                NCS_ERR_CORRUPT},
        BadFile{"the reserved byte set", [](Bytes& b) { b[27] = 1; }, NCS_ERR_CORRUPT},
        BadFile{"one byte short", [](Bytes& b) { b.pop_back(); }, NCS_ERR_CORRUPT},
        BadFile{"cut in the first tile, length made to match",
                [](Bytes& b) {
                    b.resize(sot(b, 0) + 40);
                    fixLength(b);
                },
                NCS_ERR_CORRUPT},
        BadFile{"bytes after the end of the codestream",
                [](Bytes& b) {
                    b.insert(b.end(), {0, 1, 2, 3});
                    fixLength(b);
                },
                NCS_ERR_CORRUPT},
        BadFile{"no codestream at all, length made to match",
                [](Bytes& b) { std::fill(b.begin() + 36, b.end(), 0x5A); }, NCS_ERR_CORRUPT},
        BadFile{"tiles out of order", [](Bytes& b) { b[sot(b, 1) + 5] = 0; }, NCS_ERR_CORRUPT},
        BadFile{"a tile running to the end (Psot 0)",
                [](Bytes& b) { put32be(b, sot(b, 1) + 6, 0); }, NCS_ERR_CORRUPT},
        BadFile{"a tile longer than the file",
                [](Bytes& b) { put32be(b, sot(b, 0) + 6, 0x7FFFFFFF); }, NCS_ERR_CORRUPT}));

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
    size_t first = sot(sound, 0) + 14, end = sound.size() - 2;
    TempDir dir;
    for (size_t at = first; at < end; at += (end - first) / 37 + 1) {
        Bytes bytes = sound;
        bytes[at] ^= 0xA5;
        bytes[at + 1] ^= 0x3C;
        writeFile(dir.file("damaged.ecw"), bytes);
        Image image;
        NCSError status = readWhole(dir.file("damaged.ecw"), image);
        EXPECT_TRUE(status == NCS_SUCCESS || status == NCS_ERR_CORRUPT)
            << "at " << at << ": " << status;
    }
}

}  // namespace
}  // namespace ncstest

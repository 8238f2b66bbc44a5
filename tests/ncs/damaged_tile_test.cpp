// Tiles whose coded data a single changed byte damaged, their checksums true again:
// high-throughput, classic and lossless code blocks. Each either decodes into other
// pixels or fails as damaged, naming its tile, in a whole read and in a stripe alike;
// none stops the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "bytes.h"
#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

using testbytes::Bytes;

// The fixtures of both trees (tests/ncs/fixtures): 1100 x 20 in two tiles side by
// side, tile 0 lossy (high-throughput or classic code blocks), tile 1 flat and
// lossless; the same bytes in every tree, so the same damage everywhere.
const Bytes& fixture(const std::string& name) {
    static std::map<std::string, Bytes> files;
    Bytes& bytes = files[name];
    if (bytes.empty()) bytes = readFile(std::string(NCS_FIXTURE_DIR) + "/" + name);
    return bytes;
}

// Where a tile's coded data starts: past its SOD marker (0xFF 0x93).
size_t codedDataAt(const Bytes& file, int tile) {
    const size_t start = size_t(tileOffset(file, uint64_t(tile)));
    const size_t end = start + size_t(tileLength(file, uint64_t(tile)));
    for (size_t at = start; at + 1 < end; ++at) {
        if (file[at] == 0xFF && file[at + 1] == 0x93) return at + 2;
    }
    ADD_FAILURE() << "tile " << tile << " has no SOD";
    return start;
}

struct DamagedTile {
    const char* what;
    const char* file;
    int tile;
    size_t at;     // the byte changed, from the start of the tile's coded data
    uint8_t flip;  // the bits changed in it
    // "": the tile decodes into other pixels; else what the failure's detail says,
    // after "tile N is damaged: its coded data".
    const char* codec;
};

void PrintTo(const DamagedTile& c, std::ostream* os) { *os << c.what; }

class DamagedTileTable : public ::testing::TestWithParam<DamagedTile> {};

// The status and the tile of a whole read and of a stripe of rows 4 to 11.
TEST_P(DamagedTileTable, FailsAsDamagedNamingItsTileOrDecodes) {
    const DamagedTile& c = GetParam();
    const Bytes& sound = fixture(c.file);
    ASSERT_FALSE(sound.empty());
    Bytes bytes = sound;
    bytes.at(codedDataAt(sound, c.tile) + c.at) ^= c.flip;
    resealTiles(bytes);
    TempDir dir;
    writeFile(dir.file("sound.ecw"), sound);
    writeFile(dir.file("damaged.ecw"), bytes);
    const uint32_t right = 1099;
    const View stripe{{0, 1, 2}, 0, 4, right, 11, 1100, 8};
    const bool decodes = c.codec[0] == '\0';
    const std::string detail = "tile " + std::to_string(c.tile) +
                               " is damaged: its coded data (OpenJPEG: " + c.codec + ")";
    for (bool whole : {true, false}) {
        Image damaged, expected;
        const NCSError status = whole ? readWhole(dir.file("damaged.ecw"), damaged)
                                      : readView(dir.file("damaged.ecw"), stripe, damaged);
        const std::string text = NCSGetLastErrorText();
        const char* read = whole ? "whole read" : "stripe";
        if (decodes) {
            EXPECT_EQ(status, NCS_SUCCESS) << read << ": " << text;
            ASSERT_EQ(whole ? readWhole(dir.file("sound.ecw"), expected)
                            : readView(dir.file("sound.ecw"), stripe, expected),
                      NCS_SUCCESS);
            EXPECT_NE(damaged.pixels, expected.pixels) << read;
        } else {
            EXPECT_EQ(status, NCS_ERR_CORRUPT) << read;
            EXPECT_EQ(text, detail) << read;
        }
    }
}

// Offsets found by changing every byte of the fixtures' coded data: one case of each
// way the codec meets the damage, each in a single code block, so that the codec's
// first message is the same whichever of its threads decodes first, on one core or
// many (a change that reaches two code blocks makes the message follow the threads).
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedTileTable,
    ::testing::Values(
        DamagedTile{"a high-throughput MEL segment against its stuffing rule", "high-throughput.ecw",
                    0, 34333, 0xFF, "Malformed HT codeblock. Incorrect MEL segment sequence."},
        DamagedTile{"another high-throughput MEL segment against its stuffing rule",
                    "high-throughput.ecw", 0, 48888, 0x01,
                    "Malformed HT codeblock. Incorrect MEL segment sequence."},
        DamagedTile{"high-throughput samples outside the code block", "high-throughput.ecw", 0,
                    633, 0x80,
                    "Malformed HT codeblock. VLC code produces significant samples outside the "
                    "codeblock area."},
        DamagedTile{"high-throughput magnitudes beyond the bit planes", "high-throughput.ecw", 0,
                    2321, 0x01,
                    "Malformed HT codeblock. Decoding this codeblock is stopped. U_q islarger "
                    "than bitplanes + 1 "},
        DamagedTile{"high-throughput data that decodes into other pixels", "high-throughput.ecw",
                    0, 20000, 0x01, ""},
        DamagedTile{"a classic segment longer than its code block allows", "classic.ecw", 0,
                    27852, 0x01,
                    "read: segment too long (15903) with max (24224) for codeblock 7 (p=0, b=2, "
                    "r=5, c=1)"},
        DamagedTile{"classic data that decodes into other pixels", "classic.ecw", 0, 1000, 0x01,
                    ""},
        DamagedTile{"a lossless segment longer than its code block allows", "classic.ecw", 1, 8,
                    0x80,
                    "read: segment too long (69) with max (28) for codeblock 0 (p=0, b=0, r=0, "
                    "c=1)"},
        DamagedTile{"lossless data that decodes into other pixels", "classic.ecw", 1, 20, 0x01,
                    ""}),
    testnames::ByWhat());

}  // namespace
}  // namespace ncstest

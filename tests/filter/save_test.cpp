// Saving against the scripted compressor double: the settings it is given,
// the lines it pulls, what every exit releases, and the temporary files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "Common/ecw.h"
#include "platform/kernel/host_side.h"
#include "platform/win32/test_hooks.h"
#include "alloc_faults.h"
#include "host_calls.h"
#include "sdk_double.h"
#include "test_names.h"
#include "test_support.h"

namespace {

using Names = std::vector<std::string>;
namespace fs = std::filesystem;

const Names kFullRun = {"AllocClient", "CompressOpen", "Compress", "CompressClose", "FreeClient"};

// Every save runs with the temporary directory pointed at a folder of its own,
// so that what a save leaves behind shows.
class Save : public filter_test::LedgerChecked {
public:
    void SetUp() override {
        LedgerChecked::SetUp();
        sdk_double::reset();
        host_calls::reset();
        std::memset(&request, 0, sizeof request);
        useBitmap(128, 128, 1);
        request.fileName = destination.c_str();
        request.saveBitsPerPixel = 24;
        request.compressionFactor = 20;
    }
    void TearDown() override {
        kernelDestroyBitmap(bitmap);
        host_calls::reset();
        EXPECT_EQ(sdk_double::state().liveClients, 0);
        LedgerChecked::TearDown();
    }

    void useBitmap(uint32_t width, uint32_t height, int32_t orientation, uint32_t bytesPerLine = 0) {
        if (bitmap != nullptr) kernelDestroyBitmap(bitmap);
        bitmap = kernelCreateBitmap(width, height, orientation, bytesPerLine ? bytesPerLine : 3 * width);
        ASSERT_NE(bitmap, nullptr);
        request.bitmap = bitmap;
    }
    // Row r holds r in every byte, so that a line tells which row it came from.
    void numberRows() {
        for (uint32_t r = 0; r < bitmap->height; ++r)
            std::memset(kernelBitmapRow(bitmap, r), static_cast<int>(r & 0xFF), bitmap->bytesPerLine);
    }

    std::vector<std::string> leftInTemp() const { return temp.entries(); }
    bool destinationWritten() const { return fs::exists(destinationPath); }

    filter_test::TempDir temp;
    filter_test::TempDir target;
    scratch::TempFolderOverride useTemp{temp.path()};  // after the folders: they are not in it
    std::string destinationPath = target.file("saved.ecw");
    std::u16string destination = filter_test::utf16(destinationPath);
    BitmapRecord* bitmap = nullptr;
    SaveRequest request;
};

TEST_F(Save, HandsTheCompressorItsSettingsAndCopiesTheResult) {
    ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);
    EXPECT_EQ(sdk_double::callNames(), kFullRun);

    ASSERT_EQ(sdk_double::state().compressions.size(), 1u);
    const sdk_double::CompressorSettings& s = sdk_double::state().compressions[0];
    EXPECT_EQ(s.inputBands, 3u);
    EXPECT_EQ(s.width, 128u);
    EXPECT_EQ(s.height, 128u);
    EXPECT_EQ(s.compressionFormat, 4);
    EXPECT_EQ(s.targetCompressionRatio, 20.0f);
    EXPECT_EQ(s.statusCallback, nullptr);
    EXPECT_EQ(s.cancelCallback, nullptr);
    EXPECT_NE(s.readCallback, nullptr);
    EXPECT_EQ(s.clientData, bitmap);
    EXPECT_EQ(sdk_double::state().calls[1].args[0], 0u) << "opened with FALSE";

    // <temporary directory>/tmp<unique>.tmp, with ".ecw" after it.
    const std::string prefix = temp.path().string() + "/tmp";
    EXPECT_EQ(s.outputFileName.compare(0, prefix.size(), prefix), 0) << s.outputFileName;
    EXPECT_GE(s.outputFileName.size(), 4u);
    EXPECT_EQ(s.outputFileName.substr(s.outputFileName.size() - 4), ".ecw");

    std::ifstream saved(destinationPath);
    std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "compressed by the double");
    EXPECT_EQ(kernelCopyCalls(), 1u);
    int32_t copyFlags = -1;
    ASSERT_EQ(kernelLastCopyFlags(&copyFlags), 1);
    EXPECT_EQ(copyFlags, 0);
    EXPECT_TRUE(leftInTemp().empty());
}

TEST_F(Save, PullsEveryLineOnceWithFourHostBlocksEach) {
    ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);
    std::vector<uint32_t> expected(128);
    for (uint32_t i = 0; i < 128; ++i) expected[i] = i;
    EXPECT_EQ(sdk_double::state().lineOrder, expected);
    EXPECT_EQ(kernelAllocCalls(), 4u * 128);
    EXPECT_EQ(kernelFreeCalls(), 4u * 128);
    // The last line's four releases, latest first: the row after the red, green and blue
    // buffers, each with the tag.
    const std::vector<filter_test::Release> releases = filter_test::latestReleases(4);
    ASSERT_EQ(releases.size(), 4u);
    const uint64_t sizes[] = {3 * 128, 128, 128, 128};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(releases[k].tag, "Common\\ecw") << k;
        EXPECT_GT(releases[k].line, 0) << k;
        EXPECT_EQ(releases[k].bytes, sizes[k]) << k;
    }
}

TEST_F(Save, SplitsBlueGreenRedIntoRedGreenBlueFloats) {
    // 129 wide, with 5 bytes past the pixels that must never reach the compressor.
    useBitmap(129, 128, 1, 3 * 129 + 5);
    for (uint32_t r = 0; r < 128; ++r) {
        uint8_t* row = kernelBitmapRow(bitmap, r);
        for (uint32_t k = 0; k < 129; ++k) {
            row[3 * k] = 10;
            row[3 * k + 1] = 20;
            row[3 * k + 2] = 30;
        }
        row[3 * 128] = 255;  // the last pixel's blue
        std::memset(row + 3 * 129, 0xEE, 5);
    }
    sdk_double::state().script.keepLines = true;
    ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);

    const auto& lines = sdk_double::state().lines;
    ASSERT_EQ(lines.size(), 128u);
    for (const auto& bands : lines) {
        ASSERT_EQ(bands.size(), 4u);
        EXPECT_EQ(bands[3], std::vector<float>(129, -1.0f)) << "a line past the client's bands";
        for (uint32_t k = 0; k < 128; ++k) {
            ASSERT_EQ(bands[0][k], 30.0f);
            ASSERT_EQ(bands[1][k], 20.0f);
            ASSERT_EQ(bands[2][k], 10.0f);
        }
        EXPECT_EQ(bands[0][128], 30.0f);
        EXPECT_EQ(bands[1][128], 20.0f);
        EXPECT_EQ(bands[2][128], 255.0f);
    }
}

class SaveOrientation : public Save, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SaveOrientation, TakesImageLinesInTheBitmapsRowOrder) {
    const int32_t orientation = GetParam();
    useBitmap(128, 200, orientation);
    numberRows();
    sdk_double::state().script.keepLines = true;
    ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);

    const bool bottomUp = orientation == 3 || orientation == 4;
    const auto& lines = sdk_double::state().lines;
    ASSERT_EQ(lines.size(), 200u);
    for (uint32_t n = 0; n < 200; ++n) {
        uint32_t row = bottomUp ? 199 - n : n;
        ASSERT_EQ(lines[n][1][0], static_cast<float>(row)) << "line " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, SaveOrientation, ::testing::Values(1, 3, 4, 0, 2, 5, -1),
                         [](const ::testing::TestParamInfo<int32_t>& test) {
                             return "orientation_" + testnames::number(test.param);
                         });

struct CheckCase {
    const char* what;
    bool name;
    int32_t bitsPerPixel;
    uint32_t width, height;
    int32_t factor;
    int32_t result;
    Names calls;
};

class SaveChecks : public Save, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SaveChecks, ReportsTheFirstFault) {
    const CheckCase& c = GetParam();
    useBitmap(c.width, c.height, 1);
    if (!c.name) request.fileName = nullptr;
    request.saveBitsPerPixel = c.bitsPerPixel;
    request.compressionFactor = c.factor;
    EXPECT_EQ(fltSave(&request), c.result) << c.what;
    EXPECT_EQ(sdk_double::callNames(), c.calls) << c.what;
    if (c.result == FILTER_SUCCESS) {
        EXPECT_EQ(sdk_double::state().compressions.at(0).targetCompressionRatio,
                  static_cast<float>(c.factor));
    } else {
        EXPECT_FALSE(destinationWritten()) << c.what;
        EXPECT_EQ(kernelCopyCalls(), 0u);
    }
    EXPECT_TRUE(leftInTemp().empty()) << c.what;
}

const Names kFactorRefused = {"AllocClient", "FreeClient"};

INSTANTIATE_TEST_SUITE_P(
    Table, SaveChecks,
    ::testing::Values(
        CheckCase{"smallest size", true, 24, 128, 128, 20, FILTER_SUCCESS, kFullRun},
        CheckCase{"127 wide", true, 24, 127, 128, 20, FILTER_ERR_SIZE, {}},
        CheckCase{"127 high", true, 24, 128, 127, 20, FILTER_ERR_SIZE, {}},
        CheckCase{"factor 1", true, 24, 128, 128, 1, FILTER_SUCCESS, kFullRun},
        CheckCase{"factor 100", true, 24, 128, 128, 100, FILTER_SUCCESS, kFullRun},
        CheckCase{"factor 0", true, 24, 128, 128, 0, FILTER_ERR_FACTOR, kFactorRefused},
        CheckCase{"factor -5", true, 24, 128, 128, -5, FILTER_ERR_FACTOR, kFactorRefused},
        CheckCase{"factor 101", true, 24, 128, 128, 101, FILTER_ERR_FACTOR, kFactorRefused},
        CheckCase{"8 bits", true, 8, 128, 128, 20, FILTER_ERR_BPP, {}},
        CheckCase{"no name before bits", false, 8, 128, 128, 20, FILTER_ERR_NONAME, {}},
        CheckCase{"bits before size", true, 32, 10, 10, 20, FILTER_ERR_BPP, {}},
        CheckCase{"size before factor", true, 24, 100, 100, 0, FILTER_ERR_SIZE, {}}),
    testnames::ByWhat());

TEST_F(Save, IgnoresTheBitmapsOwnBitsPerPixel) {
    bitmap->bitsPerPixel = 32;
    EXPECT_EQ(fltSave(&request), FILTER_SUCCESS);
}

TEST_F(Save, RefusesRowsShorterThanThreeBytesAPixel) {
    bitmap->bytesPerLine = 3 * 128 - 1;
    EXPECT_EQ(fltSave(&request), FILTER_ERR_SIZE);
    EXPECT_TRUE(sdk_double::callNames().empty());
}

TEST_F(Save, FailsCleanlyWithoutAClient) {
    sdk_double::state().script.allocClient = false;
    EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS);
    EXPECT_EQ(sdk_double::callNames(), (Names{"AllocClient"}));
    EXPECT_TRUE(leftInTemp().empty());
}

struct CompressorFailure {
    const char* failingCall;
    Names calls;
};

class SaveCompressorFails : public Save, public ::testing::WithParamInterface<CompressorFailure> {};

TEST_P(SaveCompressorFails, ReleasesTheClientAndLeavesNoFile) {
    const CompressorFailure& c = GetParam();
    sdk_double::state().script.failures[c.failingCall][1] = 5;
    EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS);
    EXPECT_EQ(sdk_double::callNames(), c.calls);
    EXPECT_EQ(kernelCopyCalls(), 0u);
    EXPECT_FALSE(destinationWritten());
    EXPECT_TRUE(leftInTemp().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveCompressorFails,
    ::testing::Values(
        CompressorFailure{"CompressOpen", {"AllocClient", "CompressOpen", "FreeClient"}},
        CompressorFailure{"Compress",
                          {"AllocClient", "CompressOpen", "Compress", "CompressClose", "FreeClient"}},
        CompressorFailure{"CompressClose", kFullRun},
        CompressorFailure{"FreeClient", kFullRun}),
    [](const ::testing::TestParamInfo<CompressorFailure>& test) {
        return testnames::fromText(test.param.failingCall);
    });

// Another process makes the ".ecw" name between the save's check that it is free and
// the compressor's exclusive create, which then refuses: the file is the other's.
TEST_F(Save, LeavesAFileMadeBeforeTheCompressorCouldCreateIt) {
    std::string raced;
    sdk_double::state().script.duringCompressOpen = [&](const std::string& name) {
        raced = name;
        std::ofstream(name) << "not the save's";
    };
    sdk_double::state().script.failures["CompressOpen"][1] = 5;
    EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS);
    ASSERT_FALSE(raced.empty());
    std::ifstream in(raced);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not the save's");
    EXPECT_EQ(leftInTemp().size(), 1u) << "only the other's file";
    fs::remove(raced);
}

// The read callback answers FALSE when a block or a row cannot be had; the
// compressor then fails and the client is closed and released.
TEST_F(Save, FailsTheCompressionWhenALineCannotBeSupplied) {
    struct Case {
        const char* what;
        void (*arrange)();
        uint64_t allocations, rowFetches;
    };
    // Nothing more is asked of the host for a line once one of its blocks is refused.
    const Case cases[] = {
        {"no row buffer", [] { kernelFailAllocAt(1); }, 1, 0},
        {"no red buffer", [] { kernelFailAllocAt(2); }, 2, 0},
        {"no green buffer", [] { kernelFailAllocAt(3); }, 3, 0},
        {"no blue buffer", [] { kernelFailAllocAt(4); }, 4, 0},
        {"no blue buffer on line 10", [] { kernelFailAllocAt(4 * 10 + 4); }, 44, 10},
        {"a short row", [] { kernelShortBitmapRow(5); }, 4 * 6, 6},
    };
    for (const Case& c : cases) {
        sdk_double::reset();
        kernelClearFaults();
        kernelResetCounters();
        c.arrange();
        EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS) << c.what;
        EXPECT_EQ(sdk_double::callNames(),
                  (Names{"AllocClient", "CompressOpen", "Compress", "CompressClose", "FreeClient"}))
            << c.what;
        EXPECT_EQ(kernelAllocCalls(), c.allocations) << c.what;
        EXPECT_EQ(kernelBitmapRowCalls(), c.rowFetches) << c.what;
        EXPECT_EQ(kernelLedgerOutstanding(), 0u) << c.what;
        EXPECT_TRUE(leftInTemp().empty()) << c.what;
    }
}

// No exception leaves the module: a compressor call that throws is a compressor
// failure, and the client and the temporary files go all the same.
TEST_F(Save, ReportsACompressorThatThrowsAsACompressionFailure) {
    sdk_double::state().script.throws = "CompressOpen";
    EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS);
    EXPECT_EQ(sdk_double::callNames(), (Names{"AllocClient", "CompressOpen", "FreeClient"}));
    EXPECT_TRUE(leftInTemp().empty());
    EXPECT_FALSE(destinationWritten());
}

TEST_F(Save, DeletesTheTemporaryFileWhenTheCopyFails) {
    kernelFailCopy();
    EXPECT_EQ(fltSave(&request), FILTER_ERR_COPY);
    EXPECT_EQ(kernelCopyCalls(), 1u);
    EXPECT_FALSE(destinationWritten());
    EXPECT_TRUE(leftInTemp().empty());
}

// A folder of this many bytes, with its separator, takes GetTempFileNameA's names
// ("tmp", up to four hex digits, ".tmp") within 259 bytes, but leaves no room for
// ".ecw" and the terminator after even the shortest of them: 248 + 3 + 1 + 4 + 4 = 260.
constexpr size_t kFolderWithoutRoomForEcw = 248;

std::string folderOfLength(const std::string& base, size_t length) {
    // Components of 20 characters, then a last one of 1 to 21: never an empty one,
    // which would leave a separator at the end and the folder a byte short.
    std::string folder = base;
    while (length - 1 - folder.size() > 22) folder += "/" + std::string(20, 'd');
    folder += "/" + std::string(length - 1 - folder.size() - 1, 'e');
    fs::create_directories(folder);
    return folder;
}

// A folder that is missing, one whose name is no text the system can narrow back
// exactly (here, bytes that are no UTF-8), one whose name is longer than a path and
// one that leaves no room for ".ecw": the save fails before the compressor opens and
// leaves nothing anywhere. The stack below the save holds folder names from just
// before it asks for its folder, so that a save which went on with a name the system
// never gave would find a folder there and succeed.
TEST_F(Save, FailsCleanlyWithoutAUsableTemporaryDirectory) {
    const std::string notText = temp.file("\xFF");
    fs::create_directories(notText);
    const std::string deep = folderOfLength(temp.path().string(), kFolderWithoutRoomForEcw);
    const std::string tooLong = folderOfLength(temp.path().string(), 300);
    for (const std::string& directory : {temp.file("missing"), notText, tooLong, deep}) {
        sdk_double::reset();
        scratch::TempFolderOverride useDirectory(directory);
        sdk_double::state().script.duringAllocClient = filter_test::stackOfFolderNames;
        EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS) << directory;
        EXPECT_EQ(sdk_double::callNames(), kFactorRefused) << directory;
        if (fs::exists(directory)) {
            EXPECT_TRUE(fs::is_empty(directory)) << directory;
        }
    }
}

// The temporary path holds the placeholder's name, ".ecw" and the terminator in 260
// bytes, to the last byte. With the clock standing still the names have four digits:
// folder + "tmp1000.tmp" + ".ecw" + terminator.
TEST_F(Save, TakesTheLongestTemporaryPathThatFits) {
    Win32TestHooksReset reset;
    win32FreezeTempNameClock(0x1000);
    for (size_t length : {size_t{244}, size_t{245}}) {
        const std::string folder = folderOfLength(temp.path().string(), length);
        scratch::TempFolderOverride useFolder(folder);
        sdk_double::reset();
        const int32_t result = fltSave(&request);
        if (length == 244) {
            ASSERT_EQ(result, FILTER_SUCCESS);
            EXPECT_EQ(sdk_double::state().compressions.at(0).outputFileName,
                      folder + "/tmp1000.tmp.ecw");
            EXPECT_EQ(folder.size() + std::strlen("/tmp1000.tmp.ecw") + 1, 260u);
        } else {
            EXPECT_EQ(result, FILTER_ERR_COMPRESS);
        }
        EXPECT_TRUE(fs::is_empty(folder)) << length;
    }
}

// The name of the placeholder that the next save reserves, from the one this save
// used: the temporary-name service counts on by one in this process.
std::string nextOutputName(const std::string& used, uint32_t ahead) {
    const size_t start = used.rfind("/tmp") + 4;
    uint32_t number = static_cast<uint32_t>(std::stoul(used.substr(start), nullptr, 16));
    for (uint32_t k = 0; k < ahead; ++k) number = (number + 1) & 0xFFFF ? (number + 1) & 0xFFFF : 1;
    char tail[32];
    std::snprintf(tail, sizeof tail, "/tmp%X.tmp.ecw", number);
    return used.substr(0, start - 4) + tail;
}

// A ".ecw" that is already at a reserved name belongs to someone else: the save takes
// the next name, and neither that file nor a link there is touched. After a bounded
// number of taken names the save gives up, leaving them all.
TEST_F(Save, NeverTouchesAnEcwThatWasThereBefore) {
    ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);
    const std::string used = sdk_double::state().compressions.at(0).outputFileName;
    for (uint32_t taken : {3u, 16u}) {
        std::vector<std::string> others;
        for (uint32_t k = 1; k <= taken; ++k) others.push_back(nextOutputName(used, k));
        for (uint32_t k = 0; k < taken; ++k) {
            if (k == 1) {
                fs::create_symlink(target.file("nowhere"), others[k]);
            } else {
                std::ofstream(others[k]) << "not the save's";
            }
        }
        sdk_double::reset();
        const int32_t result = fltSave(&request);
        if (taken == 16) {
            EXPECT_EQ(result, FILTER_ERR_COMPRESS);
            EXPECT_TRUE(sdk_double::state().compressions.empty());
        } else {
            ASSERT_EQ(result, FILTER_SUCCESS);
            EXPECT_EQ(sdk_double::state().compressions.at(0).outputFileName,
                      nextOutputName(used, taken + 1));
        }
        EXPECT_EQ(leftInTemp().size(), taken) << "only the files that were there";
        for (uint32_t k = 0; k < taken; ++k) {
            if (k == 1) {
                EXPECT_TRUE(fs::is_symlink(others[k]));
            } else {
                std::ifstream in(others[k]);
                std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(content, "not the save's") << others[k];
            }
        }
        for (const std::string& other : others) fs::remove(other);
        ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);  // counts the names on past these
        const std::string last = sdk_double::state().compressions.back().outputFileName;
        const_cast<std::string&>(used) = last;
    }
}

// Windows, asked for a name with no number of its own, counts on from the clock past
// the placeholders that exist, and within one clock tick hands back a name whose
// placeholder is gone. Stale ".ecw" files at the first names must not keep a save from
// the next one, and every placeholder goes when the save ends.
TEST_F(Save, TakesTheNextNameWhenTheClockStandsStill) {
    Win32TestHooksReset reset;
    win32FreezeTempNameClock(0x100);
    for (uint32_t stale : {0u, 2u, 15u, 16u}) {
        std::vector<std::string> staleFiles;
        for (uint32_t k = 0; k < stale; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "tmp%X.tmp.ecw", 0x100 + k);
            staleFiles.push_back(name);
            std::ofstream(temp.file(name)) << "not the save's";
        }
        sdk_double::reset();
        const int32_t result = fltSave(&request);
        if (stale == 16) {
            EXPECT_EQ(result, FILTER_ERR_COMPRESS) << "no 17th try";
        } else {
            ASSERT_EQ(result, FILTER_SUCCESS) << stale;
            char expected[32];
            std::snprintf(expected, sizeof expected, "/tmp%X.tmp.ecw", 0x100 + stale);
            EXPECT_EQ(sdk_double::state().compressions.at(0).outputFileName,
                      temp.path().string() + expected);
        }
        EXPECT_EQ(leftInTemp(), staleFiles) << stale;
        for (const std::string& name : staleFiles) fs::remove(temp.file(name));
    }
}

// A ".ecw" name whose state cannot be told may be someone else's file: it counts as
// taken, and with every name so the save gives up, leaving nothing.
TEST_F(Save, TakesNoNameWhoseStateCannotBeTold) {
    Win32TestHooksReset reset;
    win32DenyAttributesOfNamesEnding(".tmp.ecw");
    EXPECT_EQ(fltSave(&request), FILTER_ERR_COMPRESS);
    EXPECT_TRUE(sdk_double::state().compressions.empty());
    EXPECT_TRUE(leftInTemp().empty());
}

// With each operator new inside the Windows-call stand-ins and the codec double failing
// in turn, a save succeeds or fails with its code: nothing is thrown, nothing is left.
TEST_F(Save, RunsOutOfMemoryWithoutThrowingOrLeavingFiles) {
    int32_t result = 0;
    allocfaults::failEachNewInTurn(
        [&] {
            sdk_double::reset();
            result = fltSave(&request);
        },
        [&](uint64_t n, bool fired) {
            const bool failedCleanly = result == FILTER_ERR_COMPRESS || result == FILTER_ERR_COPY;
            EXPECT_TRUE(result == FILTER_SUCCESS || (fired && failedCleanly)) << n << ": " << result;
            EXPECT_EQ(leftInTemp(), std::vector<std::string>{}) << n;
            EXPECT_EQ(kernelLedgerOutstanding(), 0u) << n;
        });
}

// Each line's row comes from the host at the bitmap's whole length, padding included,
// and only a fetch of exactly that length is taken.
TEST_F(Save, FetchesEachRowAtTheBitmapsWholeLength) {
    useBitmap(129, 130, 3, 3 * 129 + 5);
    ASSERT_EQ(fltSave(&request), FILTER_SUCCESS);
    const std::vector<host_calls::RowFetch>& fetches = host_calls::rowFetches();
    ASSERT_EQ(fetches.size(), 130u);
    for (uint32_t n = 0; n < 130; ++n) {
        EXPECT_EQ(fetches[n].row, static_cast<int32_t>(129 - n)) << "line " << n;
        EXPECT_EQ(fetches[n].byteCount, 3 * 129 + 5) << "line " << n;
    }
}

// A release or close that fails after another failure changes nothing: the first
// failure's code is the one returned, and every step after it is still taken once.
struct FailureThenRelease {
    const char* what;
    int32_t factor;
    std::vector<const char*> failing;
    int32_t result;
    Names calls;
};

class SaveFailsTwice : public Save, public ::testing::WithParamInterface<FailureThenRelease> {};

TEST_P(SaveFailsTwice, ReturnsTheFirstFailuresCode) {
    const FailureThenRelease& c = GetParam();
    request.compressionFactor = c.factor;
    for (const char* call : c.failing) sdk_double::state().script.failures[call][1] = 6;
    EXPECT_EQ(fltSave(&request), c.result) << c.what;
    EXPECT_EQ(sdk_double::callNames(), c.calls) << c.what;
    EXPECT_EQ(kernelCopyCalls(), 0u) << c.what;
    EXPECT_FALSE(destinationWritten()) << c.what;
    EXPECT_TRUE(leftInTemp().empty()) << c.what;
}

const Names kOpenRefused = {"AllocClient", "CompressOpen", "FreeClient"};

INSTANTIATE_TEST_SUITE_P(
    Table, SaveFailsTwice,
    ::testing::Values(
        FailureThenRelease{"factor refused, then the release", 0, {"FreeClient"}, FILTER_ERR_FACTOR,
                           kFactorRefused},
        FailureThenRelease{"factor 101 refused, then the release", 101, {"FreeClient"},
                           FILTER_ERR_FACTOR, kFactorRefused},
        FailureThenRelease{"open fails, then the release", 20, {"CompressOpen", "FreeClient"},
                           FILTER_ERR_COMPRESS, kOpenRefused},
        FailureThenRelease{"compression fails, then the close", 20, {"Compress", "CompressClose"},
                           FILTER_ERR_COMPRESS, kFullRun},
        FailureThenRelease{"compression fails, then the release", 20, {"Compress", "FreeClient"},
                           FILTER_ERR_COMPRESS, kFullRun},
        FailureThenRelease{"compression fails, then the close and the release", 20,
                           {"Compress", "CompressClose", "FreeClient"}, FILTER_ERR_COMPRESS, kFullRun},
        FailureThenRelease{"close fails, then the release", 20, {"CompressClose", "FreeClient"},
                           FILTER_ERR_COMPRESS, kFullRun}),
    testnames::ByWhat());

// The host's copy is done on any answer but 0, negative ones included.
TEST_F(Save, TakesAnyNonzeroAnswerOfTheCopyAsDone) {
    const struct {
        int32_t answer;
        int32_t result;
    } cases[] = {{1, FILTER_SUCCESS}, {2, FILTER_SUCCESS}, {-1, FILTER_SUCCESS},
                 {INT32_MIN, FILTER_SUCCESS}, {0, FILTER_ERR_COPY}};
    for (const auto& c : cases) {
        sdk_double::reset();
        host_calls::answerCopyWith(c.answer);
        EXPECT_EQ(fltSave(&request), c.result) << c.answer;
        EXPECT_TRUE(leftInTemp().empty()) << c.answer;
    }
}

// The names a folder sees deleted, in order, from the watch's events so far.
std::vector<std::string> deletedNames(int watch) {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(watch, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_DELETE) != 0 && event->len > 0) names.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

// The ".ecw" file goes before the placeholder that reserves its name, on success and
// on every failure that leaves one, so that no other save can take the name while any
// of this one is left.
TEST_F(Save, DeletesTheEcwBeforeItsPlaceholder) {
    const struct {
        const char* what;
        const char* failing;
        bool copyFails;
        int32_t result;
    } cases[] = {{"saved", nullptr, false, FILTER_SUCCESS},
                 {"the copy fails", nullptr, true, FILTER_ERR_COPY},
                 {"the compression fails", "Compress", false, FILTER_ERR_COMPRESS},
                 {"the close fails", "CompressClose", false, FILTER_ERR_COMPRESS}};
    for (const auto& c : cases) {
        sdk_double::reset();
        kernelClearFaults();
        if (c.failing != nullptr) sdk_double::state().script.failures[c.failing][1] = 4;
        if (c.copyFails) kernelFailCopy();
        // The compressor makes its file when it opens, as the codec's does.
        sdk_double::state().script.duringCompressOpen = [](const std::string& name) {
            std::ofstream(name) << "begun";
        };
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, temp.path().c_str(), IN_DELETE), 0);
        EXPECT_EQ(fltSave(&request), c.result) << c.what;
        const std::vector<std::string> deleted = deletedNames(watch);
        close(watch);
        const std::string output = fs::path(sdk_double::state().compressions.at(0).outputFileName)
                                       .filename()
                                       .string();
        const std::string placeholder = output.substr(0, output.size() - 4);
        EXPECT_EQ(deleted, (std::vector<std::string>{output, placeholder})) << c.what;
    }
}

}  // namespace

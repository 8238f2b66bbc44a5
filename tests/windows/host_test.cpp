// A host as the vendor's would be: it loads ecw.dll at run time, calls the five
// entry points by ordinal, and hands over files, bitmaps and memory from the
// kernel stand-in. File names are tried against the system code page: Wine's
// default, 1252, holds "é" but no CJK character.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/results.h"
#include "platform/kernel/host_side.h"
#include "temp_dir.h"
#include "tests/windows/filter_module.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/filter_library.h"
#include "tools/hostdriver/host_text.h"
#include "tools/hostdriver/row_store.h"

namespace {

namespace fs = std::filesystem;

const HostChar* hostText(const fs::path& path) {
    static_assert(sizeof(wchar_t) == sizeof(HostChar), "UTF-16 on Windows");
    return reinterpret_cast<const HostChar*>(path.c_str());
}
// True when the system code page has every character of the text itself, not a look-alike.
bool codePageHolds(const wchar_t* text) {
    char narrow[64];
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, sizeof narrow,
                                     nullptr, &usedDefault);
    return length > 0 && !usedDefault;
}

const uint32_t kWidth = 200;
const uint32_t kHeight = 150;

// Blue-green-red rows of a test image with detail in every band, top row first.
std::vector<uint8_t> testImage() {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                pixels[(size_t{y} * kWidth + x) * 3 + c] =
                    static_cast<uint8_t>(x * (c + 1) + y * (3 - c) + ((x ^ y) & 15) * 5);
    return pixels;
}

// What one fltLoad call delivered: the rows of its area in image order, their flags,
// and the bitmap's orientation afterwards.
struct Loaded {
    int32_t result = 0;
    std::string fault;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> flags;
    int32_t orientation = 0;
};

class ByOrdinalTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernelClearFaults();
        kernelResetCounters();
    }
    void TearDown() override {
        EXPECT_EQ(kernelLedgerOutstanding(), 0u);
        EXPECT_EQ(kernelBitmapCount(), 0u);
        EXPECT_EQ(kernelOpenFileCount(), 0u);
    }

    int32_t save(const fs::path& name, int32_t factor) {
        const std::vector<uint8_t> image = testImage();
        hostdriver::HostBitmap bitmap = hostdriver::bitmapFromLines(
            {kWidth, kHeight}, ORIENTATION_TOP_DOWN, kWidth * 3 + 4, [&](uint32_t y, uint8_t* line) {
                std::memcpy(line, &image[size_t{y} * kWidth * 3], kWidth * 3);
            });
        return driver.save(name, bitmap.get(), factor);
    }

    int32_t probe(const fs::path& name, FileInfoRecord& info, int64_t* offsetAfter = nullptr) {
        hostdriver::HostFile file = hostdriver::openFile(name);
        const std::u16string wide = hostdriver::hostName(name);
        InfoRequest request = hostdriver::infoRequest(wide.c_str(), file.get(), &info, {});
        int32_t result = driver.entries().info(&request);
        if (offsetAfter != nullptr) *offsetAfter = kernelFileOffset(file.get());
        return result;
    }

    // Whole image when rowCount is 0, else a stripe of the full-size image, into a
    // bottom-up bitmap that the load turns top-down.
    Loaded load(const fs::path& name, FileInfoRecord& info, int32_t firstRow = 0,
                uint32_t rowCount = 0) {
        hostdriver::HostBitmap bitmap =
            hostdriver::makeBitmap({kWidth, kHeight}, ORIENTATION_BOTTOM_UP, kWidth * 3);
        hostdriver::RowStore store(bitmap.get());
        const hostdriver::RowArea area{rowCount != 0, firstRow, rowCount == 0 ? kHeight : rowCount};
        store.expect(area);
        Loaded loaded;
        loaded.result = driver.load(name, info, bitmap.get(), hostdriver::RowStore::callback, &store, area);
        loaded.fault = store.refusal().empty() ? store.shortfall() : store.refusal();
        for (uint32_t k = 0; k < area.rowCount; ++k) {
            const uint32_t row = static_cast<uint32_t>(firstRow) + k;
            const uint8_t* pixels = hostdriver::bitmapRow(bitmap.get(), row);
            loaded.pixels.insert(loaded.pixels.end(), pixels, pixels + kWidth * 3);
            loaded.flags.push_back(store.flags()[row]);
        }
        loaded.orientation = bitmap->orientation;
        return loaded;
    }

    hostdriver::FilterLibrary library{programFolder() / "ecw.dll"};
    hostdriver::FilterDriver driver{library.entries()};
    scratch::TempDir scratch;
};

TEST(FilterLibraryTest, OrdinalsOneToFiveAreTheNamedEntryPoints) {
    hostdriver::FilterLibrary filter(programFolder() / "ecw.dll");
    const char* names[] = {"fltInfo", "fltLoad", "fltSave", "fltGetDimension", "fltEnumDimensions"};
    for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
        ASSERT_NE(filter.entryAt(ordinal), nullptr) << ordinal;
        EXPECT_EQ(filter.entryAt(ordinal), filter.symbol(names[ordinal - 1])) << ordinal;
    }
    EXPECT_EQ(filter.entryAt(6), nullptr);
}

TEST(FilterLibraryTest, EntryReturnsTrueForEveryNotification) {
    // The loader ignores what most notifications return, so the entry is called here
    // for each of the four; a detach is followed by an attach, so that the module is
    // attached again when it is freed.
    hostdriver::FilterLibrary filter(programFolder() / "ecw.dll");
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH, DLL_PROCESS_ATTACH})
        EXPECT_EQ(callModuleEntry(filter.handle(), reason), TRUE) << reason;
}

TEST_F(ByOrdinalTest, RoundTripUnderANameTheCodePageHolds) {
    ASSERT_TRUE(codePageHolds(L"\u00e9")) << "the system code page lacks e-acute";
    const fs::path folder = scratch / L"caf\u00e9";
    fs::create_directories(folder);
    const fs::path name = folder / L"photo-\u00e9t\u00e9.ecw";
    ASSERT_EQ(save(name, 1), FILTER_SUCCESS);

    FileInfoRecord info{};
    int64_t offset = -1;
    ASSERT_EQ(probe(name, info, &offset), FILTER_SUCCESS);
    EXPECT_EQ(info.structSize, 2280u);
    EXPECT_EQ(info.format, FORMAT_ECW);
    EXPECT_EQ(info.width, kWidth);
    EXPECT_EQ(info.height, kHeight);
    EXPECT_EQ(info.bitsPerPixel, 24u);
    EXPECT_EQ(info.imageBytes, uint64_t{kWidth} * 3 * kHeight);
    EXPECT_EQ(std::u16string(info.compressionName), u"ECW V2.0 wavelet");
    EXPECT_EQ(offset, 3);

    uint32_t size[2] = {};
    int32_t count = 0;
    EnumDimensionsRequest enumRequest{hostText(name), size, &count};
    EXPECT_EQ(driver.entries().enumDimensions(&enumRequest), FILTER_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size[0], kWidth);
    EXPECT_EQ(size[1], kHeight);

    int32_t width = 0;
    int32_t height = 0;
    DimensionRequest dimensionRequest{&width, &height, {}, -3, 77};
    EXPECT_EQ(driver.entries().getDimension(&dimensionRequest), FILTER_SUCCESS);
    EXPECT_EQ(width, -3);
    EXPECT_EQ(height, 77);

    // Factor 1 is lossless: every row comes back as it went in.
    const std::vector<uint8_t> image = testImage();
    const Loaded whole = load(name, info);
    ASSERT_EQ(whole.result, FILTER_SUCCESS);
    EXPECT_EQ(whole.fault, "");
    EXPECT_EQ(whole.orientation, ORIENTATION_TOP_DOWN);
    EXPECT_TRUE(whole.pixels == image);
    EXPECT_EQ(whole.flags.front(), ROW_ALWAYS | ROW_FIRST);
    EXPECT_EQ(whole.flags[1], uint32_t{ROW_ALWAYS});
    EXPECT_EQ(whole.flags.back(), ROW_ALWAYS | ROW_LAST);

    const Loaded stripe = load(name, info, 40, 30);
    ASSERT_EQ(stripe.result, FILTER_SUCCESS);
    EXPECT_EQ(stripe.fault, "");
    EXPECT_TRUE(std::equal(stripe.pixels.begin(), stripe.pixels.end(),
                           image.begin() + ptrdiff_t{40} * kWidth * 3));
}

TEST_F(ByOrdinalTest, NamesTheCodePageCannotHoldFailCleanly) {
    ASSERT_FALSE(codePageHolds(L"\u5199\u771f")) << "the system code page holds CJK";
    // The save names its destination only to the kernel's wide copy, so it succeeds;
    // the probe's signature read goes through the host's handle; the codec opens
    // files by their narrow names, which come out as "??.ecw" and open nothing.
    const fs::path name = scratch / L"\u5199\u771f.ecw";
    ASSERT_EQ(save(name, 5), FILTER_SUCCESS);
    ASSERT_TRUE(fs::exists(name));

    FileInfoRecord info;
    std::memset(&info, 0x5A, sizeof info);
    const FileInfoRecord before = info;
    EXPECT_EQ(probe(name, info), FILTER_ERR_FORMAT);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    uint32_t size[2] = {7, 7};
    int32_t count = 7;
    EnumDimensionsRequest enumRequest{hostText(name), size, &count};
    EXPECT_EQ(driver.entries().enumDimensions(&enumRequest), FILTER_ERR_FORMAT);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(size[0], 7u);

    info.width = kWidth;
    info.height = kHeight;
    const Loaded refused = load(name, info);
    EXPECT_EQ(refused.result, FILTER_ERR_FORMAT);
    EXPECT_EQ(refused.orientation, ORIENTATION_BOTTOM_UP);

    // The same bytes under a name the code page holds are a good file.
    const fs::path plain = scratch / "copy.ecw";
    fs::copy_file(name, plain);
    EXPECT_EQ(probe(plain, info), FILTER_SUCCESS);
}

// Windows maps a character its code page lacks to a look-alike unless told
// not to: "\u0101.ecw" would then open "a.ecw", another file altogether.
TEST_F(ByOrdinalTest, ANameTheCodePageCannotHoldNeverOpensALookAlike) {
    ASSERT_FALSE(codePageHolds(L"\u0101")) << "the system code page holds a-macron";
    ASSERT_EQ(save(scratch / "a.ecw", 5), FILTER_SUCCESS);
    // The host's file: the signature its handle reads, then nothing the codec takes.
    const fs::path name = scratch / L"\u0101.ecw";
    {
        std::FILE* out = _wfopen(name.c_str(), L"wb");
        ASSERT_NE(out, nullptr);
        std::fputs("\x65\x02\x01 not a codestream", out);
        std::fclose(out);
    }
    FileInfoRecord info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(probe(name, info), FILTER_ERR_FORMAT);

    uint32_t size[2] = {7, 7};
    int32_t count = 7;
    EnumDimensionsRequest enumRequest{hostText(name), size, &count};
    EXPECT_EQ(driver.entries().enumDimensions(&enumRequest), FILTER_ERR_FORMAT);

    info.width = kWidth;
    info.height = kHeight;
    EXPECT_EQ(load(name, info).result, FILTER_ERR_FORMAT);
}

// A temporary folder whose name the code page cannot hold fails the save and leaves
// nothing: not in the folder, and not in the look-alike that GetTempPathA would hand
// over ("...\\a\\" for "...\\\u0101"), where the save would write, copy from and
// delete, another folder than the user's.
TEST_F(ByOrdinalTest, TemporaryFolderTheCodePageCannotHoldFailsTheSaveCleanly) {
    ASSERT_FALSE(codePageHolds(L"\u0101")) << "the system code page holds a-macron";
    const struct {
        const wchar_t* folder;
        const wchar_t* lookAlike;
    } cases[] = {{L"\u0101", L"a"}, {L"\u4e00\u6642", L"??"}};
    for (const auto& c : cases) {
        const fs::path temp = scratch / c.folder;
        const fs::path lookAlike = scratch / c.lookAlike;
        fs::create_directories(temp);
        std::error_code noSuchName;  // "?" names no folder on Windows
        fs::create_directories(lookAlike, noSuchName);
        const fs::path name = scratch / "out.ecw";
        {
            scratch::TempFolderOverride useTemp(temp);
            EXPECT_EQ(save(name, 10), FILTER_ERR_COMPRESS);
        }
        EXPECT_FALSE(fs::exists(name));
        EXPECT_TRUE(fs::is_empty(temp));
        if (!noSuchName) {
            EXPECT_TRUE(fs::is_empty(lookAlike));
        }
        EXPECT_EQ(kernelCopyCalls(), 0u);
    }
}

}  // namespace

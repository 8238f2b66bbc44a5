// The filter end to end through the real kernel and codec stand-ins: a real
// photo saved with fltSave, described with fltInfo and loaded back with
// fltLoad, whole, reduced and in stripes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Common/ecw.h"
#include "photo.h"
#include "platform/kernel/host_side.h"
#include "test_support.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/row_store.h"

namespace {

namespace fs = std::filesystem;
using photo::Image;

// Saves photo crops through the filter, loads them back and measures the difference as a
// signal-to-noise ratio, where infinity means identical pixels. EndToEnd::save wraps an image in a
// host bitmap; load probes the file first and sizes its bitmap from that record, so a requested
// reduction reaches the load through the record. The large crop and the driver are built on first
// use and then shared.
const Image& testPhoto() {
    static const Image image = photo::loadJpegCrop(photo::naturePhoto("Blinds.jpg"), 500, 500, 640, 480);
    return image;
}

// The language makes the initialization of a local static thread-safe, which matters because the
// concurrent saves share this driver.
const hostdriver::FilterDriver& filter() {
    static const hostdriver::FilterDriver driver(
        {fltInfo, fltLoad, fltSave, fltGetDimension, fltEnumDimensions});
    return driver;
}

// Takes only width * 3 bytes of a line, so whatever a bitmap row holds past its pixels stays out
// of the comparison.
Image imageOf(BitmapRecord* bitmap) {
    Image image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    image.bgr.resize(size_t{image.width} * image.height * 3);
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.row(y), hostdriver::imageLine(bitmap, y), size_t{image.width} * 3);
    return image;
}

class EndToEnd : public filter_test::LedgerChecked {
protected:
    // Rows 4 bytes longer than the pixels, so that the save must skip what lies past them.
    int32_t save(const Image& image, const fs::path& path, int32_t factor,
                 int32_t orientation = ORIENTATION_TOP_DOWN) {
        hostdriver::HostBitmap bitmap = hostdriver::bitmapFromLines(
            {image.width, image.height}, orientation, 3 * image.width + 4,
            [&](uint32_t y, uint8_t* line) { std::memcpy(line, image.row(y), size_t{image.width} * 3); });
        return filter().save(path, bitmap.get(), factor);
    }

    // Probes the file at the requested size, then loads it whole or in stripes.
    Image load(const fs::path& path, uint32_t width = 0, uint32_t height = 0,
               uint32_t stripeRows = 0) {
        FileInfoRecord info{};
        const int32_t described = filter().describe(path, {width, height}, info);
        EXPECT_EQ(described, FILTER_SUCCESS);
        // Without a described size there is no bitmap to make, so the caller gets an empty image.
        if (described != FILTER_SUCCESS) return {};
        hostdriver::HostBitmap bitmap =
            hostdriver::makeBitmap({info.width, info.height}, ORIENTATION_TOP_DOWN, 3 * info.width);
        const hostdriver::LoadOutcome loaded =
            hostdriver::loadBitmap(filter(), path, info, bitmap.get(), stripeRows);
        EXPECT_EQ(loaded.result, FILTER_SUCCESS) << stripeRows << "-row stripes";
        EXPECT_EQ(loaded.fault, "");
        return imageOf(bitmap.get());
    }

    filter_test::TempDir dir;
};

TEST_F(EndToEnd, FactorOneIsLossless) {
    const std::string path = dir.file("lossless.ecw");
    ASSERT_EQ(save(testPhoto(), path, 1), FILTER_SUCCESS);
    EXPECT_EQ(photo::psnr(load(path), testPhoto()), std::numeric_limits<double>::infinity());
}

TEST_F(EndToEnd, LossyFactorsKeepTheirRatioAndTheImage) {
    struct Case {
        int32_t factor;
        double minimumPsnr;
    };
    for (Case c : {Case{5, 44.0}, Case{20, 36.0}, Case{50, 33.0}}) {
        const std::string path = dir.file("lossy" + std::to_string(c.factor) + ".ecw");
        ASSERT_EQ(save(testPhoto(), path, c.factor), FILTER_SUCCESS);
        const double raw = 640.0 * 480 * 3;
        // The crop is 640 * 480 * 3 = 921600 bytes raw, so factor 5 aims at 184320 bytes, and the
        // ratio may lie between 4.96 and 5.04.
        const double achieved = raw / double(fs::file_size(path));
        // What the README promises, 1%, as the 0.8% the steering keeps every file to
        // (this crop is one row of tiles, steered alone).
        EXPECT_NEAR(achieved, c.factor, c.factor * 0.008) << "factor " << c.factor;
        EXPECT_GT(photo::psnr(load(path), testPhoto()), c.minimumPsnr) << "factor " << c.factor;
    }
}

TEST_F(EndToEnd, ReducedLoadsMatchAnAreaAverage) {
    const std::string path = dir.file("reduced.ecw");
    // Saved without loss, so that the difference from the reference comes from the reduction
    // alone.
    ASSERT_EQ(save(testPhoto(), path, 1), FILTER_SUCCESS);
    // The last size shrinks width and height by different amounts, so the two sides have to be
    // scaled apart.
    for (auto size : {std::pair<uint32_t, uint32_t>{320, 240}, {160, 120}, {200, 333}}) {
        Image reduced = load(path, size.first, size.second);
        ASSERT_EQ(reduced.width, size.first);
        ASSERT_EQ(reduced.height, std::min(size.second, 480u));
        Image reference = photo::areaAverage(testPhoto(), reduced.width, reduced.height);
        EXPECT_GT(photo::psnr(reduced, reference), 30.0) << size.first << "x" << size.second;
    }
}

TEST_F(EndToEnd, StripesTogetherMakeTheWholeImage) {
    const std::string path = dir.file("stripes.ecw");
    ASSERT_EQ(save(testPhoto(), path, 10), FILTER_SUCCESS);
    // The stripes are compared with the whole load, not with the photo, because factor 10 loses
    // detail.
    Image whole = load(path);
    // The 480 rows make seven stripes of 64 and one of 32, or four of 100 and one of 80; the last
    // height exceeds the image, so one stripe holds it all.
    for (uint32_t rows : {64u, 100u, 1u << 20}) {
        EXPECT_EQ(photo::psnr(load(path, 0, 0, rows), whole), std::numeric_limits<double>::infinity())
            << rows << "-row stripes";
    }
}

TEST_F(EndToEnd, BottomUpBitmapsSaveTheSameImage) {
    for (int32_t orientation : {3, 4}) {
        const std::string path = dir.file("bottom-up" + std::to_string(orientation) + ".ecw");
        ASSERT_EQ(save(testPhoto(), path, 1, orientation), FILTER_SUCCESS);
        EXPECT_EQ(photo::psnr(load(path), testPhoto()), std::numeric_limits<double>::infinity());
    }
}

TEST_F(EndToEnd, WritesTheDestinationOnlyThroughTheHostsCopy) {
    const std::string path = dir.file("copied.ecw");
    kernelFailCopy();
    EXPECT_EQ(save(testPhoto(), path, 20), FILTER_ERR_COPY);
    EXPECT_FALSE(fs::exists(path));
    kernelClearFaults();
    // The count starts again here, so that it covers only the save that must make exactly one
    // copy.
    kernelResetCounters();
    EXPECT_EQ(save(testPhoto(), path, 20), FILTER_SUCCESS);
    EXPECT_EQ(kernelCopyCalls(), 1u);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(EndToEnd, ConcurrentSavesKeepTheirFilesApart) {
    // The temporary directory is ours alone for this test, so that what the
    // saves leave behind shows.
    filter_test::TempDir temp;
    // Set before the first thread starts and dropped after the last join, so that no save runs
    // while the temporary folder changes.
    std::optional<scratch::TempFolderOverride> useTemp(std::in_place, temp.path());

    const Image small = photo::loadJpegCrop(photo::naturePhoto(), 0, 0, 256, 192);
    const int kSaves = 16;
    // Sized up front: each thread writes its own element, so no lock is needed and nothing moves
    // under them.
    std::vector<int32_t> results(kSaves, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSaves; ++i) {
        threads.emplace_back([&, i] {
            results[i] = save(small, dir.file("concurrent" + std::to_string(i) + ".ecw"), 1 + i);
        });
    }
    for (std::thread& t : threads) t.join();
    useTemp.reset();

    for (int i = 0; i < kSaves; ++i) {
        ASSERT_EQ(results[i], FILTER_SUCCESS) << "save " << i;
        Image back = load(dir.file("concurrent" + std::to_string(i) + ".ecw"));
        // Save 0 ran at factor 1 and has to come back exact, which gives infinity and passes 1000;
        // factors 2 to 16 may lose detail and need only 25.
        EXPECT_GT(photo::psnr(back, small), i == 0 ? 1000.0 : 25.0) << "save " << i;
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace

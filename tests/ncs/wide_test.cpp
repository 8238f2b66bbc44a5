#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// Wider than 65536 pixels and two rows of tiles high (an RGB image this wide gets
// tiles of 256), from a pattern that differs from tile to tile and band to band.
constexpr uint32_t kWidth = 70000;
constexpr uint32_t kHeight = 300;

// Up 0 to 255, then down again: a ramp without the edges of a wrap-around.
uint8_t triangle(uint32_t t) { return uint8_t(t % 512 < 256 ? t % 256 : 255 - t % 256); }

Image widePattern() {
    Image image(kWidth, kHeight, 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                image.at(x, y, b) = triangle((x >> 2) + (x >> 9) * 31 + (y >> 1) + 80 * b);
    return image;
}

class WideFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        image_ = new Image(widePattern());
        ASSERT_EQ(compress(*image_, lossless(), 1), NCS_SUCCESS);
        ASSERT_EQ(compress(*image_, lossy(), 10), NCS_SUCCESS);
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }
    static std::string lossless() { return dir_->file("wide-lossless.ecw"); }
    static std::string lossy() { return dir_->file("wide-lossy.ecw"); }
    static const Image& image() { return *image_; }

    static TempDir* dir_;
    static Image* image_;
};
TempDir* WideFile::dir_ = nullptr;
Image* WideFile::image_ = nullptr;

TEST_F(WideFile, RoundTripsLosslessExactlyAndLossyNearItsRatio) {
    Image back;
    ASSERT_EQ(readWhole(lossless(), back), NCS_SUCCESS);
    EXPECT_TRUE(back.pixels == image().pixels);
    ASSERT_EQ(readWhole(lossy(), back), NCS_SUCCESS);
    EXPECT_GE(psnr(back, image()), 35);
    // A pattern this smooth needs fewer bytes than a photo: the budget is a ceiling.
    double achieved = double(image().pixels.size()) / double(fileSize(lossy()));
    EXPECT_GE(achieved, 9);
}

TEST_F(WideFile, DescribesItsTiling) {
    NCSFileView* view = nullptr;
    ASSERT_EQ(NCScbmOpenFileView(lossless().c_str(), &view, nullptr), NCS_SUCCESS);
    NCSFileViewFileInfo* info = nullptr;
    ASSERT_EQ(NCScbmGetViewFileInfo(view, &info), NCS_SUCCESS);
    auto* extended = reinterpret_cast<NCSViewFileInfoEx*>(info);
    EXPECT_EQ(info->width, kWidth);
    EXPECT_EQ(extended->tileWidth, 256u);
    EXPECT_EQ(extended->levels, 8);  // log2 of the tile side: 70000 / 2^8 is 274
    NCScbmCloseFileViewEx(view, NCS_TRUE);
}

struct Window {
    const char* what;
    uint32_t left, top, right, bottom, outWidth, outHeight;
    double minPsnr;  // against an area average of the whole; infinity for exact
};

class WideView : public WideFile, public ::testing::WithParamInterface<Window> {};

// Reduced views and stripes of the lossless file against the whole image.
TEST_P(WideView, MatchesTheWhole) {
    const Window& w = GetParam();
    Image view;
    ASSERT_EQ(readView(lossless(), {{0, 1, 2}, w.left, w.top, w.right, w.bottom, w.outWidth,
                                    w.outHeight},
                       view),
              NCS_SUCCESS);
    Image reference = areaAverage(image(), w.left, w.top, w.right - w.left + 1,
                                  w.bottom - w.top + 1, w.outWidth, w.outHeight);
    EXPECT_GE(psnr(view, reference), w.minPsnr);
}

constexpr double kExact = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Windows, WideView,
    ::testing::Values(
        Window{"the whole at one eighth", 0, 0, kWidth - 1, kHeight - 1, kWidth / 8, kHeight / 8,
               30},
        Window{"the whole 1000 wide", 0, 0, kWidth - 1, kHeight - 1, 1000, 4, 28},
        Window{"a stripe across both rows of tiles", 0, 200, kWidth - 1, 299, kWidth, 100, kExact},
        Window{"a stripe at one quarter", 0, 100, kWidth - 1, 179, kWidth / 4, 20, 30},
        Window{"beyond 65536 at full size", 65530, 250, 69999, 299, 4470, 50, kExact}),
    [](const ::testing::TestParamInfo<Window>& p) { return testName(p.param.what); });

// Eight views of the file at once, each on its own thread, give what one alone gives.
TEST_F(WideFile, EightViewsAtOnce) {
    constexpr int kThreads = 8;
    std::vector<Image> views(kThreads);
    std::vector<NCSError> status(kThreads, -1);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            uint32_t left = uint32_t(n) * 8000;
            status[n] = readView(lossless(), {{0, 1, 2}, left, 20, left + 4999, 279, 5000, 130},
                                 views[n]);
        });
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < kThreads; ++n) {
        ASSERT_EQ(status[n], NCS_SUCCESS) << n;
        EXPECT_GE(psnr(views[n], areaAverage(image(), uint32_t(n) * 8000, 20, 5000, 260, 5000, 130)),
                  40)
            << n;
    }
}

}  // namespace
}  // namespace ncstest

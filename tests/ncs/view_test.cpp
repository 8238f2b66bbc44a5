#include <gtest/gtest.h>

#include <memory>

#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

struct ViewCloser {
    void operator()(NCSFileView* view) const { NCScbmCloseFileViewEx(view, NCS_TRUE); }
};
using ViewPtr = std::unique_ptr<NCSFileView, ViewCloser>;

ViewPtr openView(const std::string& path) {
    NCSFileView* view = nullptr;
    EXPECT_EQ(NCScbmOpenFileView(path.c_str(), &view, nullptr), NCS_SUCCESS);
    return ViewPtr(view);
}

// Files compressed losslessly, each when a test first asks for it, so that a view
// differs from its reference by the resampling alone.
class ViewTest : public ::testing::Test {
   protected:
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // "photo", "tiled", "grey", or "small": 80 x 60 of noise, for tests that need a file
    // but no picture; "tiled-lossy" is "tiled" at ratio 20.
    static std::string path(const std::string& name) {
        if (dir_ == nullptr) dir_ = new TempDir;
        std::string file = dir_->file(name + ".ecw");
        if (!fileExists(file) && name == "tiled-lossy") {
            EXPECT_EQ(compress(tiledPhoto(), file, 20), NCS_SUCCESS);
        } else if (!fileExists(file)) {
            EXPECT_EQ(compress(imageNamed(name), file, 1), NCS_SUCCESS);
        }
        return file;
    }
    static Image imageNamed(const std::string& name) {
        if (name == "tiled") return tiledPhoto();
        if (name == "grey") return toGrey(photo());
        if (name == "photo") return photo();
        Image noise(80, 60, 3);
        uint32_t state = 99;
        for (uint8_t& v : noise.pixels) v = uint8_t((state = state * 1103515245u + 12345u) >> 24);
        return noise;
    }

    static TempDir* dir_;
};
TempDir* ViewTest::dir_ = nullptr;

struct ScaledCase {
    uint32_t left, top, right, bottom, outWidth, outHeight;
    double minPsnr;
};

class ScaledView : public ViewTest, public ::testing::WithParamInterface<ScaledCase> {};

// A shrinking view comes from the coarsest level that is still large enough;
// it must stay close to an exact area average of the full-resolution pixels.
TEST_P(ScaledView, MatchesAreaAverage) {
    const ScaledCase& c = GetParam();
    Image view;
    ASSERT_EQ(
        readView(path("photo"),
                 {{0, 1, 2}, c.left, c.top, c.right, c.bottom, c.outWidth, c.outHeight}, view),
        NCS_SUCCESS);
    Image reference = areaAverage(photo(), c.left, c.top, c.right - c.left + 1,
                                  c.bottom - c.top + 1, c.outWidth, c.outHeight);
    EXPECT_GE(psnr(view, reference), c.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScaledView,
    ::testing::Values(ScaledCase{0, 0, 799, 599, 400, 300, 43},      // halves: one level down
                      ScaledCase{0, 0, 799, 599, 200, 150, 40.5},    // two levels down
                      ScaledCase{0, 0, 799, 599, 50, 37, 35.5},      // four levels, uneven rows
                      ScaledCase{0, 0, 799, 599, 533, 211, 80},      // full level, fractional steps
                      ScaledCase{101, 57, 500, 356, 133, 77, 46.5},  // part of the file
                      ScaledCase{0, 0, 799, 599, 1, 1, 38}),         // coarsest level
    [](const ::testing::TestParamInfo<ScaledCase>& p) {
        const ScaledCase& c = p.param;
        return testName(std::to_string(c.left) + " " + std::to_string(c.top) + " " +
                        std::to_string(c.right) + " " + std::to_string(c.bottom) + " to " +
                        std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight));
    });

// Enlarging interpolates: averaging the enlargement back down gives the original.
TEST_F(ViewTest, EnlargedViewAveragesBackToTheOriginal) {
    const Image original = crop(photo(), 100, 100, 200, 150);
    for (auto [w, h] : {std::pair{400u, 300u}, std::pair{517u, 389u}}) {
        Image large;
        ASSERT_EQ(readView(path("photo"), {{0, 1, 2}, 100, 100, 299, 249, w, h}, large),
                  NCS_SUCCESS);
        EXPECT_GE(psnr(areaAverage(large, 0, 0, w, h, 200, 150), original), 40) << w << "x" << h;
    }
}

// Interpolation, not repetition: an enlarged ramp is a finer ramp, without steps.
TEST(ViewEnlarging, KeepsARampSmooth) {
    Image ramp(64, 4, 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 64; ++x) ramp.at(x, y, 0) = uint8_t(4 * x);
    TempDir dir;
    ASSERT_EQ(compress(ramp, dir.file("ramp.ecw"), 1), NCS_SUCCESS);
    Image large;
    ASSERT_EQ(readView(dir.file("ramp.ecw"), {{0}, 0, 0, 63, 3, 256, 4}, large), NCS_SUCCESS);
    for (uint32_t x = 1; x < 256; ++x) {
        int step = large.at(x, 2, 0) - large.at(x - 1, 2, 0);
        EXPECT_TRUE(step >= 0 && step <= 2) << "at " << x << ": " << step;
    }
    EXPECT_EQ(large.at(0, 0, 0), 0);
    EXPECT_EQ(large.at(255, 0, 0), 252);
}

struct Rect {
    uint32_t left, top, right, bottom;
};

class FullResolutionPart : public ViewTest, public ::testing::WithParamInterface<Rect> {};

// Parts of a file decode tiles partly; they must give exactly the pixels of the whole.
TEST_P(FullResolutionPart, EqualsTheSameRectangleOfTheWhole) {
    const Rect& r = GetParam();
    uint32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    Image part;
    ASSERT_EQ(readView(path("tiled"), {{0, 1, 2}, r.left, r.top, r.right, r.bottom, w, h}, part),
              NCS_SUCCESS);
    EXPECT_EQ(part.pixels, crop(tiledPhoto(), r.left, r.top, w, h).pixels);
}

// The same of a lossy file, whose tiles decode to other pixels than the image's:
// against the whole view of that file.
TEST_P(FullResolutionPart, OfALossyFileEqualsTheSameRectangleOfItsWhole) {
    const Rect& r = GetParam();
    uint32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    Image whole, part;
    ASSERT_EQ(readWhole(path("tiled-lossy"), whole), NCS_SUCCESS);
    ASSERT_EQ(readView(path("tiled-lossy"), {{0, 1, 2}, r.left, r.top, r.right, r.bottom, w, h},
                       part),
              NCS_SUCCESS);
    EXPECT_EQ(part.pixels, crop(whole, r.left, r.top, w, h).pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, FullResolutionPart,
    ::testing::Values(Rect{0, 0, 1099, 99},          // top rows of two tiles
                      Rect{0, 1000, 1099, 1059},     // across the tile row boundary at 1024
                      Rect{1020, 10, 1030, 1050},    // a narrow column across tiles
                      Rect{1022, 1022, 1025, 1025},  // the corner where four tiles meet
                      Rect{5, 5, 5, 5}),             // one pixel
    [](const ::testing::TestParamInfo<Rect>& p) {
        const Rect& r = p.param;
        return testName(std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                        std::to_string(r.right) + " " + std::to_string(r.bottom));
    });

// Stripes of rows, each its own view, together make the whole view.
TEST_F(ViewTest, StripesTogetherMakeTheWholeView) {
    Image whole;
    ASSERT_EQ(readWhole(path("tiled"), whole), NCS_SUCCESS);
    const uint32_t width = tiledPhoto().width, height = tiledPhoto().height;
    std::vector<uint8_t> stripes;
    for (uint32_t top = 0; top < height; top += 350) {
        uint32_t bottom = std::min(top + 349, height - 1);
        Image stripe;
        ASSERT_EQ(readView(path("tiled"),
                           {{0, 1, 2}, 0, top, width - 1, bottom, width, bottom - top + 1}, stripe),
                  NCS_SUCCESS);
        stripes.insert(stripes.end(), stripe.pixels.begin(), stripe.pixels.end());
    }
    EXPECT_EQ(stripes, whole.pixels);
}

// A lossy file of either block coder reads the same in stripes as whole, and reduced
// to a quarter it is the photo's area average but for the coding.
class LossyCoderViews : public ::testing::TestWithParam<bool> {};

TEST_P(LossyCoderViews, StripesMakeTheWholeAndReducedViewsHold) {
    TempDir dir;
    const std::string file = dir.file("lossy.ecw");
    {
        CoderChoice coder(GetParam());
        ASSERT_EQ(compress(tiledPhoto(), file, 20), NCS_SUCCESS);
    }
    const uint32_t width = tiledPhoto().width, height = tiledPhoto().height;
    Image whole;
    ASSERT_EQ(readWhole(file, whole), NCS_SUCCESS);
    EXPECT_GT(psnr(whole, tiledPhoto()), 30.0);
    std::vector<uint8_t> stripes;
    for (uint32_t top = 0; top < height; top += 350) {
        const uint32_t bottom = std::min(top + 349, height - 1);
        Image stripe;
        ASSERT_EQ(readView(file, {{0, 1, 2}, 0, top, width - 1, bottom, width, bottom - top + 1},
                           stripe),
                  NCS_SUCCESS);
        stripes.insert(stripes.end(), stripe.pixels.begin(), stripe.pixels.end());
    }
    EXPECT_EQ(stripes, whole.pixels);
    Image quarter;
    const View reduced{{0, 1, 2}, 0, 0, width - 1, height - 1, width / 4, height / 4};
    ASSERT_EQ(readView(file, reduced, quarter), NCS_SUCCESS);
    EXPECT_GT(psnr(quarter, areaAverage(tiledPhoto(), width / 4, height / 4)), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Coders, LossyCoderViews, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "high_throughput" : "classic");
                         });

TEST_F(ViewTest, GreyFileComesOutAsGreyOnAllThreeBytes) {
    Image view;
    ASSERT_EQ(readView(path("grey"), {{0}, 0, 0, 799, 599, 800, 600}, view), NCS_SUCCESS);
    EXPECT_EQ(view.pixels, greyAsRgb(toGrey(photo())).pixels);
}

// Bands 0, 1 and 2 of the list are red, green and blue: bytes 2, 1 and 0 of a pixel.
TEST(ViewBands, ListOrderDecidesTheColours) {
    Image flat(40, 30, 3);
    for (size_t i = 0; i < flat.pixels.size(); i += 3) {
        flat.pixels[i] = 10;
        flat.pixels[i + 1] = 20;
        flat.pixels[i + 2] = 30;
    }
    TempDir dir;
    ASSERT_EQ(compress(flat, dir.file("flat.ecw"), 1), NCS_SUCCESS);
    struct Case {
        std::vector<uint32_t> bands;
        uint8_t blue, green, red;
    };
    for (const Case& c : {Case{{0, 1, 2}, 30, 20, 10}, Case{{2, 1, 0}, 10, 20, 30},
                          Case{{1}, 20, 20, 20}, Case{{0, 0, 2}, 30, 10, 10}}) {
        ViewPtr view = openView(dir.file("flat.ecw"));
        std::vector<uint32_t> bands = c.bands;
        ASSERT_EQ(NCScbmSetFileView(view.get(), uint32_t(bands.size()), bands.data(), 0, 0, 39, 29,
                                    40, 30),
                  NCS_SUCCESS);
        uint8_t line[120];
        ASSERT_EQ(NCScbmReadViewLineBGR(view.get(), line), NCS_SUCCESS);
        EXPECT_EQ(line[117], c.blue);
        EXPECT_EQ(line[118], c.green);
        EXPECT_EQ(line[119], c.red);
    }
}

// A view of no columns reads its rows as empty lines; a view of no rows has no line.
TEST_F(ViewTest, EmptyViewsAreAcceptedAndReadNothing) {
    ViewPtr view = openView(path("small"));
    uint32_t bands[] = {0, 1, 2};
    uint8_t line[3] = {7, 7, 7};
    ASSERT_EQ(NCScbmSetFileView(view.get(), 3, bands, 0, 0, 79, 59, 0, 2), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line), NCS_ERR_PAST_END);
    EXPECT_EQ(line[0], 7);
    ASSERT_EQ(NCScbmSetFileView(view.get(), 3, bands, 0, 0, 79, 59, 5, 0), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line), NCS_ERR_PAST_END);
}

TEST_F(ViewTest, LinesComeOnlyWithinASetView) {
    ViewPtr view = openView(path("small"));
    uint32_t bands[] = {0, 1, 2};
    std::vector<uint8_t> line(3 * 80);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_ERR_STATE);
    ASSERT_EQ(NCScbmSetFileView(view.get(), 3, bands, 0, 58, 79, 59, 80, 2), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_ERR_PAST_END);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_ERR_PAST_END);
    // A new view starts again from its first line; a refused one leaves no view.
    ASSERT_EQ(NCScbmSetFileView(view.get(), 3, bands, 0, 0, 79, 0, 80, 1), NCS_SUCCESS);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_SUCCESS);
    EXPECT_EQ(line[2], imageNamed("small").at(0, 0, 0));
    EXPECT_EQ(NCScbmSetFileView(view.get(), 3, bands, 0, 0, 80, 0, 80, 1), NCS_ERR_VIEW);
    EXPECT_EQ(NCScbmReadViewLineBGR(view.get(), line.data()), NCS_ERR_STATE);
}

struct RefusedCase {
    const char* what;
    std::vector<uint32_t> bands;
    uint32_t left, top, right, bottom, outWidth, outHeight;
};

class RefusedView : public ViewTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedView, IsRefused) {
    const RefusedCase& c = GetParam();
    ViewPtr view = openView(path("small"));
    std::vector<uint32_t> bands = c.bands;
    EXPECT_EQ(NCScbmSetFileView(view.get(), uint32_t(bands.size()), bands.data(), c.left, c.top,
                                c.right, c.bottom, c.outWidth, c.outHeight),
              NCS_ERR_VIEW)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Views, RefusedView,
    ::testing::Values(RefusedCase{"right left of left", {0, 1, 2}, 10, 0, 9, 59, 10, 10},
                      RefusedCase{"bottom above top", {0, 1, 2}, 0, 10, 79, 9, 10, 10},
                      RefusedCase{"right past the file", {0, 1, 2}, 0, 0, 80, 59, 10, 10},
                      RefusedCase{"bottom past the file", {0, 1, 2}, 0, 0, 79, 60, 10, 10},
                      RefusedCase{"far outside", {0, 1, 2}, 4000000000u, 0, 4000000001u, 9, 2, 2},
                      RefusedCase{"band that is not there", {0, 1, 3}, 0, 0, 79, 59, 10, 10},
                      RefusedCase{"no bands", {}, 0, 0, 79, 59, 10, 10},
                      RefusedCase{"two bands", {0, 1}, 0, 0, 79, 59, 10, 10},
                      RefusedCase{"four bands", {0, 1, 2, 0}, 0, 0, 79, 59, 10, 10}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return testName(p.param.what); });

TEST_F(ViewTest, NullArgumentsAreRefused) {
    NCSFileView* view = nullptr;
    EXPECT_EQ(NCScbmOpenFileView(nullptr, &view, nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmOpenFileView("", &view, nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmOpenFileView(path("small").c_str(), nullptr, nullptr), NCS_ERR_ARGUMENT);
    int refresh = 0;
    EXPECT_EQ(NCScbmOpenFileView(path("small").c_str(), &view, &refresh), NCS_ERR_ARGUMENT);
    EXPECT_EQ(view, nullptr);
    ViewPtr open = openView(path("small"));
    NCSFileViewFileInfo* info = nullptr;
    EXPECT_EQ(NCScbmGetViewFileInfo(nullptr, &info), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmGetViewFileInfo(open.get(), nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmSetFileView(open.get(), 1, nullptr, 0, 0, 1, 1, 1, 1), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmReadViewLineBGR(open.get(), nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmReadViewLineBGR(nullptr, nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCScbmCloseFileViewEx(nullptr, NCS_TRUE), NCS_ERR_ARGUMENT);
}

// The record behind the file information: ours extends the three fields callers read.
TEST(ViewInfo, DescribesTheFile) {
    TempDir dir;
    ASSERT_EQ(compress(Image(1100, 40, 3), dir.file("plain.ecw"), 1), NCS_SUCCESS);
    ViewPtr view = openView(dir.file("plain.ecw"));
    NCSFileViewFileInfo* info = nullptr;
    ASSERT_EQ(NCScbmGetViewFileInfo(view.get(), &info), NCS_SUCCESS);
    EXPECT_EQ(info->width, 1100u);
    EXPECT_EQ(info->height, 40u);
    EXPECT_EQ(info->bandCount, 3);
    auto* extended = reinterpret_cast<NCSViewFileInfoEx*>(info);
    EXPECT_EQ(extended->tileWidth, 1024u);
    EXPECT_EQ(extended->levels, 5);  // 1100 / 2^5 is 35, at most 64; 2^4 would leave 69
    EXPECT_EQ(extended->lossless, 1);
}

}  // namespace
}  // namespace ncstest

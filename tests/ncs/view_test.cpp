#include <gtest/gtest.h>

#include <memory>

#include "platform/ncs/ncs_ext.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// The photo, compressed losslessly once for all view tests, so that what a view
// gives back differs from the reference by the resampling alone.
class ViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_EQ(compress(photo(), path(), 1), NCS_SUCCESS);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path() { return dir_->file("photo.ecw"); }

    static TempDir* dir_;
};
TempDir* ViewTest::dir_ = nullptr;

struct ScaledCase {
    uint32_t left, top, right, bottom, outWidth, outHeight;
    double minPsnr;
};

class ScaledView : public ViewTest, public ::testing::WithParamInterface<ScaledCase> {};

TEST_P(ScaledView, MatchesAreaAverage) {
    const ScaledCase& c = GetParam();
    Image view;
    ASSERT_EQ(readView(path(), {{0, 1, 2}, c.left, c.top, c.right, c.bottom, c.outWidth, c.outHeight},
                       view),
              NCS_SUCCESS);
    Image reference = areaAverage(photo(), c.left, c.top, c.right - c.left + 1,
                                  c.bottom - c.top + 1, c.outWidth, c.outHeight);
    double quality = psnr(view, reference);
    std::printf("%ux%u: %.2f dB\n", c.outWidth, c.outHeight, quality);
    EXPECT_GE(quality, c.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScaledView,
    ::testing::Values(ScaledCase{0, 0, 799, 599, 400, 300, 30},    // halves: one level down
                      ScaledCase{0, 0, 799, 599, 200, 150, 26.5},  // two levels down
                      ScaledCase{0, 0, 799, 599, 50, 37, 27},      // four levels, uneven rows
                      ScaledCase{0, 0, 799, 599, 533, 211, 60},    // full level, fractional steps
                      ScaledCase{101, 57, 500, 356, 133, 77, 38},  // part of the file
                      ScaledCase{0, 0, 799, 599, 1, 1, 38}));      // coarsest level

}  // namespace
}  // namespace ncstest

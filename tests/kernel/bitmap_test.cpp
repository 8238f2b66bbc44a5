#include <cstring>
#include <vector>

#include "support.h"

namespace {

class BitmapTest : public KernelTest {
protected:
    void TearDown() override {
        for (BitmapRecord* bitmap : made_) kernelDestroyBitmap(bitmap);
        KernelTest::TearDown();
    }

    // A bitmap whose row r holds bytes r * 16 + column, with padding after 3 * width.
    BitmapRecord* make(uint32_t width, uint32_t height, int32_t orientation, uint32_t pitch) {
        BitmapRecord* bitmap = kernelCreateBitmap(width, height, orientation, pitch);
        EXPECT_NE(bitmap, nullptr);
        if (!bitmap) return nullptr;
        made_.push_back(bitmap);
        for (uint32_t r = 0; r < height; ++r) {
            uint8_t* row = kernelBitmapRow(bitmap, r);
            for (uint32_t c = 0; c < pitch; ++c) row[c] = static_cast<uint8_t>(r * 16 + c);
        }
        return bitmap;
    }

    std::vector<BitmapRecord*> made_;
};

struct GeometryCase {
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerLine;
    bool made;
};

TEST_F(BitmapTest, CreateChecksTheGeometry) {
    const GeometryCase cases[] = {
        {10, 4, 30, true},
        {10, 4, 32, true},
        {10, 4, 29, false},
        {0, 0, 0, true},
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu, false},  // 3 * width wraps below the pitch in 32 bits
        {0x55555556u, 1, 2, false},            // 3 * width wraps to 2 in 32 bits
        {100000, 100000, 300000, false},       // 30 GB, far past our limit
    };
    for (const auto& c : cases) {
        BitmapRecord* bitmap = kernelCreateBitmap(c.width, c.height, 1, c.bytesPerLine);
        EXPECT_EQ(bitmap != nullptr, c.made) << c.width << " x " << c.height << " / "
                                             << c.bytesPerLine;
        kernelDestroyBitmap(bitmap);
    }
}

TEST_F(BitmapTest, RecordDescribesAZeroedTwentyFourBitBitmap) {
    BitmapRecord* bitmap = kernelCreateBitmap(5, 3, 4, 16);
    ASSERT_NE(bitmap, nullptr);
    made_.push_back(bitmap);
    EXPECT_EQ(bitmap->width, 5u);
    EXPECT_EQ(bitmap->height, 3u);
    EXPECT_EQ(bitmap->bitsPerPixel, 24);
    EXPECT_EQ(bitmap->bytesPerLine, 16u);
    EXPECT_EQ(bitmap->orientation, 4);
    EXPECT_EQ(bitmap->colorOrder, 1);
    for (uint8_t byte : bitmap->hostArea0) EXPECT_EQ(byte, 0xB5);
    for (uint8_t byte : bitmap->hostArea1) EXPECT_EQ(byte, 0xB5);
    for (uint32_t r = 0; r < 3; ++r) {
        const uint8_t* row = kernelBitmapRow(bitmap, r);
        ASSERT_NE(row, nullptr);
        for (int c = 0; c < 16; ++c) EXPECT_EQ(row[c], 0);
    }
    EXPECT_EQ(kernelBitmapRow(bitmap, 3), nullptr);
}

// The kernel never flips: row r is row r of the bitmap's own storage in either order.
TEST_F(BitmapTest, RowsComeInTheBitmapsOwnOrder) {
    for (int32_t orientation : {1, 3, 4}) {
        BitmapRecord* bitmap = make(3, 4, orientation, 12);
        for (int32_t r = 0; r < 4; ++r) {
            uint8_t row[12] = {};
            ASSERT_EQ(hostGetBitmapRow(bitmap, row, r, 12), 12);
            EXPECT_EQ(std::memcmp(row, kernelBitmapRow(bitmap, static_cast<uint32_t>(r)), 12), 0);
            EXPECT_EQ(row[0], r * 16);
        }
    }
    EXPECT_EQ(kernelBitmapRowCalls(), 12u);
}

TEST_F(BitmapTest, RowCopiesAtMostTheTrueRowSize) {
    BitmapRecord* bitmap = make(3, 2, 1, 10);
    std::vector<uint8_t> row(32, 0xEE);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 1, 4), 4);
    EXPECT_EQ(row[3], 19);
    EXPECT_EQ(row[4], 0xEE);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 1, 32), 10);
    EXPECT_EQ(row[9], 25);
    EXPECT_EQ(row[10], 0xEE);
}

TEST_F(BitmapTest, BadRequestsCopyNothing) {
    BitmapRecord* bitmap = make(3, 2, 1, 9);
    BitmapRecord copy = *bitmap;  // same fields, but not a bitmap of the kernel
    BitmapRecord* gone = kernelCreateBitmap(3, 2, 1, 9);
    kernelDestroyBitmap(gone);
    uint8_t row[9] = {0xEE};
    struct Request {
        BitmapRecord* bitmap;
        int32_t row;
        int32_t bytes;
    };
    const Request requests[] = {
        {bitmap, 2, 9},  {bitmap, -1, 9}, {bitmap, INT32_MIN, 9}, {bitmap, 0, 0},
        {bitmap, 0, -9}, {&copy, 0, 9},   {gone, 0, 9},           {nullptr, 0, 9},
    };
    for (const auto& r : requests) EXPECT_EQ(hostGetBitmapRow(r.bitmap, row, r.row, r.bytes), 0);
    EXPECT_EQ(row[0], 0xEE);
    EXPECT_EQ(hostGetBitmapRow(bitmap, nullptr, 0, 9), 0);
    EXPECT_EQ(kernelBitmapRow(&copy, 0), nullptr);
}

// Tests rewrite the public fields to build odd requests; the kernel keeps reading and
// writing within the bitmap as it was made.
TEST_F(BitmapTest, TamperedRecordNeverWidensTheKernelsReach) {
    BitmapRecord* bitmap = make(4, 3, 1, 12);
    bitmap->height = 1000;
    bitmap->bytesPerLine = 4096;
    bitmap->width = 1u << 30;
    bitmap->bitsPerPixel = 32;
    std::vector<uint8_t> row(4096, 0xEE);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 500, 4096), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 3, 4096), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 2, 4096), 12);
    EXPECT_EQ(row[0], 32);
    EXPECT_EQ(row[12], 0xEE);
    EXPECT_EQ(kernelBitmapRow(bitmap, 500), nullptr);
    EXPECT_NE(kernelBitmapRow(bitmap, 2), nullptr);
}

TEST_F(BitmapTest, ShortRowFaultTakesOneByte) {
    BitmapRecord* bitmap = make(3, 3, 1, 9);
    uint8_t row[16] = {};
    kernelShortBitmapRow(1);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 0, 9), 9);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 1, 9), 8);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 1, 1), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 2, 9), 9);
    kernelShortBitmapRow(-1);
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(hostGetBitmapRow(bitmap, row, r, 9), 8) << r;
    kernelClearFaults();
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 1, 9), 9);
}

// A host's row source for the tests: row r holds bytes r * 16 + column, and a chosen
// row fails; it counts what it was asked.
struct CountingSource {
    int32_t failingRow = -1;
    std::vector<uint32_t> rows;
    std::vector<uint32_t> counts;

    static int32_t supply(void* context, uint32_t row, uint8_t* destination, uint32_t byteCount) {
        auto* self = static_cast<CountingSource*>(context);
        self->rows.push_back(row);
        self->counts.push_back(byteCount);
        if (int32_t(row) == self->failingRow) return 0;
        for (uint32_t c = 0; c < byteCount; ++c) destination[c] = static_cast<uint8_t>(row * 16 + c);
        return 1;
    }
};

class SourcedBitmapTest : public KernelTest {
protected:
    void TearDown() override {
        kernelDestroyBitmap(bitmap_);
        KernelTest::TearDown();
    }

    BitmapRecord* make(uint32_t width, uint32_t height, uint32_t pitch, KernelRowSource supply = CountingSource::supply) {
        bitmap_ = kernelCreateRowSourceBitmap(width, height, ORIENTATION_BOTTOM_UP, pitch, supply, &source_);
        return bitmap_;
    }

    CountingSource source_;
    BitmapRecord* bitmap_ = nullptr;
};

// The source is asked for the row in the bitmap's own order and for its pixels alone;
// the kernel zeroes the padding, and counts the call as any other.
TEST_F(SourcedBitmapTest, AsksItsSourceForEachRow) {
    BitmapRecord* bitmap = make(3, 4, 12);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(bitmap->height, 4u);
    EXPECT_EQ(bitmap->bytesPerLine, 12u);
    EXPECT_EQ(bitmap->orientation, ORIENTATION_BOTTOM_UP);
    EXPECT_EQ(kernelBitmapCount(), 1u);
    std::vector<uint8_t> row(16, 0xEE);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 2, 16), 12);
    EXPECT_EQ(row[0], 32);
    EXPECT_EQ(row[8], 40);
    EXPECT_EQ(row[9], 0);   // padding
    EXPECT_EQ(row[11], 0);
    EXPECT_EQ(row[12], 0xEE);  // past the row
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 3, 5), 5);
    EXPECT_EQ(source_.rows, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(source_.counts, (std::vector<uint32_t>{9, 5}));
    EXPECT_EQ(kernelBitmapRowCalls(), 2u);
    EXPECT_EQ(kernelBitmapRow(bitmap, 0), nullptr);  // it holds no pixels
}

// Requests the kernel refuses never reach the source; a source that fails fails the row.
TEST_F(SourcedBitmapTest, RefusedRequestsAndFailedRowsGiveNothing) {
    BitmapRecord* bitmap = make(3, 4, 9);
    source_.failingRow = 1;
    uint8_t row[9] = {};
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 4, 9), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, -1, 9), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 0, 0), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, nullptr, 0, 9), 0);
    EXPECT_TRUE(source_.rows.empty());
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 1, 9), 0);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 2, 9), 9);
}

TEST_F(SourcedBitmapTest, ShortRowFaultAppliesAsToAnyBitmap) {
    BitmapRecord* bitmap = make(3, 4, 9);
    uint8_t row[9] = {};
    kernelShortBitmapRow(2);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 1, 9), 9);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 2, 9), 8);
    EXPECT_EQ(source_.counts.back(), 8u);
}

TEST_F(SourcedBitmapTest, WithoutASourceNoRowCanBeHad) {
    BitmapRecord* bitmap = make(3, 4, 9, nullptr);
    ASSERT_NE(bitmap, nullptr);
    uint8_t row[9] = {};
    EXPECT_EQ(hostGetBitmapRow(bitmap, row, 0, 9), 0);
}

TEST_F(SourcedBitmapTest, GeometryIsCheckedAndHeightIsNotLimited) {
    EXPECT_EQ(kernelCreateRowSourceBitmap(10, 4, 1, 29, CountingSource::supply, nullptr), nullptr);
    EXPECT_EQ(kernelCreateRowSourceBitmap(0x55555556u, 1, 1, 2, CountingSource::supply, nullptr), nullptr);
    // 2^31 - 1 rows of 3 MB: no pixels are held, so nothing is too large.
    BitmapRecord* bitmap = make(1000000, 0x7FFFFFFFu, 3000000);
    ASSERT_NE(bitmap, nullptr);
    std::vector<uint8_t> row(3000000);
    EXPECT_EQ(hostGetBitmapRow(bitmap, row.data(), 0x7FFFFFFE, 3000000), 3000000);
    EXPECT_EQ(source_.rows, (std::vector<uint32_t>{0x7FFFFFFEu}));
}

// Stopping rows is the host's word, not a fault: no bitmap serves a row until it is
// resumed, whatever kernelClearFaults does meanwhile.
TEST_F(SourcedBitmapTest, StoppedRowsStayStoppedUntilResumed) {
    BitmapRecord* sourced = make(3, 4, 9);
    BitmapRecord* owning = kernelCreateBitmap(3, 4, 1, 9);
    uint8_t row[9] = {};
    kernelStopServingRows();
    kernelClearFaults();
    EXPECT_EQ(hostGetBitmapRow(sourced, row, 0, 9), 0);
    EXPECT_EQ(hostGetBitmapRow(owning, row, 0, 9), 0);
    EXPECT_TRUE(source_.rows.empty());
    kernelResumeServingRows();
    EXPECT_EQ(hostGetBitmapRow(sourced, row, 0, 9), 9);
    EXPECT_EQ(hostGetBitmapRow(owning, row, 0, 9), 9);
    kernelDestroyBitmap(owning);
}

}  // namespace

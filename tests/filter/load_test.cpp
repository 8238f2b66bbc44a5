// Loading against the scripted codec double: the view asked of the codec, the
// rows handed to the host with their flags, and what every exit releases.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Common/ecw.h"
#include "platform/kernel/host_side.h"
#include "alloc_faults.h"
#include "sdk_double.h"
#include "test_names.h"
#include "test_support.h"

namespace {

using Names = std::vector<std::string>;

// One call of the row callback, copied at the time of the call. The line's first byte and the
// ledger's count are taken then because the load reuses its line buffer and frees its blocks
// before the test can look.
struct Delivered {
    FileInfoRecord* info;
    BitmapRecord* bitmap;
    uint32_t flags;
    int32_t row;
    int32_t lineCount;
    void* userData;
    uint8_t firstByte;
    uint32_t blocksOutstanding;
};

// What the host's row callback saw, and what it answers.
struct Host {
    std::vector<Delivered> rows;
    int32_t stopAtRow = -1;     // answer `answer` for this row
    int32_t answer = FILTER_SUCCESS;
    int32_t shrinkAtRow = -1;   // set the bitmap's height to newHeight after this row
    uint32_t newHeight = 0;
    uint32_t tailFrom = 0;      // when non-zero: bytes from here to the row's end must be 0
    uint32_t rowsWithStaleTail = 0;
};

// The callback most tests use; userData is the Host it records into. It notes the row first, then
// checks the tail, then changes the bitmap, so a shrunken height cannot affect what was noted for
// that row.
int32_t storeRow(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* line, uint32_t flags,
                 int32_t row, int32_t lineCount, void* userData) {
    Host* host = static_cast<Host*>(userData);
    host->rows.push_back(
        {info, bitmap, flags, row, lineCount, userData, line[0], kernelLedgerOutstanding()});
    if (host->tailFrom != 0) {
        // The bound is the bitmap's full row and not the view's width, since the host may store
        // all of those bytes.
        for (uint32_t k = host->tailFrom; k < bitmap->bytesPerLine; ++k) {
            if (line[k] != 0) {
                ++host->rowsWithStaleTail;
                // Counts rows and not bytes, so one stale byte is enough.
                break;
            }
        }
    }
    // The flags of this row were already worked out; the load first sees the new height at the
    // next row.
    if (row == host->shrinkAtRow) bitmap->height = host->newHeight;
    return row == host->stopAtRow ? host->answer : FILTER_SUCCESS;
}

// A load of 400 x 300 from the double's default file of 800 x 600, so one output row stands for
// two file rows. Tests change the record, the bitmap, the script or the request before calling
// fltLoad.
class Load : public filter_test::LedgerChecked {
public:
    void SetUp() override {
        LedgerChecked::SetUp();
        sdk_double::reset();
        std::memset(&info, 0, sizeof info);
        setInfo(400, 300);
        // Zeroed before useBitmap, which stores the bitmap in the request.
        std::memset(&request, 0, sizeof request);
        useBitmap(400, 300);
        request.fileName = name.c_str();
        request.rowCallback = storeRow;
        request.userData = &host;
        request.info = &info;
    }
    void TearDown() override {
        kernelDestroyBitmap(bitmap);
        EXPECT_EQ(sdk_double::state().liveViews, 0);
        LedgerChecked::TearDown();
    }

    // Sets what the host believes of the file. The file's true size is in the double's script, and
    // the load takes the smaller of the two.
    void setInfo(uint32_t width, uint32_t height) {
        info.width = width;
        info.height = height;
    }
    // Replaces the bitmap and points the request at the new one, so a test must not keep the old
    // pointer. A bytesPerLine of 0 stands for rows without padding, 3 x width.
    void useBitmap(uint32_t width, uint32_t height, uint32_t bytesPerLine = 0) {
        if (bitmap != nullptr) kernelDestroyBitmap(bitmap);
        // The 3 comes back as the bitmap's orientation; LoadFails relies on it, as on the
        // colorOrder below, to tell an unmarked bitmap from one the load has set to 1.
        bitmap = kernelCreateBitmap(width, height, 3, bytesPerLine ? bytesPerLine : 3 * width);
        ASSERT_NE(bitmap, nullptr);
        bitmap->colorOrder = 5;  // so that the load's writes show
        request.bitmap = bitmap;
    }
    // Stays in force for later loads of the same test, so the loops that try both kinds do the
    // whole image first.
    void stripe(int32_t firstRow, uint32_t rowCount) {
        request.stripeMode = 1;
        request.firstRow = firstRow;
        request.rowCount = rowCount;
    }

    // The first view since the last reset; at() throws if the load never reached SetView.
    const sdk_double::ViewSettings& view() const { return sdk_double::state().views.at(0); }
    std::vector<int32_t> rowNumbers() const {
        std::vector<int32_t> rows;
        for (const Delivered& d : host.rows) rows.push_back(d.row);
        return rows;
    }
    static std::vector<int32_t> range(int32_t first, int32_t count) {
        std::vector<int32_t> rows;
        for (int32_t i = 0; i < count; ++i) rows.push_back(first + i);
        return rows;
    }

protected:
    std::u16string name = u"/data/image.ecw";
    FileInfoRecord info;
    BitmapRecord* bitmap = nullptr;
    Host host;
    LoadRequest request;
};

// The view's right and bottom name the last column and row, so a file of 800 x 600 gives 799 and
// 599.
TEST_F(Load, ScalesTheWholeFileToTheRequestedSize) {
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);

    EXPECT_EQ(view().bands, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(view().left, 0u);
    EXPECT_EQ(view().top, 0u);
    EXPECT_EQ(view().right, 799u);
    EXPECT_EQ(view().bottom, 599u);
    EXPECT_EQ(view().outWidth, 400u);
    EXPECT_EQ(view().outHeight, 300u);
    EXPECT_EQ(sdk_double::state().calls[0].text, "/data/image.ecw");

    ASSERT_EQ(rowNumbers(), range(0, 300));
    for (const Delivered& d : host.rows) {
        // Each row carries 0x3; the first adds 0x4 and the last 0x8, which gives 0x7 and 0xB.
        uint32_t expected = d.row == 0 ? 0x7u : d.row == 299 ? 0xBu : 0x3u;
        ASSERT_EQ(d.flags, expected) << "row " << d.row;
        ASSERT_EQ(d.info, &info);
        ASSERT_EQ(d.bitmap, bitmap);
        ASSERT_EQ(d.lineCount, 1);
        ASSERT_EQ(d.userData, &host);
        // The double starts a line with the low byte of its row number, so row 256 starts with 0
        // again.
        ASSERT_EQ(d.firstByte, static_cast<uint8_t>(d.row)) << "the row's own line";
        // Sampled inside the callback, so both blocks exist before the first row and still do at
        // the last.
        ASSERT_EQ(d.blocksOutstanding, 2u) << "one band list and one line buffer";
    }
    EXPECT_EQ(bitmap->orientation, 1);
    EXPECT_EQ(bitmap->colorOrder, 1);
    EXPECT_EQ(kernelAllocCalls(), 2u) << "nothing is obtained per row";
    EXPECT_EQ(sdk_double::callNames().back(), "Close");
    EXPECT_EQ(sdk_double::count("Read"), 300);
}

// What the ledger holds while a row is being delivered.
struct LedgerView {
    std::vector<std::string> tags;
    std::vector<uint64_t> sizes;
    int32_t lowestLine = 0;
};

int32_t inspectLedger(FileInfoRecord*, BitmapRecord*, uint8_t* line, uint32_t, int32_t row,
                      int32_t, void* userData) {
    // One look is enough, because the same two blocks serve the whole load.
    if (row != 0) return FILTER_SUCCESS;
    auto* seen = static_cast<LedgerView*>(userData);
    char tag[64];
    int32_t sourceLine = 0;
    uint64_t bytes = 0;
    // Starts at the top so that the first entry replaces it. With no entries it would stay there,
    // and the comparison of the tags is what catches that.
    seen->lowestLine = INT32_MAX;
    // Walks the ledger by index until it reports no further entry.
    for (uint32_t i = 0; kernelLedgerEntry(i, tag, sizeof tag, &sourceLine, &bytes) != 0; ++i) {
        seen->tags.push_back(tag);
        seen->sizes.push_back(bytes);
        seen->lowestLine = std::min(seen->lowestLine, sourceLine);
    }
    uint64_t lineBytes = 0;
    // Finds the block by the pointer the callback was given, which proves that the host works on
    // the load's own line buffer and not on a copy.
    EXPECT_NE(kernelLedgerFind(line, nullptr, 0, nullptr, &lineBytes), 0) << "the line buffer";
    EXPECT_EQ(lineBytes, 1208u);
    return FILTER_SUCCESS;
}

TEST_F(Load, TagsItsBlocksWithItsSourceAndLine) {
    // Rows of 1208 bytes, 8 more than 400 columns need, so that a buffer sized by the width
    // instead of the bitmap's bytesPerLine would show.
    useBitmap(400, 300, 1208);
    LedgerView seen;
    request.rowCallback = inspectLedger;
    request.userData = &seen;
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    EXPECT_EQ(seen.tags, (std::vector<std::string>{"Common\\ecw", "Common\\ecw"}));
    // Compared as a set, since the ledger's order is not the point here.
    EXPECT_EQ(std::set<uint64_t>(seen.sizes.begin(), seen.sizes.end()),
              (std::set<uint64_t>{12, 1208}))
        << "three bands of four bytes, and one line of the bitmap's bytes per line";
    EXPECT_GT(seen.lowestLine, 0);

    // Each release carries the same tag and a line of its own call; the band list goes
    // last, after the line buffer.
    const std::vector<filter_test::Release> releases = filter_test::latestReleases(2);
    ASSERT_EQ(releases.size(), 2u);
    // The latest release comes first in the list: the 12-byte band list, then the line buffer
    // freed before it.
    const uint64_t sizes[] = {12, 1208};
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(releases[k].tag, "Common\\ecw") << k;
        EXPECT_GT(releases[k].line, 0) << k;
        EXPECT_EQ(releases[k].bytes, sizes[k]) << k;
    }
}

TEST_F(Load, NeverEnlargesBeyondTheFile) {
    // The record claims more than the file's 800 x 600, and the output stops at the file's size.
    setInfo(900, 900);
    useBitmap(800, 600);
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    EXPECT_EQ(view().outWidth, 800u);
    EXPECT_EQ(view().outHeight, 600u);
    EXPECT_EQ(host.rows.size(), 600u);
}

// A file narrower than the record the host describes it by (replaced since, or a host
// that passes a wider record): the view fills its columns, and a host that stores the
// whole row gets zeros after them, not what the host's block held before.
TEST_F(Load, HandsOnNoByteItDidNotWrite) {
    // The view is limited to the file's 160 columns, 480 bytes of a 900-byte row. The other 420
    // have to be zeros, since the codec does not write them.
    sdk_double::state().script.width = 160;
    setInfo(300, 300);
    useBitmap(300, 300);
    host.tailFrom = 3 * 160;
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    EXPECT_EQ(view().outWidth, 160u);
    ASSERT_EQ(host.rows.size(), 300u);
    EXPECT_EQ(host.rowsWithStaleTail, 0u);
}

TEST_F(Load, SelectsEveryBandInFileOrder) {
    // With more than three bands the list still names them all, counting up from 0, and its length
    // follows the file.
    sdk_double::state().script.bandCount = 5;
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    EXPECT_EQ(view().bands, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

// The flags add up: 0x3 for any row, 0x4 for the first and 0x8 for the last make 0xF.
TEST_F(Load, FlagsTheOnlyRowOfAOneRowBitmapFirstAndLast) {
    setInfo(400, 1);
    useBitmap(400, 1);
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    ASSERT_EQ(host.rows.size(), 1u);
    EXPECT_EQ(host.rows[0].flags, 0xFu);
}

// After row 5 the height is 7, so row 6 is flagged as the last. The number of rows was fixed by
// the view beforehand, so the load runs on to row 299, which then is no longer flagged as last.
TEST_F(Load, ReadsTheBitmapHeightAfreshForEveryRow) {
    host.shrinkAtRow = 5;
    host.newHeight = 7;
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    EXPECT_EQ(host.rows[6].flags, 0xBu);
    EXPECT_EQ(host.rows[299].flags, 0x3u);
}

TEST_F(Load, TakesAnyModeButOneForAWholeImageLoad) {
    for (int32_t mode : {0, 2, -1}) {
        sdk_double::reset();
        host.rows.clear();
        // Only the value 1 means a stripe. The stripe's row and count are filled in here to show
        // that they are ignored otherwise.
        request.stripeMode = mode;
        request.firstRow = 123;
        request.rowCount = 7;
        ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
        EXPECT_EQ(view().top, 0u);
        EXPECT_EQ(view().bottom, 599u);
        EXPECT_EQ(rowNumbers(), range(0, 300));
    }
}

// A stripe in the bitmap's rows and the file rows it must be read from. top and bottom are both
// included in the view, and the flags are those of the first and last row delivered.
struct StripeCase {
    const char* what;
    uint32_t fileHeight, infoHeight;
    int32_t firstRow;
    uint32_t rowCount;
    uint32_t top, bottom;
    uint32_t firstFlags, lastFlags;
};

class LoadStripe : public Load, public ::testing::WithParamInterface<StripeCase> {};

// The bitmap stays 300 rows high throughout. Rows are numbered by their place in the bitmap, from
// firstRow on, so the first-row flag falls on row 0 and the last-row flag on row 299, wherever the
// stripe begins or ends.
TEST_P(LoadStripe, ReadsTheFileRowsBehindTheStripe) {
    const StripeCase& c = GetParam();
    sdk_double::state().script.height = c.fileHeight;
    setInfo(999, c.infoHeight);  // the record's width plays no part in a stripe
    useBitmap(400, 300);
    stripe(c.firstRow, c.rowCount);
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS) << c.what;

    EXPECT_EQ(view().left, 0u);
    EXPECT_EQ(view().right, 799u);
    EXPECT_EQ(view().top, c.top) << c.what;
    EXPECT_EQ(view().bottom, c.bottom) << c.what;
    EXPECT_EQ(view().outWidth, 400u) << "the bitmap's width";
    EXPECT_EQ(view().outHeight, c.rowCount);
    ASSERT_EQ(rowNumbers(), range(c.firstRow, static_cast<int32_t>(c.rowCount))) << c.what;
    EXPECT_EQ(host.rows.front().flags, c.firstFlags) << c.what;
    EXPECT_EQ(host.rows.back().flags, c.lastFlags) << c.what;
}

// q is the file's height over the record's, whole part only; the view runs from q x firstRow to
// that plus q x rowCount - 1. With 600 / 300 rows 100 to 149 become 200 to 299. From row -1 the
// top is -2, kept as 0xFFFFFFFE, and four file rows end at 1. A record of 900 rows is limited to
// the file's 600 first, so q is 1 and not 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadStripe,
    ::testing::Values(StripeCase{"q 2, in the middle", 600, 300, 100, 50, 200, 299, 0x3, 0x3},
                      StripeCase{"the first stripe", 600, 300, 0, 50, 0, 99, 0x7, 0x3},
                      StripeCase{"the last stripe", 600, 300, 250, 50, 500, 599, 0x3, 0xB},
                      StripeCase{"q truncated: 700 / 300 is 2", 700, 300, 250, 50, 500, 599, 0x3,
                                 0xB},
                      StripeCase{"q 1 at full height", 600, 600, 10, 5, 10, 14, 0x3, 0x3},
                      StripeCase{"q 3", 900, 300, 1, 1, 3, 5, 0x3, 0x3},
                      StripeCase{"a negative first row wraps", 600, 300, -1, 2, 0xFFFFFFFE, 1,
                                 0x3, 0x7},
                      StripeCase{"q from the records height, not the bitmaps", 600, 200, 10, 5, 30,
                                 44, 0x3, 0x3},
                      StripeCase{"a record taller than the file", 600, 900, 10, 5, 10, 14, 0x3,
                                 0x3}),
    testnames::ByWhat());

// A file of nearly 2^32 rows at an output height of 1 makes q as large as it gets;
// the products behind the view then pass what 64 bits hold, and stand at the largest
// value there rather than wrapping. 2147483649 x 4294967294 comes to 2^63 exactly
// as a double, the first value past the range.
TEST_F(Load, ComputesHugeStripesWithoutOverflow) {
    // In the first case q is 0xFFFFFFFF, and q x firstRow as a double rounds to a value whose low
    // 32 bits are 0x80000000. The product for the row count passes the range and stands at 2^63 -
    // 1, whose low half is 0xFFFFFFFF; adding it and taking 1 off leaves 0x7FFFFFFE. In the second
    // the same limit applies with a top of 0, which gives 0xFFFFFFFE, where the exact product of
    // 2^63 - 2 would give 0xFFFFFFFD.
    const struct {
        uint32_t fileHeight;
        int32_t firstRow;
        uint32_t rowCount;
        uint32_t top, bottom;
    } cases[] = {
        {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFE},
        {4294967294, 0, 2147483649, 0, 0xFFFFFFFE},
    };
    for (const auto& c : cases) {
        sdk_double::reset();
        sdk_double::state().script.height = c.fileHeight;
        // The double records the view before refusing it, so the figures can be checked without
        // reading billions of rows.
        sdk_double::state().script.failures["SetView"][1] = 3;
        setInfo(400, 1);
        stripe(c.firstRow, c.rowCount);
        EXPECT_EQ(fltLoad(&request), FILTER_ERR_FORMAT);
        EXPECT_EQ(view().top, c.top) << c.rowCount;
        EXPECT_EQ(view().bottom, c.bottom) << c.rowCount;
        EXPECT_EQ(view().outHeight, c.rowCount);
        EXPECT_TRUE(host.rows.empty());
    }
}

// A view of no rows is still set, and the load succeeds. For a whole image a record height of 0
// leads here; a stripe gets here through its row count, as a record height of 0 is an error for
// it.
TEST_F(Load, DeliversNothingForAnEmptyView) {
    for (bool isStripe : {false, true}) {
        sdk_double::reset();
        host.rows.clear();
        setInfo(400, isStripe ? 300 : 0);
        if (isStripe) stripe(10, 0);
        ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
        EXPECT_EQ(view().outHeight, 0u);
        EXPECT_TRUE(host.rows.empty());
        EXPECT_EQ(sdk_double::count("Read"), 0);
    }
}

// Whatever differs from FILTER_SUCCESS stops the load, 0 included, so a callback cannot use 0 to
// mean go on. The answer is returned unchanged.
TEST_F(Load, StopsAtOnceWithTheCallbacksAnswer) {
    for (int32_t answer : {int32_t{0}, int32_t{2}, int32_t{7}, int32_t{FILTER_ERR_FORMAT}}) {
        sdk_double::reset();
        // Assigned in place, so the request's userData still points at it.
        host = Host();
        host.stopAtRow = 10;
        host.answer = answer;
        EXPECT_EQ(fltLoad(&request), answer);
        // Rows 0 to 10, the row that gave the answer included.
        EXPECT_EQ(host.rows.size(), 11u);
        EXPECT_EQ(sdk_double::count("Read"), 11) << "no line after the answer";
        EXPECT_EQ(sdk_double::callNames().back(), "Close");
        // The double notes with each Close how many blocks the ledger still holds; on an early
        // exit it must be 0.
        EXPECT_EQ(sdk_double::state().calls.back().args.at(1), 0u)
            << answer << ": the blocks go before the view";
        EXPECT_EQ(kernelLedgerOutstanding(), 0u);
    }
}

// The rows are already delivered by then, so a failed close does not undo the load.
TEST_F(Load, IgnoresAFailingCloseAtTheEnd) {
    sdk_double::state().script.failures["Close"][1] = 3;
    EXPECT_EQ(fltLoad(&request), FILTER_SUCCESS);
    EXPECT_EQ(host.rows.size(), 300u);
}

// The normal end works in the opposite order to the early exits: the view closes first, then the
// blocks are freed. A shared cleanup path would break one of the two.
TEST_F(Load, ClosesTheViewBeforeFreeingAtTheNormalEnd) {
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    const sdk_double::Call& close = sdk_double::state().calls.back();
    ASSERT_EQ(close.name, "Close");
    EXPECT_EQ(close.args.at(0), 1u);
    EXPECT_EQ(close.args.at(1), 2u) << "both blocks still held when the view closes";
}

// One line a failure: how the load is made to fail, what it returns, the
// codec calls it made, and whether the bitmap's order fields were written.
struct LoadFailure {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture and receive what they
    // change as arguments.
    void (*arrange)(Load&, LoadRequest&, BitmapRecord&, FileInfoRecord&);
    int32_t result;
    Names calls;
    // True from the point where the file has been described: the order fields are written before
    // the bitmap's depth is checked, so even a refused depth leaves them set.
    bool marksBitmap;
};

class LoadFails : public Load, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFails, ReleasesEverythingItObtained) {
    const LoadFailure& c = GetParam();
    c.arrange(*this, request, *bitmap, info);
    EXPECT_EQ(fltLoad(&request), c.result) << c.what;

    Names calls = sdk_double::callNames();
    // Reads are left out because their number depends on where the load stops; the other calls
    // show how far it got.
    Names withoutReads;
    for (const std::string& n : calls)
        if (n != "Read") withoutReads.push_back(n);
    EXPECT_EQ(withoutReads, c.calls) << c.what;
    if (!calls.empty() && calls.back() == "Close") {
        EXPECT_EQ(sdk_double::state().calls.back().args.at(1), 0u)
            << c.what << ": the blocks go before the view";
    }
    // The name and the depth are checked before the first allocation, so these failures have
    // nothing to free.
    if (c.result == FILTER_ERR_NONAME || c.result == FILTER_ERR_BPP) {
        EXPECT_EQ(kernelAllocCalls(), 0u) << c.what << ": no block is even asked for";
    }
    // 3 and 5 are what useBitmap put there.
    EXPECT_EQ(bitmap->orientation, c.marksBitmap ? 1 : 3) << c.what;
    EXPECT_EQ(bitmap->colorOrder, c.marksBitmap ? 1 : 5) << c.what;
    // The latest failure in the table is the fifth Read, which leaves four rows delivered.
    EXPECT_TRUE(host.rows.size() <= 4) << c.what;
}

// Makes the n-th call of that name fail, counted from 1.
void failCall(const char* name, int n) { sdk_double::state().script.failures[name][n] = 11; }

// The rows follow the load from its first check on, and the calls show the exit taken. A row too
// short for the output, or a stripe without a record height, is refused before SetView, since
// nothing may be read into a line that cannot hold it. The two allocations are the band list, then
// the line buffer.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFails,
    ::testing::Values(
        LoadFailure{"no name", [](Load&, LoadRequest& r, BitmapRecord&,
                                  FileInfoRecord&) { r.fileName = nullptr; },
                    FILTER_ERR_NONAME, {}, false},
        LoadFailure{"the codec cannot open", [](Load&, LoadRequest&, BitmapRecord&,
                                                FileInfoRecord&) { failCall("Open", 1); },
                    FILTER_ERR_FORMAT, {"Open"}, false},
        LoadFailure{"the codec cannot describe", [](Load&, LoadRequest&, BitmapRecord&,
                                                    FileInfoRecord&) { failCall("GetInfo", 1); },
                    FILTER_ERR_FORMAT, {"Open", "GetInfo", "Close"}, false},
        LoadFailure{"a 32-bit bitmap", [](Load&, LoadRequest&, BitmapRecord& b,
                                          FileInfoRecord&) { b.bitsPerPixel = 32; },
                    FILTER_ERR_BPP, {"Open", "GetInfo", "Close"}, true},
        LoadFailure{"an 8-bit bitmap", [](Load&, LoadRequest&, BitmapRecord& b,
                                          FileInfoRecord&) { b.bitsPerPixel = 8; },
                    FILTER_ERR_BPP, {"Open", "GetInfo", "Close"}, true},
        LoadFailure{"no memory for the band list", [](Load&, LoadRequest&, BitmapRecord&,
                                                      FileInfoRecord&) { kernelFailAllocAt(1); },
                    FILTER_ERR_NOMEM, {"Open", "GetInfo", "Close"}, true},
        LoadFailure{"no memory for the line buffer", [](Load&, LoadRequest&, BitmapRecord&,
                                                        FileInfoRecord&) { kernelFailAllocAt(2); },
                    FILTER_ERR_NOMEM, {"Open", "GetInfo", "Close"}, true},
        LoadFailure{"the view is refused", [](Load&, LoadRequest&, BitmapRecord&,
                                              FileInfoRecord&) { failCall("SetView", 1); },
                    FILTER_ERR_FORMAT, {"Open", "GetInfo", "SetView", "Close"}, true},
        LoadFailure{"a line cannot be read", [](Load&, LoadRequest&, BitmapRecord&,
                                                FileInfoRecord&) { failCall("Read", 5); },
                    FILTER_ERR_FORMAT, {"Open", "GetInfo", "SetView", "Close"}, true},
        LoadFailure{"rows too short for the output width",
                    [](Load&, LoadRequest&, BitmapRecord& b, FileInfoRecord&) {
                        // 1199 bytes, one less than the 400 output columns need.
                        b.bytesPerLine = 3 * 400 - 1;
                    },
                    FILTER_ERR_SIZE, {"Open", "GetInfo", "Close"}, true},
        LoadFailure{"rows too short for a stripe",
                    [](Load& fixture, LoadRequest&, BitmapRecord& b, FileInfoRecord&) {
                        fixture.stripe(0, 10);
                        b.bytesPerLine = 3 * 400 - 1;
                    },
                    FILTER_ERR_SIZE, {"Open", "GetInfo", "Close"}, true},
        LoadFailure{"a stripe of a record with no height",
                    [](Load& fixture, LoadRequest&, BitmapRecord&, FileInfoRecord& i) {
                        fixture.stripe(0, 10);
                        // The record's height is what the file's is divided by to get q, so a
                        // stripe cannot do without it.
                        i.height = 0;
                    },
                    FILTER_ERR_SIZE, {"Open", "GetInfo", "Close"}, true}),
    testnames::ByWhat());

// With each operator new below the filter (the codec double, the host's callback)
// failing in turn, a load succeeds or fails with its code, releases every block and
// view, and throws nothing.
TEST_F(Load, RunsOutOfMemoryWithoutThrowing) {
    setInfo(40, 4);  // a few rows, so that the sweep stays short
    useBitmap(40, 4);
    host.rows.reserve(16);  // the callback's own record of rows needs no memory then
    int32_t result = 0;
    // The first function is run with a chosen allocation failing; the second judges the outcome,
    // given the allocation's number and whether it was really reached.
    allocfaults::failEachNewInTurn(
        [&] {
            // Clearing keeps the reserved capacity, so the rows noted in later runs need no
            // allocation either.
            host.rows.clear();
            result = fltLoad(&request);
        },
        [&](uint64_t n, bool fired) {
            const bool failedCleanly = result == FILTER_ERR_NOMEM || result == FILTER_ERR_FORMAT;
            // A failure is accepted just when an allocation was made to fail; a run in which none
            // was must succeed.
            EXPECT_TRUE(result == FILTER_SUCCESS || (fired && failedCleanly)) << n << ": " << result;
            EXPECT_EQ(kernelLedgerOutstanding(), 0u) << n;
            EXPECT_EQ(sdk_double::state().liveViews, 0) << n;
        });
}

// 1200 bytes are enough for 400 columns; one byte less is refused in the LoadFails table.
TEST_F(Load, AcceptsRowsOfExactlyThreeBytesAColumn) {
    useBitmap(400, 300, 1200);
    EXPECT_EQ(fltLoad(&request), FILTER_SUCCESS);
}

// The file-information record is the host's: a load reads its size and writes no byte.
TEST_F(Load, WritesNothingIntoTheFileInformation) {
    for (bool isStripe : {false, true}) {
        sdk_double::reset();
        host.rows.clear();
        // Fills the record with a pattern before the two sizes go in, so a stray write, even of a
        // zero, changes some byte.
        std::memset(&info, 0xA5, sizeof info);
        setInfo(400, 300);
        if (isStripe) stripe(20, 30);
        FileInfoRecord before;
        // Copied with memcpy so that any padding is carried over too; an assignment need not copy
        // it, and the comparison below looks at every byte.
        std::memcpy(&before, &info, sizeof info);
        ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
        EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0) << (isStripe ? "stripe" : "whole");
    }
}

// Two hosts' halves of one load: at row 5 the first hands the request over to the
// second, with another callback, bitmap, record and data.
struct Takeover {
    Host first, second;  // what each callback saw of the rows given to this one's data
    LoadRequest* request = nullptr;
    BitmapRecord* bitmap = nullptr;
    FileInfoRecord* info = nullptr;
    Takeover* next = nullptr;
};

// Takes over from row 6. It records into second, where handOver records into first, so the two
// lists tell which callback ran with which data.
int32_t laterHost(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* line, uint32_t flags,
                  int32_t row, int32_t lineCount, void* userData) {
    auto* takeover = static_cast<Takeover*>(userData);
    return storeRow(info, bitmap, line, flags, row, lineCount, &takeover->second);
}

int32_t handOver(FileInfoRecord* info, BitmapRecord* bitmap, uint8_t* line, uint32_t flags,
                 int32_t row, int32_t lineCount, void* userData) {
    auto* takeover = static_cast<Takeover*>(userData);
    // Recorded before the request changes, so row 5 still counts for the first host.
    storeRow(info, bitmap, line, flags, row, lineCount, &takeover->first);
    // The new values count from the next row on, as the load has already read the request for this
    // one.
    if (row == 5) {
        takeover->request->rowCallback = laterHost;
        takeover->request->userData = takeover->next;
        takeover->request->bitmap = takeover->bitmap;
        takeover->request->info = takeover->info;
    }
    return FILTER_SUCCESS;
}

// The callback, its record, its bitmap and its data are the request's as it stands at
// each row, and so is the bitmap's height that flags the last row.
TEST_F(Load, ReadsTheRequestAfreshForEveryRow) {
    // As wide as the first bitmap and with rows as long, because the line buffer already made is
    // used on; just the height of 10 differs.
    BitmapRecord* other = kernelCreateBitmap(400, 10, 1, 3 * 400);
    ASSERT_NE(other, nullptr);
    // Holds the same contents but has its own address, which is what the checks below compare.
    FileInfoRecord otherInfo = info;
    Takeover before, after;
    before.request = &request;
    before.bitmap = other;
    before.info = &otherInfo;
    before.next = &after;
    request.rowCallback = handOver;
    request.userData = &before;
    ASSERT_EQ(fltLoad(&request), FILTER_SUCCESS);
    kernelDestroyBitmap(other);

    // Both stay empty as long as callback and data change together: laterHost never gets the old
    // data, nor handOver the new.
    EXPECT_TRUE(before.second.rows.empty());
    EXPECT_TRUE(after.first.rows.empty());
    // Rows 0 to 5 went to the first host and rows 6 to 299 to the second, 6 and 294 of them.
    ASSERT_EQ(before.first.rows.size(), 6u);
    ASSERT_EQ(after.second.rows.size(), 294u);
    for (const Delivered& d : before.first.rows) {
        ASSERT_EQ(d.bitmap, bitmap) << d.row;
        ASSERT_EQ(d.info, &info) << d.row;
    }
    for (const Delivered& d : after.second.rows) {
        ASSERT_EQ(d.bitmap, other) << d.row;
        ASSERT_EQ(d.info, &otherInfo) << d.row;
    }
    // The second host's list starts at row 6, so its entry 3 is row 9.
    EXPECT_EQ(after.second.rows[3].flags, 0xBu) << "row 9 is the last of the 10-row bitmap";
    EXPECT_EQ(after.second.rows.back().flags, 0x3u);
}

// The close's own result is never looked at: where a load fails, or its callback stops
// it, and the close after that fails too, the first answer is the one returned.
struct FailureThenClose {
    const char* what;
    void (*arrange)(Load&, Host&, BitmapRecord&);
    int32_t result;
};

class LoadFailsTwice : public Load, public ::testing::WithParamInterface<FailureThenClose> {};

TEST_P(LoadFailsTwice, ReturnsTheFirstAnswer) {
    const FailureThenClose& c = GetParam();
    c.arrange(*this, host, *bitmap);
    // The close fails with a code of its own, so returning that instead of the first answer would
    // show.
    sdk_double::state().script.failures["Close"][1] = 8;
    EXPECT_EQ(fltLoad(&request), c.result) << c.what;
    // A close that fails is not tried again.
    EXPECT_EQ(sdk_double::count("Close"), 1) << c.what;
    EXPECT_EQ(sdk_double::state().calls.back().args.at(1), 0u) << c.what << ": the blocks go first";
}

// One case for each kind of exit between describing the file and the last row. The callback's
// answers 0 and 2 are here because they are not error codes of the filter, and still must come
// back as they were given.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailsTwice,
    ::testing::Values(
        FailureThenClose{"a 32-bit bitmap", [](Load&, Host&, BitmapRecord& b) { b.bitsPerPixel = 32; },
                         FILTER_ERR_BPP},
        FailureThenClose{"rows too short",
                         [](Load&, Host&, BitmapRecord& b) { b.bytesPerLine = 3 * 400 - 1; },
                         FILTER_ERR_SIZE},
        FailureThenClose{"a stripe of a record with no height",
                         [](Load& fixture, Host&, BitmapRecord&) {
                             fixture.stripe(0, 10);
                             // Through the helper, which sets both sides; the height of 0 is what
                             // the load refuses.
                             fixture.setInfo(400, 0);
                         },
                         FILTER_ERR_SIZE},
        FailureThenClose{"no memory for the band list",
                         [](Load&, Host&, BitmapRecord&) { kernelFailAllocAt(1); }, FILTER_ERR_NOMEM},
        FailureThenClose{"no memory for the line buffer",
                         [](Load&, Host&, BitmapRecord&) { kernelFailAllocAt(2); }, FILTER_ERR_NOMEM},
        FailureThenClose{"the callback answers 0",
                         [](Load&, Host& h, BitmapRecord&) {
                             // Row 3 is reached after four reads, well before the end, so the load
                             // leaves by its early exit and frees the blocks before the view.
                             h.stopAtRow = 3;
                             h.answer = 0;
                         },
                         0},
        FailureThenClose{"the callback answers 2",
                         [](Load&, Host& h, BitmapRecord&) {
                             h.stopAtRow = 3;
                             h.answer = 2;
                         },
                         2}),
    testnames::ByWhat());

}  // namespace

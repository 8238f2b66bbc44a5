// Records at the edges of their types, through the entry points: sides past 2^31,
// rows whose 3 x width passes 32 bits, stripes past row 2^31. The scripted codec
// refuses the view and the compression, and the bitmaps have no pixels, so nothing
// of the claimed size is ever allocated.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/ecw.h"
#include "platform/kernel/host_side.h"
#include "sdk_double.h"
#include "test_names.h"
#include "test_support.h"

namespace {

using Names = std::vector<std::string>;

// Load and Stripe share one path, load() and fltLoad; Stripe differs in the stripe fields it adds
// to the request.
enum class Entry { Save, Load, Stripe };

// One row of the table. A case refused for its size can leave off the last four members: they
// default to 0 and go unread, since no view or compression is recorded for it.
struct HugeCase {
    const char* what;
    Entry entry;
    uint32_t width, height, bytesPerLine;  // the bitmap's
    uint32_t fileWidth, fileHeight;        // loads: the file's, and the record's
    uint32_t infoWidth, infoHeight;
    int32_t firstRow;                      // stripes
    uint32_t rowCount;
    int32_t result;
    Names calls;
    // The view asked of the codec, or the compressor's size, when it gets that far.
    uint32_t top = 0, bottom = 0, outWidth = 0, outHeight = 0;
};

// The file is opened and described before its size can be judged, so a refusal still has a view to
// close but never asks for SetView.
const Names kLoadRefused = {"Open", "GetInfo", "Close"};
// Here the size was accepted: SetView is reached, the scripted failure refuses it, and the view is
// closed.
const Names kViewRefused = {"Open", "GetInfo", "SetView", "Close"};
// A failed Compress must still close the compressor and then free the client, in that order.
const Names kCompressRefused = {"AllocClient", "CompressOpen", "Compress", "CompressClose",
                                "FreeClient"};

// No case gets as far as a row, so a call here is itself the failure.
int32_t noRows(FileInfoRecord*, BitmapRecord*, uint8_t*, uint32_t, int32_t, int32_t, void*) {
    ADD_FAILURE() << "no row is read";
    return 0;
}

class HugeRecord : public filter_test::LedgerChecked,
                   public ::testing::WithParamInterface<HugeCase> {
protected:
    void SetUp() override {
        LedgerChecked::SetUp();
        sdk_double::reset();
        // The key 1 stands for the first call of that name. Failing it lets a case prove which
        // size was asked for while stopping the work right there.
        sdk_double::state().script.failures["SetView"][1] = 3;
        sdk_double::state().script.failures["Compress"][1] = 3;
        std::memset(&bitmap, 0, sizeof bitmap);
        std::memset(&info, 0, sizeof info);
    }
    void TearDown() override {
        EXPECT_EQ(sdk_double::state().liveViews, 0);
        EXPECT_EQ(sdk_double::state().liveClients, 0);
        LedgerChecked::TearDown();
    }

    // Saves from the bitmap member, so the test must fill that in first. A refused size yields no
    // compression; an accepted one ends in FILTER_ERR_COMPRESS through the scripted failure.
    int32_t save() {
        SaveRequest request{};
        request.fileName = destination.c_str();
        request.bitmap = &bitmap;
        request.saveBitsPerPixel = 24;
        request.compressionFactor = 10;
        return fltSave(&request);
    }
    int32_t load(const HugeCase& c) {
        // The script holds the file's own size and the record holds what the host believes of it.
        // The two differ in several cases, to show which of them limits the other.
        sdk_double::state().script.width = c.fileWidth;
        sdk_double::state().script.height = c.fileHeight;
        info.width = c.infoWidth;
        info.height = c.infoHeight;
        LoadRequest request{};
        request.fileName = u"/data/huge.ecw";
        request.bitmap = &bitmap;
        request.rowCallback = noRows;
        request.info = &info;
        // Without this the zeroed request keeps stripeMode 0 and asks for the whole image.
        if (c.entry == Entry::Stripe) {
            request.stripeMode = 1;
            request.firstRow = c.firstRow;
            request.rowCount = c.rowCount;
        }
        return fltLoad(&request);
    }

    // Declaration order matters: the override and the destination path are both built from temp,
    // and they are destroyed before it.
    filter_test::TempDir temp;
    scratch::TempFolderOverride useTemp{temp.path()};
    std::u16string destination = filter_test::utf16(temp.file("huge.ecw"));
    BitmapRecord bitmap;
    FileInfoRecord info;
};

TEST_P(HugeRecord, IsSizedExactly) {
    const HugeCase& c = GetParam();
    bitmap.width = c.width;
    bitmap.height = c.height;
    bitmap.bytesPerLine = c.bytesPerLine;
    bitmap.bitsPerPixel = 24;
    EXPECT_EQ(c.entry == Entry::Save ? save() : load(c), c.result) << c.what;
    EXPECT_EQ(sdk_double::callNames(), c.calls) << c.what;
    // A case refused earlier has no view to compare; the list of calls above has already shown
    // that SetView was not made.
    if (!sdk_double::state().views.empty()) {
        const sdk_double::ViewSettings& view = sdk_double::state().views[0];
        EXPECT_EQ(view.top, c.top) << c.what;
        EXPECT_EQ(view.bottom, c.bottom) << c.what;
        EXPECT_EQ(view.outWidth, c.outWidth) << c.what;
        EXPECT_EQ(view.outHeight, c.outHeight) << c.what;
    }
    if (!sdk_double::state().compressions.empty()) {
        EXPECT_EQ(sdk_double::state().compressions[0].width, c.outWidth) << c.what;
        EXPECT_EQ(sdk_double::state().compressions[0].height, c.outHeight) << c.what;
    }
    EXPECT_EQ(kernelBitmapRowCalls(), 0u) << c.what;
}

// It also serves as a bytesPerLine, the longest row the field can state, so that only the true 3 x
// width can be too large for it.
constexpr uint32_t kMax = 0xFFFFFFFF;
// The narrowest width whose 3 x width passes 32 bits, and the widest whose does not.
constexpr uint32_t kWrapsThrice = 0x55555556;
// 3 x 0x55555556 is 0x100000002, whose low 32 bits are 2. A wrapped product would therefore fit
// the 16 bytes per line of these cases and be accepted. 3 x 0x55555555 is 0xFFFFFFFF, the last
// product that fits.
constexpr uint32_t kFitsThrice = 0x55555555;

// A stripe's top is q x firstRow, with q the file's height over the record's. For 4 / 2 and row
// 0x40000001 the top is 0x80000002, and three rows of two end at 0x80000007. For 6 / 2 and row
// 0x7FFFFFFF the product is 0x17FFFFFFD, of which 0x7FFFFFFD is kept. A record of 2^31 a side is
// first limited to the 600 rows of the file, so q is 1 and rows 10 and 11 stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, HugeRecord,
    ::testing::Values(
        HugeCase{"a save whose 3 x width passes 32 bits", Entry::Save, kWrapsThrice, 128, 16, 0, 0,
                 0, 0, 0, 0, FILTER_ERR_SIZE, {}},
        HugeCase{"a save 2^32 - 1 wide", Entry::Save, kMax, 128, kMax, 0, 0, 0, 0, 0, 0,
                 FILTER_ERR_SIZE, {}},
        HugeCase{"a save whose 3 x width is 2^32 - 1 exactly", Entry::Save, kFitsThrice, 128, kMax, 0,
                 0, 0, 0, 0, 0, FILTER_ERR_COMPRESS, kCompressRefused, 0, 0, kFitsThrice, 128},
        HugeCase{"a save 2^31 high", Entry::Save, 128, 0x80000000, 384, 0, 0, 0, 0, 0, 0,
                 FILTER_ERR_COMPRESS, kCompressRefused, 0, 0, 128, 0x80000000},
        HugeCase{"a save 2^32 - 1 high", Entry::Save, 128, kMax, 384, 0, 0, 0, 0, 0, 0,
                 FILTER_ERR_COMPRESS, kCompressRefused, 0, 0, 128, kMax},
        HugeCase{"a load whose 3 x width passes 32 bits", Entry::Load, 400, 300, 16, kWrapsThrice,
                 600, kWrapsThrice, 300, 0, 0, FILTER_ERR_SIZE, kLoadRefused},
        HugeCase{"a stripe whose 3 x width passes 32 bits", Entry::Stripe, kWrapsThrice, 300, 16, 800,
                 600, 800, 300, 0, 1, FILTER_ERR_SIZE, kLoadRefused},
        HugeCase{"a record of 2^31 a side, limited to the file", Entry::Load, 800, 600, 2400, 800,
                 600, 0x80000000, 0x80000000, 0, 0, FILTER_ERR_FORMAT, kViewRefused, 0, 599, 800, 600},
        HugeCase{"a stripe of 2^31 a side, limited to the file", Entry::Stripe, 400, 300, 1200, 800,
                 600, 0x80000000, 0x80000000, 10, 2, FILTER_ERR_FORMAT, kViewRefused, 10, 11, 400, 2},
        HugeCase{"a stripe whose top passes 2^31", Entry::Stripe, 400, 300, 1200, 800, 4, 800, 2,
                 0x40000001, 3, FILTER_ERR_FORMAT, kViewRefused, 0x80000002, 0x80000007, 400, 3},
        HugeCase{"a stripe whose top is 2^32 - 2", Entry::Stripe, 400, 300, 1200, 800, 4, 800, 2,
                 0x7FFFFFFF, 1, FILTER_ERR_FORMAT, kViewRefused, 0xFFFFFFFE, 0xFFFFFFFF, 400, 1},
        HugeCase{"a stripe whose top passes 2^32 keeps its low bits", Entry::Stripe, 400, 300, 1200,
                 800, 6, 800, 2, 0x7FFFFFFF, 1, FILTER_ERR_FORMAT, kViewRefused, 0x7FFFFFFD,
                 0x7FFFFFFF, 400, 1}),
    testnames::ByWhat());

}  // namespace

// The probe and the two dimension queries, against the scripted codec double.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Common/ecw.h"
#include "platform/kernel/host_side.h"
#include "platform/win32/test_hooks.h"
#include "sdk_double.h"
#include "test_names.h"
#include "test_support.h"

namespace {

using filter_test::TempDir;
using filter_test::utf16;

using Names = std::vector<std::string>;
using Refusals = std::vector<Win32Utf8Refusal>;

// A code page's refusals as a test names them; none given: as they are until set.
void refuseForUtf8(const std::optional<Refusals>& order) {
    // An absent list and an empty one differ: the first leaves the hook as it stands, the second
    // sets a code page that refuses nothing.
    if (order) win32RefuseForUtf8(order->data(), static_cast<uint32_t>(order->size()));
}

// Not zero, so that a field the probe writes as 0 still shows as written.
const uint8_t kPattern = 0xA5;

// A host file and the probe request for it, with a record full of the pattern.
class Probe : public filter_test::LedgerChecked {
protected:
    // The request is zeroed before useFile runs, because useFile stores the name and the handle in
    // it. The record starts full of the pattern, which is what recordUntouched compares against.
    void SetUp() override {
        LedgerChecked::SetUp();
        sdk_double::reset();
        std::memset(&info, kPattern, sizeof info);
        std::memset(&request, 0, sizeof request);
        request.info = &info;
        useFile(filter_test::signedBytes());
    }
    void TearDown() override {
        // The handle is null when useFile could not open its file, so it is tested before it is
        // closed.
        if (handle != nullptr) kernelCloseFile(handle);
        EXPECT_EQ(sdk_double::state().liveViews, 0);
        LedgerChecked::TearDown();
    }

    // Replaces the file behind the request. SetUp calls it with a signed file, and a test can call
    // it again with other bytes; the old handle is closed before the file is written anew.
    void useFile(const std::vector<uint8_t>& bytes) {
        if (handle != nullptr) kernelCloseFile(handle);
        path = dir.write("image.ecw", bytes);
        name = utf16(path);
        handle = kernelOpenFile(name.c_str());
        // An ASSERT in a helper leaves just the helper, not the test that called it; the request
        // then keeps its former name and handle.
        ASSERT_NE(handle, nullptr);
        // The request borrows the buffer of the name member, so the pointer has to be taken again
        // whenever name is assigned.
        request.fileName = name.c_str();
        request.fileHandle = handle;
    }

    // A requested side of 0 asks for the file's own size on that side, so a bare probe() describes
    // the whole image.
    int32_t probe(uint32_t width = 0, uint32_t height = 0) {
        request.requestedWidth = width;
        request.requestedHeight = height;
        return fltInfo(&request);
    }

    // Compares the raw bytes, padding included. That works because both records were filled with
    // memset and not member by member.
    bool recordUntouched() const {
        FileInfoRecord pristine;
        std::memset(&pristine, kPattern, sizeof pristine);
        return std::memcmp(&pristine, &info, sizeof info) == 0;
    }

    TempDir dir;
    std::string path;
    std::u16string name;
    HostFileHandle handle = nullptr;
    FileInfoRecord info;
    InfoRequest request;
};

// Rows of 1000 pixels take 3000 bytes, already a multiple of 4, so 800 of them make 2400000.
TEST_F(Probe, DescribesTheFileAtItsFullSize) {
    sdk_double::state().script.width = 1000;
    sdk_double::state().script.height = 800;
    ASSERT_EQ(probe(), FILTER_SUCCESS);

    EXPECT_EQ(info.structSize, 2280u);
    EXPECT_EQ(info.format, 277u);
    EXPECT_EQ(info.width, 1000u);
    EXPECT_EQ(info.height, 800u);
    EXPECT_EQ(info.bitsPerPixel, 24u);
    EXPECT_EQ(uint64_t{info.imageBytes}, 2400000u);
    EXPECT_EQ(info.orientation, 1);
    EXPECT_EQ(info.colorOrder, 1);
    // The text is taken by its length of 16 and not up to a terminator, so a missing terminator is
    // caught by its own check on cell 16.
    std::u16string text(info.compressionName, info.compressionName + 16);
    EXPECT_EQ(text, u"ECW V2.0 wavelet");
    EXPECT_EQ(info.compressionName[16], 0);

    EXPECT_EQ(sdk_double::callNames(), (Names{"Open", "GetInfo", "Close"}));
    const auto& calls = sdk_double::state().calls;
    // The call names above fix the positions: 0 is the Open and 2 is the Close.
    EXPECT_EQ(calls[0].text, path);
    EXPECT_EQ(calls[0].args[0], 0u) << "no refresh callback";
    EXPECT_EQ(calls[2].args[0], 1u) << "the view is closed with TRUE";
}

// The host keeps data of its own in the record, so the probe must write its fields one at a time
// and never clear or copy the structure whole.
TEST_F(Probe, LeavesTheHostsStretchesOfTheRecordAlone) {
    ASSERT_EQ(probe(), FILTER_SUCCESS);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    // Offsets into the 2280-byte record. Bytes 0 to 7, 1032 to 1043, 1052 to 1093 and 1100 to 1107
    // lie between the stretches and are not checked here. The name's cell 16 ends at byte 1093, so
    // cells 17 to 19 are bytes 1094 to 1099.
    struct Stretch {
        size_t from, to;  // inclusive
    };
    // The host's areas, and the three name cells behind the terminator.
    for (Stretch s : {Stretch{8, 1031}, Stretch{1044, 1051}, Stretch{1094, 1099},
                      Stretch{1108, 2279}}) {
        // The upper end is part of the stretch, hence <=; the last one ends on the record's last
        // byte, 2279.
        for (size_t i = s.from; i <= s.to; ++i)
            ASSERT_EQ(bytes[i], kPattern) << "byte " << i << " was written";
    }
}

// What the host asks for, then what the record must say. The image size is that of the limited
// picture, with rows padded to 4 bytes, and not that of the file.
struct SizeCase {
    uint32_t requestedWidth, requestedHeight;
    uint32_t width, height;
    uint64_t imageBytes;
};

class ProbeSize : public Probe, public ::testing::WithParamInterface<SizeCase> {};

// Width and height are limited independently: 5000 x 0 gives the file's 1000 columns and its 800
// rows.
TEST_P(ProbeSize, LimitsTheRequestToTheFile) {
    sdk_double::state().script.width = 1000;
    sdk_double::state().script.height = 800;
    const SizeCase& c = GetParam();
    ASSERT_EQ(probe(c.requestedWidth, c.requestedHeight), FILTER_SUCCESS);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(uint64_t{info.imageBytes}, c.imageBytes);
}

// 640 columns take 1920 bytes, and 800 such rows 1536000. The small cases are there for the
// padding: 3 columns take 9 bytes, padded to 12, and two rows make 24, where unpadded rows would
// give 18.
INSTANTIATE_TEST_SUITE_P(
    Requests, ProbeSize,
    ::testing::Values(SizeCase{0, 0, 1000, 800, 2400000}, SizeCase{640, 0, 640, 800, 1536000},
                      SizeCase{5000, 0, 1000, 800, 2400000},
                      SizeCase{0xFFFFFFFF, 0xFFFFFFFF, 1000, 800, 2400000},  // unsigned compare
                      SizeCase{0, 300, 1000, 300, 900000},
                      SizeCase{1, 1, 1, 1, 4},     // a 3-byte row pads to 4
                      SizeCase{3, 2, 3, 2, 24},    // 9 bytes pad to 12
                      SizeCase{100, 1, 100, 1, 300}),
    [](const ::testing::TestParamInfo<SizeCase>& test) {
        // The test library takes letters, digits and underscores in a name and needs the names in
        // a suite to differ, so the requested size is the name.
        return "asked_" + std::to_string(test.param.requestedWidth) + "x" +
               std::to_string(test.param.requestedHeight);
    });

// A file's size and the bytes its padded 24-bit rows come to, which can need more than 32 bits.
struct StrideCase {
    uint32_t width, height;
    uint64_t imageBytes;
};

class ProbeStride : public Probe, public ::testing::WithParamInterface<StrideCase> {};

// Rows wider than 178956969 pixels overflow 24 * width + 31 in 32 bits.
TEST_P(ProbeStride, ComputesTheTrueSizeOfHugeImages) {
    // The request stays 0 x 0, so the file's size reaches the calculation unlimited.
    sdk_double::state().script.width = GetParam().width;
    sdk_double::state().script.height = GetParam().height;
    ASSERT_EQ(probe(), FILTER_SUCCESS);
    EXPECT_EQ(uint64_t{info.imageBytes}, GetParam().imageBytes);
}

// 24 x 178956969 + 31 is 4294967287, which just fits 32 bits; one column more gives 4294967311,
// which would wrap to 15. The widest row is 12884901885 bytes, padded to 12884901888, and two of
// them make 25769803776. The stride of 4294967300 is 2^32 + 4 and the height 2^32 - 4, so their
// product is 2^64 - 16. A height of 0 is no error and gives 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Widths, ProbeStride,
    ::testing::Values(StrideCase{178956969, 1, 536870908}, StrideCase{178956970, 1, 536870912},
                      StrideCase{0xFFFFFFFF, 2, 25769803776ull},
                      // past 64 bits: the largest value rather than a wrapped one
                      StrideCase{0xFFFFFFFF, 0xFFFFFFFF, UINT64_MAX},
                      // the largest product that 64 bits hold: a stride of 4294967300
                      StrideCase{1431655766, 4294967292, 18446744073709551600ull},
                      StrideCase{1000, 0, 0}),
    [](const ::testing::TestParamInfo<StrideCase>& test) {
        return std::to_string(test.param.width) + "x" + std::to_string(test.param.height);
    });

// All 260 bytes of the path are zeroed through the host before the name goes in.
TEST_F(Probe, HandsTheCodecAPathZeroFilledByTheHost) {
    // A buffer on a stack that happens to hold zeros would pass without being filled, so the stack
    // is spoilt first.
    filter_test::dirtyStack();
    ASSERT_EQ(probe(), FILTER_SUCCESS);
    EXPECT_EQ(kernelFillCalls(), 1u);
    ASSERT_EQ(sdk_double::count("Open"), 1);
    const std::vector<uint8_t>& bytes = sdk_double::state().calls[0].bytes;
    // Must hold before the tail is cut out below, since both the iterator and 260 - path.size()
    // rely on it.
    ASSERT_EQ(bytes.size(), 260u);
    // The tail starts at the terminator, so this covers the end of the text as well as the unused
    // bytes behind it.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + ptrdiff_t(path.size()), bytes.end()),
              std::vector<uint8_t>(260 - path.size(), 0));
}

// No exception leaves the module: a codec call that throws is a codec failure.
TEST_F(Probe, ReportsACodecThatThrowsAsAFormatFailure) {
    // Stays in force for both entry points below; neither may let the exception through or write a
    // result.
    sdk_double::state().script.throws = "Open";
    EXPECT_EQ(probe(), FILTER_ERR_FORMAT);
    EXPECT_TRUE(recordUntouched());
    uint32_t size[2] = {7, 7};
    int32_t count = 7;
    EnumDimensionsRequest dimensions{};
    dimensions.fileName = name.c_str();
    // With no outSize the query would answer without opening the file, and the throwing call would
    // not be reached.
    dimensions.outSize = size;
    dimensions.outCount = &count;
    EXPECT_EQ(fltEnumDimensions(&dimensions), FILTER_ERR_FORMAT);
    EXPECT_EQ(count, 7);
}

// The record describes what a load delivers, three bytes a pixel, and not how many bands the file
// holds.
TEST_F(Probe, DescribesAOneBandFileAsTwentyFourBits) {
    sdk_double::state().script.bandCount = 1;
    ASSERT_EQ(probe(), FILTER_SUCCESS);
    EXPECT_EQ(info.bitsPerPixel, 24u);
}

TEST_F(Probe, LeavesTheHandleAfterTheSignature) {
    // Moves the handle to offset 5 first. A probe that read from where it found the handle would
    // check the wrong bytes and end beyond 3, so ending at 3 shows that it starts from the
    // beginning.
    uint8_t skip[5];
    ASSERT_EQ(hostFileRead(handle, skip, 5), 5);
    ASSERT_EQ(probe(), FILTER_SUCCESS);
    EXPECT_EQ(kernelFileOffset(handle), 3);
}

TEST_F(Probe, WritesTheSameRecordTwice) {
    ASSERT_EQ(probe(640, 480), FILTER_SUCCESS);
    FileInfoRecord first = info;
    // The pattern goes back in between, so that the second probe has to write every field itself
    // and cannot pass on what the first one left.
    std::memset(&info, kPattern, sizeof info);
    ASSERT_EQ(probe(640, 480), FILTER_SUCCESS);
    EXPECT_EQ(std::memcmp(&first, &info, sizeof info), 0);
}

// A probe that must fail: the file's bytes, the codec call to break, the code returned and the
// codec calls made before giving up.
struct ProbeFailure {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* failingCall;  // scripted to fail, or null
    int32_t result;
    Names calls;
};

class ProbeFails : public Probe, public ::testing::WithParamInterface<ProbeFailure> {};

TEST_P(ProbeFails, WritesNothing) {
    const ProbeFailure& c = GetParam();
    // Replaces the signed file from SetUp, since the signature is read through the handle and not
    // by the codec.
    useFile(c.bytes);
    // Fails the first call of that name; a null leaves the codec working, so the file's bytes
    // alone decide.
    if (c.failingCall != nullptr) sdk_double::state().script.failures[c.failingCall][1] = 7;
    EXPECT_EQ(probe(), c.result) << c.what;
    EXPECT_EQ(sdk_double::callNames(), c.calls) << c.what;
    EXPECT_TRUE(recordUntouched()) << c.what;
}

// Each wrong-byte case changes one byte of 0x65 0x02 0x01. A file too short for the three bytes is
// a read error, a wrong byte a format error, and both are settled before the codec is called. A
// failed Open leaves no view to close, a failed GetInfo does. A failing Close also fails the
// probe, so the record can be filled in only after the view has closed.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFails,
    ::testing::Values(
        ProbeFailure{"two-byte file", {0x65, 0x02}, nullptr, FILTER_ERR_READ, {}},
        ProbeFailure{"empty file", {}, nullptr, FILTER_ERR_READ, {}},
        ProbeFailure{"wrong first byte", {0x64, 0x02, 0x01, 0}, nullptr, FILTER_ERR_FORMAT, {}},
        ProbeFailure{"wrong second byte", {0x65, 0x03, 0x01, 0}, nullptr, FILTER_ERR_FORMAT, {}},
        ProbeFailure{"wrong third byte", {0x65, 0x02, 0x02, 0}, nullptr, FILTER_ERR_FORMAT, {}},
        ProbeFailure{"other format", {0x89, 'P', 'N', 'G'}, nullptr, FILTER_ERR_FORMAT, {}},
        ProbeFailure{"codec cannot open", filter_test::signedBytes(), "Open", FILTER_ERR_FORMAT,
                     {"Open"}},
        ProbeFailure{"codec cannot describe", filter_test::signedBytes(), "GetInfo",
                     FILTER_ERR_FORMAT, {"Open", "GetInfo", "Close"}},
        ProbeFailure{"close fails", filter_test::signedBytes(), "Close", FILTER_ERR_FORMAT,
                     {"Open", "GetInfo", "Close"}}),
    testnames::ByWhat());

TEST_F(Probe, ReportsAShortReadAsAReadFailure) {
    // The file on disk is whole here; it is the host's read that comes up short, which must count
    // as a read failure and not as a wrong signature.
    kernelShortFileRead(2);
    EXPECT_EQ(probe(), FILTER_ERR_READ);
    EXPECT_TRUE(sdk_double::callNames().empty());
    EXPECT_TRUE(recordUntouched());
}

TEST_F(Probe, GivesTheCodecAnEmptyPathForANullName) {
    // The handle is still good, so the signature passes and the null name is first met when the
    // codec's path is built.
    request.fileName = nullptr;
    EXPECT_EQ(probe(), FILTER_ERR_FORMAT);
    ASSERT_EQ(sdk_double::callNames(), (Names{"Open"}));
    EXPECT_EQ(sdk_double::state().calls[0].text, "");
    EXPECT_TRUE(recordUntouched());
}

// An unpaired surrogate has no form in any code page: the name fails whole rather than
// reaching the codec with a default character that could name another file, also on a
// code page that takes the flags and reports the default character it put in (none
// refused, as on a legacy code page).
TEST_F(Probe, GivesTheCodecAnEmptyPathForANameWithAnUnpairedSurrogate) {
    // The literal is split because a hex escape runs on over hex digits: written in one piece, the
    // b of the file name would become part of the surrogate's number.
    const std::u16string broken = u"/data/a\xD800" u"b.ecw";
    request.fileName = broken.c_str();
    // Three code pages: the hook as it stands, one that refuses the report first and then the
    // flags, and one that refuses nothing.
    const std::optional<Refusals> codePages[] = {
        std::nullopt, Refusals{WIN32_REFUSE_DEFAULT_REPORT, WIN32_REFUSE_FLAGS}, Refusals{}};
    for (const auto& refuses : codePages) {
        // Made anew in each pass, so that the refusals set for one code page do not carry over to
        // the next.
        Win32TestHooksReset reset;
        refuseForUtf8(refuses);
        // Drops the calls of the pass before, so that calls[0] is this pass's Open.
        sdk_double::reset();
        EXPECT_EQ(probe(), FILTER_ERR_FORMAT);
        ASSERT_EQ(sdk_double::callNames(), (Names{"Open"}));
        EXPECT_EQ(sdk_double::state().calls[0].text, "");
        EXPECT_TRUE(recordUntouched());
    }
}

// Repeats bytes, not characters, so a piece that is one whole character keeps the text valid
// UTF-8.
std::string repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// A name in UTF-8 and whether the codec must receive it. When it does not fit, the codec is still
// called, but with an empty path.
struct NameCase {
    const char* what;
    std::string name;
    bool reachesTheCodec;
    // What the system's UTF-8 code page refuses, in the order it looks (see the Windows
    // stand-in's test hooks); none given: the flags alone.
    std::optional<Refusals> codePageRefuses = std::nullopt;
};

class ProbeName : public Probe, public ::testing::WithParamInterface<NameCase> {};

// Names the codec opens are narrow and at most 259 bytes; a longer one must
// not reach it cut short, since the shortened path could name another file.
TEST_P(ProbeName, PassesOnlyWholeNames) {
    // Comes before the refusals are set, so that they end with this test.
    Win32TestHooksReset reset;
    refuseForUtf8(GetParam().codePageRefuses);
    // The request borrows this string, so it has to outlive the probe. The handle still belongs to
    // the file from SetUp, which is why a name that exists nowhere on disk gets past the
    // signature.
    std::u16string wide = utf16(GetParam().name);
    request.fileName = wide.c_str();
    int32_t result = probe();
    // Open is called once in either outcome; what tells them apart is the path it was given.
    ASSERT_EQ(sdk_double::count("Open"), 1);
    const std::string& given = sdk_double::state().calls[0].text;
    if (GetParam().reachesTheCodec) {
        EXPECT_EQ(result, FILTER_SUCCESS);
        EXPECT_EQ(given, GetParam().name);
    } else {
        EXPECT_EQ(result, FILTER_ERR_FORMAT);
        EXPECT_EQ(given, "");
        EXPECT_TRUE(recordUntouched());
    }
}

// The limit counts bytes and not characters: 129 two-byte characters and a y make 259 and fit,
// while 130 of them make 260 and do not, although the wide name is far shorter. With its
// terminator a name of 259 bytes fills the 260-byte buffer exactly. The last case shows that the
// limit also holds on the path taken when the code page refuses the flags.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ProbeName,
    ::testing::Values(NameCase{"259 bytes", "/" + std::string(258, 'a'), true},
                      NameCase{"260 bytes", "/" + std::string(259, 'a'), false},
                      NameCase{"1000 bytes", std::string(1000, 'b'), false},
                      NameCase{"two-byte characters that fit", repeat("\xC3\xA9", 129) + "y", true},
                      NameCase{"two-byte characters that do not", repeat("\xC3\xA9", 130),
                               false},
                      // Windows refuses both the no-best-fit flag and the report of a
                      // default character there, saying so of either first.
                      NameCase{"flags refused first", "/data/caf\xC3\xA9.ecw", true,
                               Refusals{WIN32_REFUSE_FLAGS, WIN32_REFUSE_DEFAULT_REPORT}},
                      NameCase{"report refused first", "/data/caf\xC3\xA9.ecw", true,
                               Refusals{WIN32_REFUSE_DEFAULT_REPORT, WIN32_REFUSE_FLAGS}},
                      NameCase{"report refused first, 260 bytes", "/" + std::string(259, 'a'),
                               false, Refusals{WIN32_REFUSE_DEFAULT_REPORT, WIN32_REFUSE_FLAGS}}),
    testnames::ByWhat());

// Which of the two outputs the host supplies, and the values it asks about.
struct DimensionCase {
    bool giveWidth, giveHeight;
    int32_t width, height;
};

class Dimension : public filter_test::LedgerChecked,
                  public ::testing::WithParamInterface<DimensionCase> {};

TEST_P(Dimension, HandsBackTheRequestedValues) {
    sdk_double::reset();
    const DimensionCase& c = GetParam();
    // Two unlike start values, so that an output written by mistake or swapped with the other one
    // shows.
    int32_t outWidth = 12345, outHeight = 67890;
    DimensionRequest request;
    std::memset(&request, 0, sizeof request);
    // Either pointer may be null on its own; the other output must still be written, and the query
    // succeeds even with neither.
    request.outWidth = c.giveWidth ? &outWidth : nullptr;
    request.outHeight = c.giveHeight ? &outHeight : nullptr;
    request.width = c.width;
    request.height = c.height;
    EXPECT_EQ(fltGetDimension(&request), FILTER_SUCCESS);
    EXPECT_EQ(outWidth, c.giveWidth ? c.width : 12345);
    EXPECT_EQ(outHeight, c.giveHeight ? c.height : 67890);
    // The answer comes from the request alone, so no file is opened.
    EXPECT_TRUE(sdk_double::callNames().empty());
}

// The negative pair shows that the values are handed back as they are, neither checked nor
// limited. The smallest int32_t is written as a subtraction because 2147483648 does not fit an
// int.
INSTANTIATE_TEST_SUITE_P(Outputs, Dimension,
                         ::testing::Values(DimensionCase{false, false, 10, 20},
                                           DimensionCase{false, true, 10, 20},
                                           DimensionCase{true, false, 10, 20},
                                           DimensionCase{true, true, -5, -2147483647 - 1}),
                         [](const ::testing::TestParamInfo<DimensionCase>& test) {
                             // A minus sign may not stand in a test name, so the numbers go
                             // through testnames::number.
                             const DimensionCase& c = test.param;
                             return std::string(c.giveWidth ? "width" : "noWidth") +
                                    (c.giveHeight ? "_height_" : "_noHeight_") +
                                    testnames::number(c.width) + "_" + testnames::number(c.height);
                         });

// Unlike the probe, this query gets no file handle and needs no file on disk: its answers come
// from the codec double. SetUp leaves outSize null, and tests that want a size set it themselves.
class EnumDimensions : public filter_test::LedgerChecked {
protected:
    void SetUp() override {
        LedgerChecked::SetUp();
        sdk_double::reset();
        std::memset(&request, 0, sizeof request);
        request.fileName = name.c_str();
        request.outCount = &count;
    }
    void TearDown() override {
        EXPECT_EQ(sdk_double::state().liveViews, 0);
        LedgerChecked::TearDown();
    }

    // A path that cannot exist, so a query that tried to read the file through the host would show
    // itself.
    std::u16string name = u"/no/such/dir/image.ecw";
    // Start values that no test expects as a result, so an untouched output can be told from a
    // written one; the same goes for the count of -3.
    uint32_t size[2] = {111, 222};
    int32_t count = -3;
    EnumDimensionsRequest request;
};

TEST_F(EnumDimensions, CountsOneWithoutOpeningWhenNoSizeIsAsked) {
    // Without a size to fill in, the name is not looked at, and even a null one succeeds.
    for (const HostChar* fileName : {static_cast<const HostChar*>(name.c_str()),
                                     static_cast<const HostChar*>(nullptr)}) {
        // Set back in each pass, or the second would pass on the first one's 1.
        count = -3;
        request.fileName = fileName;
        EXPECT_EQ(fltEnumDimensions(&request), FILTER_SUCCESS);
        EXPECT_EQ(count, 1);
    }
    EXPECT_TRUE(sdk_double::callNames().empty());
}

TEST_F(EnumDimensions, ReportsTheFullSizeOfTheFile) {
    sdk_double::state().script.width = 5640;
    sdk_double::state().script.height = 3172;
    request.outSize = size;
    EXPECT_EQ(fltEnumDimensions(&request), FILTER_SUCCESS);
    // Width comes first, height second.
    EXPECT_EQ(size[0], 5640u);
    EXPECT_EQ(size[1], 3172u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sdk_double::callNames(), (Names{"Open", "GetInfo", "Close"}));
    EXPECT_EQ(sdk_double::state().calls[0].text, "/no/such/dir/image.ecw");
    EXPECT_EQ(sdk_double::state().calls[2].args[0], 1u);
}

TEST_F(EnumDimensions, IgnoresAFailingFinalClose) {
    // The size is already known when the view closes, so a failed close is ignored here, whereas
    // the same failure makes fltInfo return FILTER_ERR_FORMAT.
    sdk_double::state().script.failures["Close"][1] = 9;
    request.outSize = size;
    EXPECT_EQ(fltEnumDimensions(&request), FILTER_SUCCESS);
    EXPECT_EQ(size[0], 800u);
    EXPECT_EQ(count, 1);
}

TEST_F(EnumDimensions, WritesNothingWhenTheFileCannotBeDescribed) {
    struct Case {
        const char* failingCall;  // null: a null name, which the codec cannot open
        Names calls;
    };
    for (const Case& c : {Case{"Open", {"Open"}}, Case{"GetInfo", {"Open", "GetInfo", "Close"}},
                          Case{nullptr, {"Open"}}}) {
        // Clears the scripted failure as well as the calls; otherwise the GetInfo case would
        // already stop at Open.
        sdk_double::reset();
        if (c.failingCall != nullptr) sdk_double::state().script.failures[c.failingCall][1] = 4;
        // The null name needs no scripted failure: the codec is called with it and refuses, just
        // as for the probe.
        request.fileName = c.failingCall != nullptr ? name.c_str() : nullptr;
        request.outSize = size;
        EXPECT_EQ(fltEnumDimensions(&request), FILTER_ERR_FORMAT);
        EXPECT_EQ(sdk_double::callNames(), c.calls);
        EXPECT_EQ(size[0], 111u);
        EXPECT_EQ(size[1], 222u);
        EXPECT_EQ(count, -3) << "not even the count";
    }
}

}  // namespace

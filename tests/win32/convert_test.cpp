/*
 * Checks the two conversions between UTF-16 and the CP_ACP code page, which the expected bytes
 * show to be UTF-8, and the last-error value they report through. Tables of input and exact output
 * drive each direction: a row is first sized with no buffer, then converted into a buffer of that
 * size, then tried one unit short. Further tests cover refused arguments and flags, unpaired
 * surrogates, malformed bytes and a random round trip. Buffers are pre-filled with marker values
 * so that a stray write shows, and the last error is cleared before a call whose error is checked.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/test_hooks.h"
#include "platform/win32/win32.h"
#include "support.h"

namespace {

constexpr unsigned char kUntouched = 0xEE;  // never part of the expected output below

// One row of the wide-to-narrow table. The size of narrow is the expected return value, so it
// holds the terminator when length is -1 and leaves it out when the input is counted. usedDefault
// also marks the rows whose input has an unpaired surrogate, which the WC_ERR_INVALID_CHARS test
// relies on.
struct NarrowCase {
    const char* what;
    std::u16string wide;
    int length;  // -1: up to and including the terminator
    std::string narrow;
    bool usedDefault;
};

std::vector<NarrowCase> narrowCases() {
    using namespace std::string_literals;
    // The s suffix keeps embedded zeros in the string: "abc\0"s has 4 characters, where a plain
    // literal would stop at the first zero and give 3. Counts are in UTF-16 units, so the mixed
    // row's 6 covers five characters, the emoji taking two units, and yields 1+2+3+4+1 = 11 bytes.
    return {
        {"ASCII", u"abc", -1, "abc\0"s, false},
        {"two bytes", u"\u00e9", -1, "\xC3\xA9\0"s, false},
        {"three bytes", u"\u20ac", -1, "\xE2\x82\xAC\0"s, false},
        {"four bytes", u"\U0001F600", -1, "\xF0\x9F\x98\x80\0"s, false},
        {"mixed, counted", u"a\u00e9\u20ac\U0001F600z", 6, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", false},
        {"terminator inside a count", u"a\0b"s, 3, "a\0b"s, false},
        {"lone high at the end", u"\xD800", -1, "?\0"s, true},
        {"lone low", u"a\xDC00z", -1, "a?z\0"s, true},
        {"high before a letter", u"\xD800x", -1, "?x\0"s, true},
        {"pair reversed", u"\xDC00\xD800", -1, "??\0"s, true},
        {"pair cut by the count", u"\U0001F600", 1, "?", true},
    };
}

// The longest prefix of whole characters that fits in capacity bytes.
size_t wholeCharacters(const std::string& text, size_t capacity) {
    size_t end = capacity;
    // A byte of the form 10xxxxxx continues a character, so a cut in front of one would split it,
    // and the cut moves back to that character's first byte. For "\xE2\x82\xAC" and capacity 2,
    // bytes 2 and 1 are both continuations, so the result is 0. A capacity beyond the text is
    // returned unchanged, so pass at most the text's size.
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

int toNarrow(const NarrowCase& c, char* out, int capacity, BOOL* usedDefault,
             const char* defaultChar = nullptr) {
    return WideCharToMultiByte(CP_ACP, 0, c.wide.c_str(), c.length, out, capacity, defaultChar,
                               usedDefault);
}

TEST(WideToNarrow, SizesConvertsAndFailsOneShort) {
    for (const auto& c : narrowCases()) {
        SCOPED_TRACE(c.what);
        const int size = static_cast<int>(c.narrow.size());
        EXPECT_EQ(toNarrow(c, nullptr, 0, nullptr), size);

        // The four spare bytes past the stated capacity are there to catch a write beyond it.
        std::string out(c.narrow.size() + 4, static_cast<char>(kUntouched));
        // 7 is neither of the expected results, so a call that leaves the flag unwritten is
        // caught.
        BOOL usedDefault = 7;
        ASSERT_EQ(toNarrow(c, out.data(), size, &usedDefault), size);
        EXPECT_EQ(out.substr(0, c.narrow.size()), c.narrow);
        EXPECT_EQ(static_cast<unsigned char>(out[c.narrow.size()]), kUntouched);
        EXPECT_EQ(usedDefault, c.usedDefault ? 1 : 0);

        if (size == 1) continue;  // a capacity of 0 asks for the size instead
        // Windows fails but keeps the whole characters that fitted; nothing past capacity.
        out.assign(c.narrow.size() + 4, static_cast<char>(kUntouched));
        SetLastError(0);
        EXPECT_EQ(toNarrow(c, out.data(), size - 1, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        size_t kept = wholeCharacters(c.narrow, c.narrow.size() - 1);
        EXPECT_EQ(out.substr(0, kept), c.narrow.substr(0, kept));
        // This range also takes in bytes inside the capacity that were too few for the next whole
        // character; they must stay unwritten too.
        for (size_t i = kept; i < out.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(out[i]), kUntouched) << i;
    }
}

TEST(WideToNarrow, DefaultCharacterIsTheCallersWhenGiven) {
    char out[8] = {};
    BOOL usedDefault = 0;
    // U+DBFF is a high surrogate followed by a letter, so it is unpaired and becomes the caller's
    // '#'. The count of 4 is "a#z" plus the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\xDBFFz", -1, out, 8, "#", &usedDefault), 4);
    EXPECT_STREQ(out, "a#z");
    EXPECT_EQ(usedDefault, 1);
}

TEST(WideToNarrow, RefusesBadArgumentsWritingNothing) {
    struct Bad {
        const char* what;
        UINT codePage;
        DWORD flags;
        const WCHAR* wide;
        int length;
        // False passes a null output pointer while keeping the row's capacity.
        bool output;
        int capacity;
    };
    const Bad cases[] = {
        {"null source", CP_ACP, 0, nullptr, -1, true, 8},
        {"other code page", 65001, 0, u"a", -1, true, 8},
        {"length 0", CP_ACP, 0, u"a", 0, true, 8},
        {"length below -1", CP_ACP, 0, u"a", -2, true, 8},
        {"negative capacity", CP_ACP, 0, u"a", -1, true, -1},
        {"capacity without output", CP_ACP, 0, u"a", -1, false, 8},
    };
    for (const auto& c : cases) {
        char out[8] = {'x', 'x'};
        BOOL usedDefault = 5;
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.wide, c.length,
                                      c.output ? out : nullptr, c.capacity, nullptr, &usedDefault),
                  0)
            << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
        // The markers 'x' and 5 must survive, since a refused call may touch neither the output
        // nor the default-character report.
        EXPECT_EQ(out[0], 'x') << c.what;
        EXPECT_EQ(usedDefault, 5) << c.what;
    }
}

// As Windows on a UTF-8 code page: every flag but WC_ERR_INVALID_CHARS is refused, so
// that a caller asking for no best fit learns it must ask without.
TEST(WideToNarrow, TakesOnlyTheFlagsWindowsTakesForUtf8) {
    // The last entry joins an accepted flag to a refused one: the accepted one must not carry the
    // other through.
    const DWORD refused[] = {WC_NO_BEST_FIT_CHARS, 0x200, WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS};
    for (DWORD flags : refused) {
        char out[8] = {'x'};
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, flags, u"a", -1, out, 8, nullptr, nullptr), 0) << flags;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS) << flags;
        EXPECT_EQ(out[0], 'x') << flags;
    }
}

// Windows on a UTF-8 code page also refuses a report of the default character, and
// says so of whichever refusal it meets first; a test names those refusals in that
// order. Until one does, the report is taken, as Wine takes it.
TEST(WideToNarrow, RefusesWhatAUtf8CodePageRefusesInTheOrderAsked) {
    using Order = std::vector<Win32Utf8Refusal>;
    const Order flagsFirst = {WIN32_REFUSE_FLAGS, WIN32_REFUSE_DEFAULT_REPORT};
    const Order reportFirst = {WIN32_REFUSE_DEFAULT_REPORT, WIN32_REFUSE_FLAGS};
    // With no WIN32_REFUSE_FLAGS in the order, flags are not refused at all, so the last row
    // converts even with WC_NO_BEST_FIT_CHARS.
    const Order reportOnly = {WIN32_REFUSE_DEFAULT_REPORT};
    // The rows with both a refused flag and a report are the ones that tell the orders apart:
    // flags first gives ERROR_INVALID_FLAGS, report first gives ERROR_INVALID_PARAMETER. The rows
    // with just one of the two show that the later refusal still applies when the first finds
    // nothing to refuse.
    const struct {
        const char* refusing;
        const Order* order;  // null: as until a test sets them
        DWORD flags;
        bool report;
        DWORD error;  // ERROR_SUCCESS: converted
    } cases[] = {
        {"unset", nullptr, WC_NO_BEST_FIT_CHARS, true, ERROR_INVALID_FLAGS},
        {"unset", nullptr, 0, true, ERROR_SUCCESS},
        {"flags, report", &flagsFirst, WC_NO_BEST_FIT_CHARS, true, ERROR_INVALID_FLAGS},
        {"flags, report", &flagsFirst, 0, true, ERROR_INVALID_PARAMETER},
        {"report, flags", &reportFirst, WC_NO_BEST_FIT_CHARS, true, ERROR_INVALID_PARAMETER},
        {"report, flags", &reportFirst, WC_NO_BEST_FIT_CHARS, false, ERROR_INVALID_FLAGS},
        {"report, flags", &reportFirst, WC_ERR_INVALID_CHARS, false, ERROR_SUCCESS},
        {"report", &reportOnly, WC_NO_BEST_FIT_CHARS, false, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so that each row has its own reset before an order is set; the
        // "unset" rows depend on no order being in force.
        Win32TestHooksReset reset;
        if (c.order != nullptr) win32RefuseForUtf8(c.order->data(), static_cast<uint32_t>(c.order->size()));
        const std::string what = std::string(c.refusing) + " flags " + std::to_string(c.flags) +
                                 (c.report ? " with a report" : "");
        char out[8] = {'x', 'x'};
        BOOL usedDefault = 7;
        SetLastError(ERROR_SUCCESS);
        const int written = WideCharToMultiByte(CP_ACP, c.flags, u"a", -1, out, 8, nullptr,
                                                c.report ? &usedDefault : nullptr);
        // Checked for converted rows as well: a successful call must leave the last error as it
        // was.
        EXPECT_EQ(GetLastError(), c.error) << what;
        if (c.error == ERROR_SUCCESS) {
            // Two bytes: the letter and its terminator.
            EXPECT_EQ(written, 2) << what;
            EXPECT_STREQ(out, "a") << what;
        } else {
            EXPECT_EQ(written, 0) << what;
            EXPECT_EQ(out[0], 'x') << what;
            EXPECT_EQ(usedDefault, 7) << what;
        }
    }
}

// WC_ERR_INVALID_CHARS: an unpaired surrogate fails the conversion instead of becoming
// the default character; paired ones convert as without the flag.
TEST(WideToNarrow, InvalidCharsFlagRefusesUnpairedSurrogates) {
    // Reuses the whole table; its longest output is 11 bytes, so 16 are enough and a failure here
    // cannot come from a short buffer.
    for (const auto& c : narrowCases()) {
        char out[16] = {};
        SetLastError(0);
        const int written = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, c.wide.c_str(),
                                                c.length, out, sizeof out, nullptr, nullptr);
        if (c.usedDefault) {
            EXPECT_EQ(written, 0) << c.what;
            EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.what;
        } else {
            EXPECT_EQ(written, static_cast<int>(c.narrow.size())) << c.what;
            // Built with an explicit size because the expected text can hold zeros, as in "a\0b",
            // and ends with one in the rows of length -1.
            EXPECT_EQ(std::string(out, c.narrow.size()), c.narrow) << c.what;
        }
    }
}

// The counterpart for narrow-to-wide, with the same meaning of length. The size of wide is the
// expected return value in UTF-16 units, so "a" and an emoji with the terminator count 4.
struct WideCase {
    const char* what;
    std::string narrow;
    int length;
    std::u16string wide;
};

std::vector<WideCase> wideCases() {
    using namespace std::string_literals;
    // The malformed rows fix how many U+FFFD appear. A sequence that starts well and is cut short
    // gives one for all its bytes: "\xE2\x82z" becomes U+FFFD and 'z'. Where the second byte is
    // not allowed after the first, each byte gives its own: "\xE0\x80\x80" becomes three.
    return {
        {"ASCII", "abc", -1, u"abc\0"s},
        {"two bytes", "\xC3\xA9", -1, u"\u00e9\0"s},
        {"three bytes", "\xE2\x82\xAC", -1, u"\u20ac\0"s},
        {"four bytes", "a\xF0\x9F\x98\x80", -1, u"a\U0001F600\0"s},
        {"counted", "abc", 2, u"ab"},
        {"stray byte", "a\xFFz", -1, u"a\xFFFDz\0"s},
        {"lone continuation", "\x80", -1, u"\xFFFD\0"s},
        {"cut before the terminator", "\xC3", -1, u"\xFFFD\0"s},
        {"cut by the count", "\xF0\x9F\x98", 3, u"\xFFFD"},
        {"cut before a letter", "\xE2\x82z", -1, u"\xFFFDz\0"s},
        {"overlong", "\xC0\xAF", -1, u"\xFFFD\xFFFD\0"s},
        {"overlong three", "\xE0\x80\x80", -1, u"\xFFFD\xFFFD\xFFFD\0"s},
        {"encoded surrogate", "\xED\xA0\x80", -1, u"\xFFFD\xFFFD\xFFFD\0"s},
        {"past U+10FFFF", "\xF4\x90\x80\x80", -1, u"\xFFFD\xFFFD\xFFFD\xFFFD\0"s},
        {"largest", "\xF4\x8F\xBF\xBF", -1, u"\U0010FFFF\0"s},
    };
}

int toWide(const WideCase& c, WCHAR* out, int capacity, DWORD flags = 0) {
    return MultiByteToWideChar(CP_ACP, flags, c.narrow.c_str(), c.length, out, capacity);
}

TEST(NarrowToWide, SizesConvertsAndFailsOneShort) {
    for (const auto& c : wideCases()) {
        SCOPED_TRACE(c.what);
        const int size = static_cast<int>(c.wide.size());
        EXPECT_EQ(toWide(c, nullptr, 0), size);

        std::u16string out(c.wide.size() + 2, kUntouched);
        ASSERT_EQ(toWide(c, out.data(), size), size);
        EXPECT_EQ(out.substr(0, c.wide.size()), c.wide);
        EXPECT_EQ(out[c.wide.size()], kUntouched);

        if (size == 1) continue;  // a capacity of 0 asks for the size instead
        out.assign(c.wide.size() + 2, kUntouched);
        SetLastError(0);
        EXPECT_EQ(toWide(c, out.data(), size - 1), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        size_t kept = c.wide.size() - 1;
        // If the first unit that did not fit is a low surrogate, its high half is dropped too.
        // U+1F600 is D83D DE00: with room for one unit, kept goes from 1 to 0.
        if (kept > 0 && kept < c.wide.size() && c.wide[kept] >= 0xDC00 && c.wide[kept] <= 0xDFFF)
            --kept;  // a pair is written whole or not at all
        EXPECT_EQ(out.substr(0, kept), c.wide.substr(0, kept));
        for (size_t i = kept; i < out.size(); ++i) EXPECT_EQ(out[i], kUntouched) << i;
    }
}

TEST(NarrowToWide, StrictFlagRefusesInvalidInput) {
    WCHAR out[8] = {};
    // Valid input passes the strict flag: 'a', the accented letter and the terminator make 3
    // units.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xC3\xA9", -1, out, 8), 3);
    SetLastError(0);
    // Here the lead byte is followed by the terminator, so the character is incomplete and the
    // whole call fails instead of giving U+FFFD.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xC3", -1, out, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(NarrowToWide, RefusesBadArgumentsWritingNothing) {
    // One buffer serves all rows and is not refilled, so the single check after the loop catches a
    // write to its first unit by any of them.
    WCHAR out[4] = {u'x'};
    const struct {
        UINT codePage;
        DWORD flags;
        const char* narrow;
        int length;
        WCHAR* wide;
        int capacity;
    } cases[] = {
        {CP_ACP, 0, nullptr, -1, out, 4}, {1, 0, "a", -1, out, 4},      {CP_ACP, 0x1, "a", -1, out, 4},
        {CP_ACP, 0, "a", 0, out, 4},      {CP_ACP, 0, "a", -3, out, 4}, {CP_ACP, 0, "a", -1, out, -4},
        {CP_ACP, 0, "a", -1, nullptr, 4},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.narrow, c.length, c.wide, c.capacity), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(out[0], u'x');
}

// Every scalar value survives the trip to the code page and back.
TEST(Conversions, RoundTripRandomText) {
    std::mt19937 generator(11);
    // Zero is left out because it would end the text early when passed with length -1. The upper
    // bound is 0x800 short to make room for the shift past the surrogates: 0xD800 becomes 0xE000
    // and 0x10F7FF becomes 0x10FFFF.
    std::uniform_int_distribution<uint32_t> scalar(1, 0x10FFFF - 0x800);
    for (int round = 0; round < 200; ++round) {
        std::u16string wide;
        for (int i = 0; i < 40; ++i) {
            char32_t code = scalar(generator);
            if (code >= 0xD800) code += 0x800;  // skip the surrogate range
            if (code < 0x10000) {
                wide.push_back(static_cast<char16_t>(code));
            } else {
                // Splits the 20 bits above 0x10000 into two halves of ten: 0x1F600 leaves 0xF600,
                // giving 0xD800 + 0x3D and 0xDC00 + 0x200.
                wide.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
                wide.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            }
        }
        // 40 characters of at most 4 bytes need 160 and a terminator, so 200 always suffice.
        std::string narrow(200, '\0');
        int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), 200, nullptr, nullptr);
        ASSERT_GT(bytes, 0);
        std::u16string back(wide.size() + 1, u'\0');
        // The byte count includes the terminator, so the result has one unit more than the source,
        // which is popped before comparing. The strict flag makes malformed bytes from the first
        // conversion fail here instead of turning into U+FFFD.
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.c_str(), bytes,
                                      back.data(), static_cast<int>(back.size())),
                  static_cast<int>(wide.size() + 1));
        back.pop_back();
        ASSERT_EQ(back, wide);
    }
}

TEST(LastError, BelongsToEachThread) {
    SetLastError(42);
    // Starts at 1 so that the 0 expected below must have been read by the new thread, whose last
    // error starts clear despite the 42 set here.
    DWORD seen = 1;
    std::thread other([&seen] {
        seen = GetLastError();
        SetLastError(7);
    });
    // Joining first makes it safe to read seen, and ensures the other thread's 7 has been set
    // before this thread checks that it still has 42.
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

}  // namespace

/*
 * Builds the inputs and surroundings the filter's tests share: converted names, release records
 * read back from the kernel, stack memory with known contents, and a fixture that resets the
 * kernel's ledger before a test and checks it afterwards.
 */
#include "test_support.h"

#include "platform/kernel/host_side.h"

namespace filter_test {

// Expects well-formed UTF-8; nothing is validated, and a sequence cut off by the end of the string
// yields the bits read so far.
std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        uint32_t code = byte;
        size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F,
        // giving 2, then 0x82, then 0x20AC.
        if (extra > 0) code = byte & (0x3Fu >> extra);
        for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += extra + 1;
        if (code >= 0x10000) {
            // Splits into a surrogate pair: 0x1F600 becomes 0xF600, then D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::vector<Release> latestReleases(uint32_t count) {
    std::vector<Release> releases;
    for (uint32_t k = 0; k < count; ++k) {
        char tag[64] = "";
        Release release;
        if (kernelLedgerRelease(k, tag, sizeof tag, &release.line, &release.bytes) == 0) break;
        release.tag = tag;
        releases.push_back(release);
    }
    return releases;
}

// Kept out of line so that the array has its own frame, which later calls reuse; volatile keeps
// the stores.
__attribute__((noinline)) void dirtyStack() {
    volatile uint8_t stretch[64 * 1024];
    for (auto& byte : stretch) byte = 0x5A;
}

__attribute__((noinline)) void stackOfFolderNames() {
    // "/" and its terminator in both widths: "/\0\0\0" read from any offset.
    volatile uint8_t stretch[64 * 1024];
    for (size_t i = 0; i < sizeof stretch; ++i) stretch[i] = i % 4 == 0 ? '/' : 0;
}

std::vector<uint8_t> signedBytes() { return {0x65, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}; }

void LedgerChecked::SetUp() {
    kernelClearFaults();
    kernelResetCounters();
}

void LedgerChecked::TearDown() {
    // Cleared first, so that no fault outlives the test.
    kernelClearFaults();
    EXPECT_EQ(kernelLedgerOutstanding(), 0u) << "host blocks left outstanding";
    EXPECT_EQ(kernelLedgerBadFrees(), 0u) << "frees of blocks the host never gave";
}

}  // namespace filter_test

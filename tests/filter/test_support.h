// Helpers shared by the filter's tests: temporary files, UTF-16 names, and a
// fixture that holds every test to giving back what it obtained.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"
#include "temp_dir.h"

namespace filter_test {

// UTF-8 to UTF-16, for names the tests build.
std::u16string utf16(const std::string& utf8);

using scratch::TempDir;

// A release through hostFree as the kernel kept it: the tag and line hostFree was
// given, and the size of the block.
struct Release {
    std::string tag;
    int32_t line = 0;
    uint64_t bytes = 0;
};

// The count latest releases, latest first (fewer when fewer were kept).
std::vector<Release> latestReleases(uint32_t count);

// Leaves the next stretch of the stack full of non-zero bytes, so that a buffer the
// code under test forgets to fill shows it.
void dirtyStack();
// Leaves the next stretch of the stack holding, at every offset, a name of the root
// folder or an empty one (narrow or wide), so that code which goes on with a path
// buffer that nothing wrote finds a usable folder and succeeds where it should fail.
void stackOfFolderNames();

// The three signature bytes of an ECW file, then a little padding.
std::vector<uint8_t> signedBytes();

// Clears the kernel's faults and counters before a test, and checks after it
// that no host block is outstanding and no free went astray.
class LedgerChecked : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace filter_test

// Helpers shared by the filter's tests: temporary files, UTF-16 names, and a
// fixture that holds every test to giving back what it obtained.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"

namespace filter_test {

// UTF-8 to UTF-16, for names the tests build.
std::u16string utf16(const std::string& utf8);

// A fresh directory under the temporary directory, removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to name in the directory and returns its full path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;
};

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

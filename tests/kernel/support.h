// Shared pieces of the kernel tests: a fixture that leaves the kernel as it found it,
// a scratch folder from the test-support library, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "platform/kernel/host_side.h"
#include "temp_dir.h"
#include "tools/hostdriver/host_text.h"

using Bytes = std::vector<uint8_t>;
using hostdriver::hostName;

// Every test starts without faults and with counters at 0, and must end with no block,
// bitmap or file handle left behind.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernelClearFaults();
        kernelResumeServingRows();
        kernelResetCounters();
    }
    void TearDown() override {
        kernelClearFaults();
        EXPECT_EQ(kernelLedgerOutstanding(), 0u);
        EXPECT_EQ(kernelBitmapCount(), 0u);
        EXPECT_EQ(kernelOpenFileCount(), 0u);
    }
};

using scratch::TempDir;

// Names of the entries in a folder, sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& content) {
    ASSERT_TRUE(testfiles::writeFile(path, content)) << path;
}

using testfiles::readFile;

inline Bytes patternBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

// Whole files in memory, for tests that write a file, look into one or damage one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testfiles {

// The file's bytes; none for a file that cannot be read.
std::vector<uint8_t> readFile(const std::filesystem::path& path);
// Replaces the file with bytes; false when that failed.
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// 0 for a file that cannot be measured.
uint64_t fileSize(const std::filesystem::path& path);
// True for anything at the path, a dangling link included.
bool fileExists(const std::filesystem::path& path);

}  // namespace testfiles

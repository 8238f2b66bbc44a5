/*
 * Reads and writes whole files through binary streams and answers questions about paths with error
 * codes instead of exceptions.
 */
#include "files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace testfiles {

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a write error that shows only then still reaches good().
    out.close();
    return out.good();
}

uint64_t fileSize(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status doesn't follow links; a path it can't examine has type none and counts as
    // existing.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace testfiles

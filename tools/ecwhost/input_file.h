// Files the filter is to read by name, checked by the host first, so that a missing or
// unreadable file is told with the system's reason rather than as the filter's failure.
#pragma once

#include <filesystem>

// Throws an I/O error naming the file when it cannot be opened for reading or is a folder.
void checkReadableFile(const std::filesystem::path& path);

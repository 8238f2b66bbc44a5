// Files the filter is to read by name, checked by the host first, so that a missing or
// unreadable file is told with the system's reason rather than as the filter's failure.
#pragma once

#include <filesystem>

#include "tools/ecwhost/stdio_files.h"

// Throws an I/O error naming the file when it cannot be opened for reading, is no
// regular file (a folder, a named pipe, a device) or is empty, without waiting on a pipe.
void checkReadableFile(const std::filesystem::path& path);

// Whether the path leads to a regular file, which can be read again from its start.
bool isRegularFile(const std::filesystem::path& path);

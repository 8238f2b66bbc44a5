// C stdio files for the image codecs, which read and write through FILE.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/ecwhost/host_objects.h"

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens for binary reading or writing; throws when it cannot.
FilePtr openForReading(const fs::path& path);
FilePtr openForWriting(const fs::path& path);

// Flushes and closes a written file; throws when any write failed.
void finishWriting(FilePtr file, const fs::path& path);

// The failure of a codec on a file, as the host reports it.
[[noreturn]] void throwImageError(const fs::path& path, const std::string& what);

// Checks the size read from a file's header against the host's limits before any
// pixel is read; throws with the file's name otherwise.
void checkImageSize(const fs::path& path, ImageSize size);

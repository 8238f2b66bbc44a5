// C stdio files for the image layer, opened by path with the system's reason on failure.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens for binary reading, with a large buffer; throws with the system's reason when
// it cannot.
FilePtr openForReading(const std::filesystem::path& path);

// Gives a stream a buffer of its own large enough that image data moves in few system
// calls (stdio's default is a few KiB); before its first read or write.
void useLargeBuffer(std::FILE* stream);


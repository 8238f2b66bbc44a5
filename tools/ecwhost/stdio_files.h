// C stdio files for the image layer, opened by path with the system's reason on failure.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens for binary reading or writing; throws with the system's reason when it cannot.
FilePtr openForReading(const std::filesystem::path& path);
FilePtr openForWriting(const std::filesystem::path& path);

// Closes a written file; throws when that fails (the last buffered bytes not written).
void finishWriting(FilePtr file, const std::filesystem::path& path);

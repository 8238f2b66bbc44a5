/*
 * Opens, closes and reports on the stdio files used by the image codecs, turning failures into I/O
 * errors that name the path.
 */
#include "tools/ecwhost/image_file.h"

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"

namespace {

FilePtr open(const fs::path& path, bool write) {
#ifdef _WIN32
    FilePtr file(_wfopen(path.c_str(), write ? L"wb" : L"rb"));
#else
    FilePtr file(std::fopen(path.c_str(), write ? "wb" : "rb"));
#endif
    if (!file) throw ioError("cannot open " + displayName(path) + (write ? " for writing" : ""));
    return file;
}

}  // namespace

FilePtr openForReading(const fs::path& path) { return open(path, false); }

FilePtr openForWriting(const fs::path& path) { return open(path, true); }

void finishWriting(FilePtr file, const fs::path& path) {
    bool failed = std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0;
    // fclose stands first so that it runs even after a failed flush, and release keeps FileCloser
    // from closing the file twice.
    failed = std::fclose(file.release()) != 0 || failed;
    if (failed) throwImageError(path, "could not be written completely");
}

void throwImageError(const fs::path& path, const std::string& what) {
    throw ioError(displayName(path) + ": " + what);
}

void checkImageSize(const fs::path& path, ImageSize size) {
    try {
        // Called only for its exception, whose message is rethrown with the file's name in front.
        rowStride(size);
    } catch (const ToolError& error) {
        throwImageError(path, error.what());
    }
}

#include "tools/ecwhost/stdio_files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace {

std::string systemReason() { return errno != 0 ? std::strerror(errno) : "input/output error"; }

FilePtr open(const fs::path& path, bool write) {
    errno = 0;
#ifdef _WIN32
    FilePtr file(_wfopen(path.c_str(), write ? L"wb" : L"rb"));
#else
    FilePtr file(std::fopen(path.c_str(), write ? "wb" : "rb"));
#endif
    if (!file)
        throw ioError(hostdriver::displayName(path) + (write ? ": cannot be written: " : ": cannot be opened: ") + systemReason());
    return file;
}

}  // namespace

FilePtr openForReading(const fs::path& path) { return open(path, false); }

FilePtr openForWriting(const fs::path& path) { return open(path, true); }

void finishWriting(FilePtr file, const fs::path& path) {
    errno = 0;
    if (std::fclose(file.release()) != 0)
        throw ioError(hostdriver::displayName(path) + ": cannot be written: " + systemReason());
}

#include "tools/ecwhost/stdio_files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace {

std::string systemReason() { return errno != 0 ? std::strerror(errno) : "input/output error"; }

}  // namespace

FilePtr openForReading(const fs::path& path) {
    // A folder opens for reading on some systems, and its reads then fail with no words;
    // on others it is refused as a matter of permissions.
    std::error_code error;
    if (fs::is_directory(path, error))
        throw ioError(hostdriver::displayName(path) + ": cannot be opened: " + std::generic_category().message(EISDIR));
    errno = 0;
#ifdef _WIN32
    FilePtr file(_wfopen(path.c_str(), L"rb"));
#else
    FilePtr file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) throw ioError(hostdriver::displayName(path) + ": cannot be opened: " + systemReason());
    useLargeBuffer(file.get());
    return file;
}

void useLargeBuffer(std::FILE* stream) {
    // Ours: 1 MiB. stdio allocates it and frees it when the stream closes.
    constexpr size_t kStreamBuffer = size_t{1} << 20;
    std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
}

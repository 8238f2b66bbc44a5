/*
 * Finds out what a path leads to and throws an error with a readable reason unless it is a regular
 * file with something in it. Outside Windows the file is opened once and its type and size are
 * taken from that handle, so both describe the same file; on Windows they are asked for by path,
 * with an opening in between. Either way the type is judged before the size.
 */
#include "tools/ecwhost/input_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// What a path is when it is no regular file, in words; empty for a regular file.
std::string kindOf(fs::file_type type) {
    // The empty string is the sign for a regular file that checkReadableFile tests, so every other
    // type needs words here.
    switch (type) {
    case fs::file_type::regular: return "";
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a named pipe (FIFO)";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "not a regular file";
    }
}

// An empty file is told as that: the filter would tell it as a signature it cannot read.
void checkNotEmpty(const fs::path& path, uintmax_t bytes) {
    if (bytes == 0) throw fileError(hostdriver::displayName(path), "is empty: it holds no ECW file");
}

[[noreturn]] void refuse(const fs::path& path, const std::string& kind) {
    // Compared with the text kindOf returns, so the two must stay alike. A directory can be opened
    // read-only on POSIX systems, so open itself reports no error and the system's wording for
    // EISDIR is fetched here.
    if (kind == "a directory")
        throw fileError(hostdriver::displayName(path), "cannot be opened: " + std::generic_category().message(EISDIR));
    throw fileError(hostdriver::displayName(path), "is " + kind + ", not a regular file: the filter reads an ECW file by name, more than once");
}

#ifndef _WIN32
fs::file_type typeOf(mode_t mode) {
    if (S_ISREG(mode)) return fs::file_type::regular;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISBLK(mode)) return fs::file_type::block;
    return fs::file_type::unknown;
}
#endif

}  // namespace

void checkReadableFile(const fs::path& path) {
#ifdef _WIN32
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    // A missing file or a failed status query is not refused here; it goes on to openForReading,
    // whose error then tells the reason.
    if (!error && fs::exists(status) && status.type() != fs::file_type::regular) refuse(path, kindOf(status.type()));
    openForReading(path);
    checkNotEmpty(path, fs::file_size(path, error));
#else
    // Opened without waiting, so that a named pipe with no writer is told, not waited on.
    errno = 0;
    int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        throw fileError(hostdriver::displayName(path), std::string("cannot be opened: ") + std::strerror(errno));
    struct stat about {};
    const bool known = ::fstat(handle, &about) == 0;
    // Saved before close, which may change errno.
    const int reason = errno;
    ::close(handle);
    if (!known) throw fileError(hostdriver::displayName(path), std::string("cannot be opened: ") + std::strerror(reason));
    std::string kind = kindOf(typeOf(about.st_mode));
    if (!kind.empty()) refuse(path, kind);
    // Reached for regular files only, where st_size is the length of the contents.
    checkNotEmpty(path, static_cast<uintmax_t>(about.st_size));
#endif
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    // The overload with an error code returns false for a missing or unreachable path instead of
    // throwing.
    return fs::is_regular_file(path, error);
}

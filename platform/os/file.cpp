/*
 * Implements File twice, over Win32 handles and over POSIX descriptors, with the same results from
 * both: a failed open gives a File that is not open, and counts, offsets and sizes report failure
 * as -1. A File owns at most one handle or descriptor; a move hands it on and close() gives it up,
 * so it is released once. Reads and writes loop, because one system call may move fewer bytes than
 * asked. The free functions at the end of each half work on paths and need no File.
 */
#include "platform/os/file.h"

#include <algorithm>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

// Each system call moves at most this much, so that every count fits the call's type.
constexpr uint64_t kChunk = 1u << 30;

// The result of this close is lost; code that must know whether its data was accepted calls
// close() itself first.
File::~File() { close(); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // What this File still holds is released first, or the assignment below would leak it.
        close();
#ifdef _WIN32
        // The source is left empty, so its own destructor closes nothing.
        handle_ = std::exchange(other.handle_, nullptr);
#else
        fd_ = std::exchange(other.fd_, -1);
#endif
    }
    return *this;
}

// The member's default initializer has already run, so the close() inside the assignment finds
// nothing to release.
File::File(File&& other) noexcept { *this = std::move(other); }

#ifdef _WIN32

File File::openForReading(const std::filesystem::path& path) {
    File file;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null, while isOpen()
    // tests for null; a failure therefore leaves the default in place.
    if (h != INVALID_HANDLE_VALUE) file.handle_ = h;
    return file;
}

File File::openRegularFile(const std::filesystem::path& path) {
    File file = openForReading(path);
    // The open handle is asked, not the path, so the answer is about the very file that will be
    // read.
    if (file.isOpen() && GetFileType(static_cast<HANDLE>(file.handle_)) != FILE_TYPE_DISK) file.close();
    return file;
}

File File::createExclusive(const std::filesystem::path& path, Create& outcome) {
    File file;
    // Shared for deletion only: a host that must end at once can still remove the file
    // while it is written; the system removes it when the last handle goes.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, before another call can replace the thread's last error.
        DWORD error = GetLastError();
        outcome = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? Create::exists
                                                                                 : Create::failed;
        return file;
    }
    file.handle_ = h;
    outcome = Create::ok;
    return file;
}

bool File::isOpen() const { return handle_ != nullptr; }

namespace {

// One ReadFile, at the handle's position or, with at set, at an offset.
bool readChunk(HANDLE handle, char* out, uint64_t count, const uint64_t* at, DWORD& got) {
    OVERLAPPED where{};
    // The 64-bit offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    if (at != nullptr) {
        where.Offset = static_cast<DWORD>(*at);
        where.OffsetHigh = static_cast<DWORD>(*at >> 32);
    }
    // Capped before the cast: a count of 0x100000000 would otherwise shrink to 0 and look like the
    // end of the file.
    DWORD want = static_cast<DWORD>(std::min(count, kChunk));
    if (ReadFile(handle, out, want, &got, at != nullptr ? &where : nullptr)) return true;
    // A positioned read past the end fails with this rather than reading nothing.
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    // The callers' loops take a count of 0 as the end, so this failure becomes an ordinary short
    // read.
    got = 0;
    return true;
}

}  // namespace

int64_t File::read(void* buffer, uint64_t count) {
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!readChunk(static_cast<HANDLE>(handle_), out + done, count - done, nullptr, got)) return -1;
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

int64_t File::readAt(uint64_t offset, void* buffer, uint64_t count) {
    // A positioned ReadFile moves a synchronous handle's pointer; it is put back after.
    const int64_t kept = seek(0, 1);
    if (kept < 0) return -1;
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        DWORD got = 0;
        // Recomputed on each pass, since readChunk does not advance the offset it is given.
        const uint64_t at = offset + done;
        if (!readChunk(static_cast<HANDLE>(handle_), out + done, count - done, &at, got)) return -1;
        if (got == 0) break;
        done += got;
    }
    if (seek(kept, 0) < 0) return -1;
    return static_cast<int64_t>(done);
}

bool File::writeAll(const void* data, uint64_t count) {
    const auto* in = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < count) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min(count - done, kChunk));
        // A write that succeeds with 0 bytes counts as failure, or the loop would never end.
        if (!WriteFile(static_cast<HANDLE>(handle_), in + done, want, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

int64_t File::seek(int64_t offset, int origin) {
    // Indexed by origin, so the order must stay start, current, end; the range check below comes
    // before the lookup.
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin < 0 || origin > 2) return -1;
    LARGE_INTEGER distance;
    LARGE_INTEGER position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), distance, &position, methods[origin]))
        return -1;
    return position.QuadPart;
}

int64_t File::size() {
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &bytes)) return -1;
    return bytes.QuadPart;
}

bool File::flushToDisk() { return FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0; }

bool File::close() {
    if (handle_ == nullptr) return true;
    // The member is cleared before the call, so a second close() or the destructor cannot close
    // the same handle again, even if this one fails.
    return CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr))) != 0;
}

bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a
    // copy.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

std::filesystem::path pathFromNarrow(const char* name) {
    // Length -1 counts the terminator too: "abc" needs 4 units. The pop_back below drops it again,
    // or the path would end in a null character.
    int units = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), units);
    wide.pop_back();
    return std::filesystem::path(wide);
}

#else

File File::openForReading(const std::filesystem::path& path) {
    File file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    file.fd_ = fd;
    struct stat info {};
    // A read-only open of a directory succeeds on POSIX systems, so the type has to be checked
    // afterwards.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) file.close();
    return file;
}

File File::openRegularFile(const std::filesystem::path& path) {
    File file;
    // Non-blocking, so that opening a pipe with no writer does not wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return file;
    file.fd_ = fd;
    struct stat info {};
    // The tests run in order: O_NONBLOCK is taken off only once the file is known to be regular,
    // and reads then behave as after openForReading.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        file.close();
    return file;
}

File File::createExclusive(const std::filesystem::path& path, Create& outcome) {
    File file;
    // O_CREAT with O_EXCL makes the check and the creation one step, so no other process can slip
    // a file in between. The umask narrows the 0666.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        outcome = errno == EEXIST ? Create::exists : Create::failed;
        return file;
    }
    file.fd_ = fd;
    outcome = Create::ok;
    return file;
}

bool File::isOpen() const { return fd_ >= 0; }

int64_t File::read(void* buffer, uint64_t count) {
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd_, out + done, std::min(count - done, kChunk));
        // Interrupted before anything was moved: done is unchanged and the same piece is asked for
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t File::readAt(uint64_t offset, void* buffer, uint64_t count) {
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        // pread takes the offset itself and leaves the descriptor's position alone, so nothing is
        // saved or put back as in the Windows half.
        ssize_t got = ::pread(fd_, out + done, std::min(count - done, kChunk),
                              static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool File::writeAll(const void* data, uint64_t count) {
    const auto* in = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < count) {
        ssize_t put = ::write(fd_, in + done, std::min(count - done, kChunk));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<uint64_t>(put);
    }
    return true;
}

int64_t File::seek(int64_t offset, int origin) {
    static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return -1;
    off_t position = ::lseek(fd_, static_cast<off_t>(offset), whences[origin]);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t File::size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool File::flushToDisk() { return ::fsync(fd_) == 0; }

bool File::close() {
    // Closing twice is harmless and reports success, which lets the destructor follow an explicit
    // close().
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close reports an error; never retry.
    return ::close(std::exchange(fd_, -1)) == 0;
}

bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Both paths must be on one file system; rename fails across two rather than copying.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the link itself, so a link to a directory is still unlinked. When lstat
    // fails, unlink decides the result.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

std::filesystem::path pathFromNarrow(const char* name) { return std::filesystem::path(name); }

#endif

}  // namespace os

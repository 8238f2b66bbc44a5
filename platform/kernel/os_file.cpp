/*
 * Owns one system file handle at a time and moves bytes through it, in a Windows half and a POSIX
 * half behind the same methods. Both openers return an object even when they fail, so callers
 * check isOpen, or the outcome of createNew, before using it. Reads, writes and seeks share the
 * offset the system keeps for the handle. An empty handle, nullptr or -1, means closed; moving
 * from an object or closing it leaves it so.
 */
#include "platform/kernel/os_file.h"

#include <algorithm>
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

namespace kernel {

OsFile::~OsFile() { close(); }

OsFile& OsFile::operator=(OsFile&& other) noexcept {
    // Without this test a self-move would close the handle and lose it. The result of closing the
    // old file is dropped here, so a caller who needs it calls close first.
    if (this != &other) {
        close();
#ifdef _WIN32
        handle_ = std::exchange(other.handle_, nullptr);
#else
        fd_ = std::exchange(other.fd_, -1);
#endif
    }
    return *this;
}

// The default member initializers have already made this object empty, so the assignment's close
// has nothing to do.
OsFile::OsFile(OsFile&& other) noexcept { *this = std::move(other); }

#ifdef _WIN32

// Each system call moves at most this much, so that the count fits a DWORD.
constexpr uint64_t kChunk = 1u << 30;

OsFile OsFile::openForReading(const std::filesystem::path& path) {
    OsFile file;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; leaving handle_ null keeps a
    // single closed value for isOpen and close to test.
    if (h != INVALID_HANDLE_VALUE) file.handle_ = h;
    return file;
}

OsFile OsFile::createNew(const std::filesystem::path& path, Create& outcome) {
    OsFile file;
    // CREATE_NEW tests for the file and creates it in one step; share mode 0 keeps others from
    // opening it until close.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        outcome = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? Create::exists
                                                                                 : Create::failed;
        return file;
    }
    file.handle_ = h;
    outcome = Create::ok;
    return file;
}

bool OsFile::isOpen() const { return handle_ != nullptr; }

int64_t OsFile::read(void* buffer, uint64_t count) {
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    // A count of 2.5 GiB takes requests of 1, 1 and 0.5 GiB; a short read just leads to another
    // request.
    while (done < count) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min(count - done, kChunk));
        if (!ReadFile(static_cast<HANDLE>(handle_), out + done, want, &got, nullptr)) return -1;
        // Success with no bytes is the end of the file, so the result may be less than count.
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

bool OsFile::writeAll(const void* data, uint64_t count) {
    const auto* in = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < count) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min(count - done, kChunk));
        // A write that succeeds but moves nothing would otherwise repeat forever.
        if (!WriteFile(static_cast<HANDLE>(handle_), in + done, want, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

int64_t OsFile::seek(int64_t offset, int origin) {
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin < 0 || origin > 2) return -1;
    LARGE_INTEGER distance;
    LARGE_INTEGER position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), distance, &position, methods[origin]))
        return -1;
    return position.QuadPart;
}

bool OsFile::flushToDisk() { return FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0; }

bool OsFile::close() {
    if (handle_ == nullptr) return true;
    // The member is emptied before the call, so the destructor cannot close the same handle again,
    // even after a failure.
    return CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr))) != 0;
}

bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

// Each system call moves at most this much, which every system's ssize_t can report.
constexpr uint64_t kChunk = 1u << 30;

OsFile OsFile::openForReading(const std::filesystem::path& path) {
    OsFile file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    file.fd_ = fd;
    struct stat info {};
    // Opening a directory with O_RDONLY succeeds on POSIX, so it is ruled out here; a failed fstat
    // also gives a closed object.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) file.close();
    return file;
}

OsFile OsFile::createNew(const std::filesystem::path& path, Create& outcome) {
    OsFile file;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        outcome = errno == EEXIST ? Create::exists : Create::failed;
        return file;
    }
    file.fd_ = fd;
    outcome = Create::ok;
    return file;
}

bool OsFile::isOpen() const { return fd_ >= 0; }

int64_t OsFile::read(void* buffer, uint64_t count) {
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd_, out + done, std::min(count - done, kChunk));
        // A signal arrived before any byte moved: done is unchanged, so the same range is asked
        // for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool OsFile::writeAll(const void* data, uint64_t count) {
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

int64_t OsFile::seek(int64_t offset, int origin) {
    static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return -1;
    off_t position = ::lseek(fd_, static_cast<off_t>(offset), whences[origin]);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

bool OsFile::flushToDisk() { return ::fsync(fd_) == 0; }

bool OsFile::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close reports an error; never retry.
    return ::close(std::exchange(fd_, -1)) == 0;
}

bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename replaces the target in one step, but fails when the paths lie on different file
    // systems.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace kernel

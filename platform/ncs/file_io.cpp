/*
 * Wraps one operating system file handle in File, with a Windows and a POSIX implementation that
 * behave alike towards callers. A File is either closed, marked by a null handle or a descriptor
 * of -1, or the sole owner of an open file. Both open calls close what was held before, and the
 * destructor closes whatever is left. Reads and writes loop over partial transfers, so a short
 * count from a read means the end of the file. A writer should call close itself, because the
 * destructor drops its result.
 */
#include "platform/ncs/file_io.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ncs {

File::~File() { close(); }

// The member initialiser makes this object closed first, so the swap in the assignment leaves
// other closed.
File::File(File&& other) noexcept { *this = std::move(other); }

#ifdef _WIN32

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closing before the swap hands other the closed state rather than this object's old file.
        // The result of the close is dropped.
        close();
        std::swap(handle_, other.handle_);
    }
    return *this;
}

bool File::openForReading(const char* path) {
    close();
    // Sharing for reading only: while this handle is open, others can open the file to read but
    // not to write or delete it.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Failure is INVALID_HANDLE_VALUE, not null, so it is never stored: isOpen would take it for
    // an open file.
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    // handle_ is already set here, so close() can release a handle that turns out to be a pipe or
    // a console.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        close();
        return false;
    }
    return true;
}

bool File::createExclusive(const char* path) {
    close();
    // CREATE_NEW makes the existence test and the creation one step, and share mode 0 keeps others
    // from opening the file until it is closed.
    HANDLE h =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

bool File::isOpen() const { return handle_ != nullptr; }

bool File::read(void* destination, size_t size, size_t& got) {
    got = 0;
    auto* out = static_cast<char*>(destination);
    while (got < size) {
        // ReadFile counts in 32 bits, so a large request goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls.
        DWORD chunk = static_cast<DWORD>(size - got > 0x40000000 ? 0x40000000 : size - got);
        DWORD done = 0;
        if (!ReadFile(handle_, out + got, chunk, &done, nullptr)) return false;
        if (done == 0) break;
        got += done;
    }
    return true;
}

bool File::readAt(uint64_t offset, void* destination, size_t size, size_t& got) {
    got = 0;
    auto* out = static_cast<char*>(destination);
    while (got < size) {
        DWORD chunk = static_cast<DWORD>(size - got > 0x40000000 ? 0x40000000 : size - got);
        OVERLAPPED at{};
        uint64_t position = offset + got;
        // The 64-bit position is split in two halves: 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD done = 0;
        // With an explicit position, reading at the end of the file fails with ERROR_HANDLE_EOF
        // instead of returning zero bytes. That counts as success, with got holding what came
        // before.
        if (!ReadFile(handle_, out + got, chunk, &done, &at))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (done == 0) break;
        got += done;
    }
    return true;
}

bool File::write(const void* source, size_t size) {
    auto* in = static_cast<const char*>(source);
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        DWORD done = 0;
        // A write that takes nothing counts as a failure, or the loop would never end. Earlier
        // pieces may already be in the file by then.
        if (!WriteFile(handle_, in, chunk, &done, nullptr) || done == 0) return false;
        in += done;
        size -= done;
    }
    return true;
}

bool File::seek(uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    // The limit keeps an offset above INT64_MAX from turning into a negative position.
    return offset <= INT64_MAX && SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN);
}

bool File::size(uint64_t& bytes) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(handle_, &s) || s.QuadPart < 0) return false;
    bytes = static_cast<uint64_t>(s.QuadPart);
    return true;
}

bool File::close() {
    // Closing a closed File succeeds, which lets the destructor and the open calls do it
    // unconditionally.
    if (handle_ == nullptr) return true;
    bool ok = CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return ok;
}

// Fails while a File still holds the path open, since neither open call shares deletion; close it
// first.
bool removeFile(const char* path) { return DeleteFileA(path) != 0; }

#else

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        std::swap(fd_, other.fd_);
    }
    return *this;
}

bool File::openForReading(const char* path) {
    close();
    // Non-blocking so that opening a pipe cannot wait for a writer; plain files ignore it.
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    // Asks about the descriptor, not the path, so the file examined is the one that was opened
    // even if the path changes meanwhile.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    return true;
}

bool File::createExclusive(const char* path) {
    close();
    // O_EXCL with O_CREAT refuses any existing name, a dangling link included. The process's umask
    // trims the 0666.
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool File::isOpen() const { return fd_ >= 0; }

bool File::read(void* destination, size_t size, size_t& got) {
    got = 0;
    auto* out = static_cast<char*>(destination);
    while (got < size) {
        ssize_t done = ::read(fd_, out + got, size - got);
        // A signal that arrives before any data is no error; the same piece is asked for again.
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        if (done == 0) break;
        got += static_cast<size_t>(done);
    }
    return true;
}

bool File::readAt(uint64_t offset, void* destination, size_t size, size_t& got) {
    got = 0;
    auto* out = static_cast<char*>(destination);
    while (got < size) {
        // off_t is signed, so a position past INT64_MAX is refused before the cast.
        if (offset + got > uint64_t(INT64_MAX)) return false;
        // pread takes its own position and leaves the shared one alone, so parallel calls do not
        // disturb each other.
        ssize_t done = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        if (done == 0) break;
        got += static_cast<size_t>(done);
    }
    return true;
}

bool File::write(const void* source, size_t size) {
    auto* in = static_cast<const char*>(source);
    while (size > 0) {
        ssize_t done = ::write(fd_, in, size);
        if (done < 0 && errno == EINTR) continue;
        // Zero is treated as failure too, to keep the loop from spinning without progress.
        if (done <= 0) return false;
        in += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool File::seek(uint64_t offset) {
    return offset <= INT64_MAX &&
           ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::size(uint64_t& bytes) {
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::close() {
    if (fd_ < 0) return true;
    // No retry on EINTR: the descriptor is gone either way on Linux.
    bool ok = ::close(fd_) == 0;
    // Cleared even when the close failed, so a later close cannot hit a descriptor number that has
    // been reused.
    fd_ = -1;
    return ok;
}

// Removes the name only; a File that still has it open can go on using the data until it closes.
bool removeFile(const char* path) { return ::unlink(path) == 0; }

#endif

}  // namespace ncs

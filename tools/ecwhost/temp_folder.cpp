/*
 * Makes files without a name in the temporary folder and moves bytes in and out of them at
 * offsets. Two platform sections supply the same set of helpers, and the shared code at the end
 * builds both classes on them. The file travels between them as an intptr_t: a HANDLE on Windows,
 * a descriptor elsewhere. TemporaryFile keeps that handle and closes it, while TemporaryStream
 * passes it to streamOf and from then on owns only the stream. Failures are thrown as I/O errors.
 */
#include "tools/ecwhost/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Ours: the most one system read or write is asked for.
constexpr size_t kMaxTransfer = size_t{1} << 30;

#ifdef _WIN32

// Reads the thread's last error, so it has to run before any other system call that could replace
// it.
std::string systemMessage() { return std::system_category().message(static_cast<int>(GetLastError())); }

}  // namespace

TemporaryFolderPlace temporaryFolderPlace() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // On success the length leaves out the terminator; for a buffer that is too small it is the
    // size needed, so a value above MAX_PATH means no folder was written.
    if (length == 0 || length > MAX_PATH)
        throw ioError("the temporary folder (TMP, TEMP) cannot be found: " + systemMessage());
    return {fs::path(folder), "the temporary folder " + hostdriver::displayName(fs::path(folder)) + " (TMP, TEMP)"};
}

namespace {

intptr_t createHidden() {
    const TemporaryFolderPlace folder = temporaryFolderPlace();
    const std::string& named = folder.named;
    wchar_t name[MAX_PATH + 1];
    // With 0 as the number, the system picks an unused name and creates the empty file itself,
    // which is why the open below asks for OPEN_EXISTING.
    if (GetTempFileNameW(folder.path.c_str(), L"ecw", 0, name) == 0)
        throw ioError(named + " cannot be used: " + systemMessage());
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The reason is taken before DeleteFileW can overwrite it. The file already exists under
        // its name and no delete-on-close handle was had, so it is removed by hand.
        std::string reason = systemMessage();
        DeleteFileW(name);
        throw ioError(named + " cannot be used: " + reason);
    }
    return reinterpret_cast<intptr_t>(file);
}

void closeHidden(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// The hidden file as a stream, which closes it; null when the C runtime cannot.
std::FILE* streamOf(intptr_t handle) {
    const int fd = _open_osfhandle(handle, _O_RDWR | _O_BINARY);
    if (fd < 0) return nullptr;
    std::FILE* stream = _fdopen(fd, "w+b");
    // The descriptor owns the handle by now, so closing it closes the handle too, and with that
    // the file is deleted.
    if (stream == nullptr) _close(fd);
    return stream;
}

// One transfer at offset; the bytes moved, or -1.
int64_t transfer(intptr_t handle, uint64_t offset, uint8_t* bytes, size_t count, bool write) {
    OVERLAPPED at{};
    // The offset is given in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1. The casts
    // of count to DWORD lose nothing, because transferAll asks for at most 1 GiB.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    BOOL done = write ? WriteFile(file, bytes, static_cast<DWORD>(count), &moved, &at)
                      : ReadFile(file, bytes, static_cast<DWORD>(count), &moved, &at);
    // A read at the end of the file fails with this code; as 0 it reaches transferAll as an early
    // end, not as a system error.
    if (!done) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return moved;
}

#else

std::string systemMessage() { return std::generic_category().message(errno); }

}  // namespace

TemporaryFolderPlace temporaryFolderPlace() {
    const char* variable = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset: /tmp is used and the message names no variable.
    const bool fromVariable = variable != nullptr && variable[0] != '\0';
    const std::string folder = fromVariable ? variable : "/tmp";
    return {fs::path(folder), "the temporary folder " + folder + (fromVariable ? " (TMPDIR)" : "")};
}

namespace {

intptr_t createHidden() {
    const TemporaryFolderPlace folder = temporaryFolderPlace();
    std::string name = folder.path.string() + "/.ecwhost-XXXXXX";
    // mkostemp writes the chosen letters over the six X's, so the name must be a mutable string,
    // and unlink then removes the name really used. O_CLOEXEC keeps the descriptor from programs
    // started later.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw ioError(folder.named + " cannot be used: " + systemMessage());
    unlink(name.c_str());
    return fd;
}

void closeHidden(intptr_t handle) { close(static_cast<int>(handle)); }

// The hidden file as a stream, which closes it; null when the C runtime cannot.
std::FILE* streamOf(intptr_t handle) {
    const int fd = static_cast<int>(handle);
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) close(fd);
    return stream;
}

// Moves bytes without using the descriptor's own position. A call broken off by a signal is simply
// repeated; any other failure returns -1 with errno left for systemMessage.
int64_t transfer(intptr_t handle, uint64_t offset, uint8_t* bytes, size_t count, bool write) {
    const int fd = static_cast<int>(handle);
    for (;;) {
        ssize_t moved = write ? pwrite(fd, bytes, count, static_cast<off_t>(offset))
                              : pread(fd, bytes, count, static_cast<off_t>(offset));
        if (moved >= 0 || errno != EINTR) return moved;
    }
}

#endif

// Repeats transfers until all bytes have moved, since one call may move fewer than asked. If each
// call moves its full share, 2.5 GiB goes as 1, 1 and 0.5 GiB. A count of 0 makes no call. A
// transfer of 0 bytes is thrown as a failure, as the loop would otherwise never end.
void transferAll(intptr_t handle, uint64_t offset, uint8_t* bytes, size_t count, bool write) {
    while (count > 0) {
        errno = 0;
        int64_t moved = transfer(handle, offset, bytes, count < kMaxTransfer ? count : kMaxTransfer, write);
        if (moved <= 0) {
            std::string reason = moved < 0 ? systemMessage() : "the file ended early";
            throw ioError(std::string("the temporary spool of rows cannot be ") + (write ? "written: " : "read: ") +
                          reason);
        }
        offset += static_cast<uint64_t>(moved);
        bytes += moved;
        count -= static_cast<size_t>(moved);
    }
}

}  // namespace

// Making the file is the whole test: the constructor throws if it cannot, and the probe is gone
// again on return.
void checkTemporaryFolder() { TemporaryFile probe; }

TemporaryFile::TemporaryFile() : handle_(createHidden()) {}

TemporaryFile::~TemporaryFile() { closeHidden(handle_); }

void TemporaryFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t count) {
    // The cast only fits the signature shared with reading; with write set, the bytes are not
    // changed.
    transferAll(handle_, offset, const_cast<uint8_t*>(bytes), count, true);
}

void TemporaryFile::readAt(uint64_t offset, uint8_t* bytes, size_t count) {
    transferAll(handle_, offset, bytes, count, false);
}

TemporaryStream::TemporaryStream() : stream_(streamOf(createHidden())) {
    if (stream_ == nullptr)
        throw ioError(temporaryFolderPlace().named + " cannot be used: " + std::generic_category().message(errno));
}

TemporaryStream::~TemporaryStream() { std::fclose(stream_); }

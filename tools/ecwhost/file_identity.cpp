/*
 * Tells whether two looks at the file system saw the same file, and whether it stayed unaltered
 * between them. identityOf asks the system for the device, file number, size and change stamp. A
 * load takes one identity before decoding and hands it to checkUnchanged afterwards, which looks
 * again and compares everything. checkNotTheInput compares device and file number alone, to keep
 * an output from replacing its own input.
 */
#include "tools/ecwhost/file_identity.h"

#include <cerrno>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

// A file replaced under the same name normally shows in the file number, one rewritten in place in
// its size or stamp, so a difference in any field counts.
bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && file == other.file && size == other.size &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

#ifdef _WIN32

FileIdentity identityOf(const fs::path& path) {
    // Asks for attributes only and shares everything, so that looking does not get in the way of
    // programs that have the file open; the backup flag lets a directory be opened too.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information);
    // Read before CloseHandle, which may set an error of its own; it means something only when
    // known is false.
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!known)
        throw fileError(hostdriver::displayName(path),
                        "cannot be looked at: " + std::system_category().message(static_cast<int>(error)));
    FileIdentity identity;
    identity.device = information.dwVolumeSerialNumber;
    // Each high half is widened to 64 bits before the shift, which a 32-bit value could not take:
    // high 1 and low 5 give 4294967301.
    identity.file = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    identity.size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    // One count of 100-nanosecond ticks: the seconds field carries it whole.
    identity.changedSeconds = static_cast<int64_t>((uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                                                   information.ftLastWriteTime.dwLowDateTime);
    return identity;
}

#else

FileIdentity identityOf(const fs::path& path) {
    struct stat status {};
    // stat follows symbolic links, so a link and its target give the same identity.
    if (::stat(path.c_str(), &status) != 0)
        throw fileError(hostdriver::displayName(path), "cannot be looked at: " + std::generic_category().message(errno));
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.file = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    // The change time, not the modification time: a writer can set the latter back.
    identity.changedSeconds = status.st_ctim.tv_sec;
    identity.changedNanoseconds = status.st_ctim.tv_nsec;
    return identity;
}

#endif

void checkUnchanged(const fs::path& path, const FileIdentity& before) {
    FileIdentity now;
    try {
        now = identityOf(path);
    } catch (const ToolError&) {
        now = FileIdentity{};  // gone or unreadable now: changed all the same
    }
    if (now != before) throw fileError(hostdriver::displayName(path), "the file changed while it was read");
}

void checkNotTheInput(const fs::path& input, const fs::path& output) {
    std::error_code error;
    // An output that does not exist yet is the ordinary case and has nothing to lose; the
    // error_code overloads answer false on a failed look instead of throwing.
    if (!fs::exists(output, error) || !fs::exists(input, error)) return;  // told by the later checks
    const FileIdentity in = identityOf(input);
    const FileIdentity out = identityOf(output);
    // Paths are not compared, since a hard link gives one file two names: its device and number
    // match, and the output is refused.
    if (in.device != out.device || in.file != out.file) return;
    throw fileError(hostdriver::displayName(output), "is the same file as the input " + hostdriver::displayName(input) +
                                                         ": writing it would replace the input; name another output");
}

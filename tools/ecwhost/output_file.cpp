#include "tools/ecwhost/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/hostdriver/host_text.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Ours: links followed from the destination before it is taken as a loop.
constexpr int kMaxLinksFollowed = 40;
// Ours: tries at a free temporary name; a clash is already rare.
constexpr int kNameAttempts = 16;
// The longest name a folder takes where the system cannot tell: NAME_MAX of the common
// file systems, and Windows' 255 UTF-16 units, which no UTF-8 name of 255 bytes passes.
constexpr size_t kCommonNameLimit = 255;

#ifndef _WIN32
std::string folderOf(const fs::path& target) {
    return target.parent_path().empty() ? std::string(".") : target.parent_path().string();
}
#endif

const fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

std::string reasonOf(int error) { return std::generic_category().message(error); }

#ifndef _WIN32
// The rule the kernel follows links by (protected symlinks): in a folder that is sticky
// and writable by all, a link is followed only when the caller or the folder's owner
// owns it. The host replaces a link's target itself, so it applies the rule itself:
// otherwise anyone could plant a link in /tmp that sends a privileged user's output
// into a folder of their choice.
void checkLinkMayBeFollowed(const fs::path& link, const std::string& name) {
    struct stat linkStatus {};
    struct stat folderStatus {};
    const fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
    if (::lstat(link.c_str(), &linkStatus) != 0 || ::stat(folder.c_str(), &folderStatus) != 0)
        throw fileError(name, "its link cannot be looked at: " + reasonOf(errno));
    const bool shared = (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
    if (!shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folderStatus.st_uid) return;
    throw fileError(name, "is a symbolic link in a shared folder (" + hostdriver::displayName(folder) +
                              ", sticky and writable by all) that neither you nor the folder's owner made; "
                              "it is not followed");
}
#else
void checkLinkMayBeFollowed(const fs::path&, const std::string&) {}
#endif

// The file a chain of symbolic links ends at; the path itself when it is no link.
fs::path linkTarget(const fs::path& destination, const std::string& name) {
    fs::path path = destination;
    for (int step = 0; step < kMaxLinksFollowed; ++step) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        checkLinkMayBeFollowed(path, name);
        fs::path next = fs::read_symlink(path, error);
        if (error) throw fileError(name, "its link cannot be read: " + error.message());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    throw fileError(name, reasonOf(ELOOP));
}

void checkFolder(const fs::path& target, const std::string& name) {
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code error;
    fs::file_status status = fs::status(folder, error);
    if (error) throw fileError(name, "its folder " + hostdriver::displayName(folder) + " cannot be used: " + error.message());
    if (!fs::is_directory(status))
        throw fileError(name, "its folder " + hostdriver::displayName(folder) + " cannot be used: " + reasonOf(ENOTDIR));
}

// The permissions to give the new file: those of the file it replaces. Throws for a
// destination that may not be replaced.
std::optional<fs::perms> checkReplaceable(const fs::path& target, const std::string& name) {
    std::error_code error;
    fs::file_status status = fs::status(target, error);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) throw fileError(name, "cannot be replaced: " + error.message());
    if (fs::is_directory(status)) throw fileError(name, "cannot be replaced: " + reasonOf(EISDIR));
    if (!fs::is_regular_file(status)) throw fileError(name, "is no regular file; it is not replaced");
    // Write bits, not access(): a privileged user may write anything, but a file
    // marked read-only is still the user's word that it stays.
    if ((status.permissions() & kAnyWrite) == fs::perms::none)
        throw fileError(name, "is read-only: " + reasonOf(EACCES));
#ifndef _WIN32
    if (::access(target.c_str(), W_OK) != 0) throw fileError(name, "cannot be replaced: " + reasonOf(errno));
#endif
    return status.permissions();
}

#ifdef _WIN32
void closeDescriptor(int fd) { _close(fd); }
std::FILE* streamOn(int fd) { return _fdopen(fd, "wb"); }
#else
void closeDescriptor(int fd) { ::close(fd); }
std::FILE* streamOn(int fd) { return fdopen(fd, "wb"); }
#endif

#ifdef _WIN32
size_t nameLimitOf(const fs::path&) { return kCommonNameLimit; }
#else
size_t nameLimitOf(const fs::path& target) {
    const long limit = ::pathconf(folderOf(target).c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : kCommonNameLimit;
}
#endif

// The first bytes of a UTF-8 name, at most count, never part of a character.
std::string leadingCharacters(const std::string& name, size_t count) {
    if (name.size() <= count) return name;
    while (count > 0 && (static_cast<unsigned char>(name[count]) & 0xC0) == 0x80) --count;
    return name.substr(0, count);
}

// A hidden name beside the target: its own name with a random number after it, the own
// name cut where the whole would pass the folder's limit, so that any name the folder
// takes can be written.
fs::path candidateName(const fs::path& target) {
    static std::mt19937_64 numbers{std::random_device{}()};
    const std::string suffix = ".part-" + std::to_string(numbers() % 1000000000000ull);
    const size_t limit = nameLimitOf(target);
    const std::string own = "." + target.filename().u8string();
    const size_t room = limit > suffix.size() + 1 ? limit - suffix.size() : 1;
    return target.parent_path() / fs::u8path(leadingCharacters(own, room) + suffix);
}

#ifdef _WIN32
int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EACCES;
    }
}

// Marks the file to go when its last handle closes, or no longer; false when the
// system cannot.
bool setDeletedOnClose(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A new file for writing, never one that is there already; with unseen, marked to go
// when it closes, so that a crash leaves nothing (unseen is cleared where it cannot be).
std::FILE* createExclusive(const fs::path& path, int& error, bool& unseen) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = errnoOf(GetLastError());
        return nullptr;
    }
    unseen = unseen && setDeletedOnClose(file, true);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = errno;
        CloseHandle(file);
        DeleteFileW(path.c_str());
        return nullptr;
    }
    std::FILE* stream = streamOn(fd);
    if (stream == nullptr) {
        error = errno;
        closeDescriptor(fd);
        DeleteFileW(path.c_str());
    }
    return stream;
}
#else
// Opens a new file for writing, never one that is there already.
std::FILE* createExclusive(const fs::path& path, int& error, bool& unseen) {
    unseen = false;
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    error = errno;
    if (fd < 0) return nullptr;
    std::FILE* stream = streamOn(fd);
    if (stream == nullptr) {
        error = errno;
        closeDescriptor(fd);
        ::unlink(path.c_str());
    }
    return stream;
}
#endif

#ifdef __linux__
// A file of the folder that has no name, so that no exit leaves it; null where the
// file system makes none.
std::FILE* createNameless(const fs::path& target) {
    int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = streamOn(fd);
    if (stream == nullptr) closeDescriptor(fd);
    return stream;
}

// Gives a nameless file the name path; false with errno set when it cannot.
bool nameFile(int fd, const fs::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    // Without /proc, the call that needs the privilege to open files by their handle.
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}
#endif

}  // namespace

bool writtenDirectly(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!error && (fs::is_character_file(status) || fs::is_fifo(status))) return true;
#ifndef _WIN32
    // /dev/stdout where standard output is a file: the shell's file, written as the stream.
    struct stat named {};
    struct stat out {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
#else
    return false;
#endif
}

OutputFile::OutputFile(const fs::path& destination, Writer writer) : name_(hostdriver::displayName(destination)) {
    if (writer == Writer::self && writtenDirectly(destination)) {
        openDirectly(destination);
        return;
    }
    target_ = linkTarget(destination, name_);
    checkFolder(target_, name_);
    keptPermissions_ = checkReplaceable(target_, name_);
    if (writer == Writer::byName) reserveName();
    else createUnseen();
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    forgetOnSecondInterrupt(InterruptLeftover::partialOutput);
    if (committed_ || pending_.empty()) return;
    std::error_code ignored;
    fs::remove(pending_, ignored);
}

// The device or pipe itself; a pipe waits here for its reader, as any writer of it does.
void OutputFile::openDirectly(const fs::path& destination) {
    errno = 0;
#ifdef _WIN32
    stream_ = _wfopen(destination.c_str(), L"wb");
#else
    stream_ = std::fopen(destination.c_str(), "wbe");
#endif
    if (stream_ == nullptr) throw fileError(name_, "cannot be written: " + reasonOf(errno != 0 ? errno : EIO));
    direct_ = true;
}

// A free name beside the target, found by making a file there, which goes again at
// once: the other writer makes the file, so that a crash before it does leaves nothing.
void OutputFile::reserveName() {
    bool unseen = false;
    for (int attempt = 0; attempt < kNameAttempts && pending_.empty(); ++attempt) {
        fs::path candidate = candidateName(target_);
        int error = 0;
        std::FILE* probe = createExclusive(candidate, error, unseen);
        if (probe != nullptr) {
            std::fclose(probe);
            std::error_code ignored;
            fs::remove(candidate, ignored);
            pending_ = candidate;
            removeOnSecondInterrupt(InterruptLeftover::partialOutput, pending_);
        } else if (error != EEXIST) {
            throw fileError(name_, "cannot be written in its folder: " + reasonOf(error));
        }
    }
    if (pending_.empty()) throw fileError(name_, "no free temporary name beside it");
}

// The file this program writes, without a name until commit() where the system allows.
void OutputFile::createUnseen() {
#ifdef __linux__
    stream_ = createNameless(target_);
    if (stream_ != nullptr) {
        unseen_ = true;
        return;
    }
#endif
    for (int attempt = 0; attempt < kNameAttempts && stream_ == nullptr; ++attempt) {
        fs::path candidate = candidateName(target_);
        int error = 0;
        bool unseen = true;
        stream_ = createExclusive(candidate, error, unseen);
        if (stream_ != nullptr) {
            pending_ = candidate;
            unseen_ = unseen;
            removeOnSecondInterrupt(InterruptLeftover::partialOutput, pending_);
        } else if (error != EEXIST) {
            throw fileError(name_, "cannot be written in its folder: " + reasonOf(error));
        }
    }
    if (stream_ == nullptr) throw fileError(name_, "no free temporary name beside it");
}

// The written file, about to be moved into place, is kept from here on: on Linux it
// gets its temporary name, on Windows it no longer goes when it closes.
void OutputFile::nameUnseen() {
    errno = 0;
    if (std::fflush(stream_) != 0) throw fileError(name_, "cannot be written: " + reasonOf(errno != 0 ? errno : EIO));
#ifdef _WIN32
    if (!setDeletedOnClose(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_))), false))
        throw fileError(name_, "cannot be kept: " + std::system_category().message(static_cast<int>(GetLastError())));
#else
    for (int attempt = 0; attempt < kNameAttempts && pending_.empty(); ++attempt) {
        fs::path candidate = candidateName(target_);
        if (nameFile(fileno(stream_), candidate)) {
            pending_ = candidate;
            removeOnSecondInterrupt(InterruptLeftover::partialOutput, pending_);
        } else if (errno != EEXIST) {
            throw fileError(name_, "cannot be written in its folder: " + reasonOf(errno));
        }
    }
    if (pending_.empty()) throw fileError(name_, "no free temporary name beside it");
#endif
    unseen_ = false;
}

void OutputFile::closeStream() {
    if (stream_ == nullptr) return;
    errno = 0;
    int closed = std::fclose(stream_);
    int error = errno;
    stream_ = nullptr;
    if (closed != 0) throw fileError(name_, "cannot be written: " + reasonOf(error != 0 ? error : EIO));
}

void OutputFile::commit() {
    if (direct_) {
        closeStream();
        committed_ = true;
        return;
    }
    if (unseen_) nameUnseen();
    closeStream();
    std::error_code error;
    if (keptPermissions_) fs::permissions(pending_, *keptPermissions_, error);
    if (error) throw fileError(name_, "its permissions cannot be kept: " + error.message());
    fs::rename(pending_, target_, error);
    if (error) throw fileError(name_, "cannot be put in place: " + error.message());
    forgetOnSecondInterrupt(InterruptLeftover::partialOutput);
    committed_ = true;
}

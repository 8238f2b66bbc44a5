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
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Ours: links followed from the destination before it is taken as a loop.
constexpr int kMaxLinksFollowed = 40;
// Ours: tries at a free temporary name; a clash is already rare.
constexpr int kNameAttempts = 16;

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

fs::path candidateName(const fs::path& target) {
    static std::mt19937_64 numbers{std::random_device{}()};
    fs::path name = "." + target.filename().u8string();
    name += ".part-" + std::to_string(numbers() % 1000000000000ull);
    return target.parent_path() / name;
}

// Opens a new file for writing, never one that is there already.
std::FILE* createExclusive(const fs::path& path, int& error) {
#ifdef _WIN32
    int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
    error = errno;
    if (fd < 0) return nullptr;
    std::FILE* stream = streamOn(fd);
    if (stream == nullptr) {
        error = errno;
        closeDescriptor(fd);
    }
    return stream;
}

}  // namespace

OutputFile::OutputFile(const fs::path& destination) : name_(hostdriver::displayName(destination)) {
    target_ = linkTarget(destination, name_);
    checkFolder(target_, name_);
    keptPermissions_ = checkReplaceable(target_, name_);
    for (int attempt = 0; attempt < kNameAttempts && stream_ == nullptr; ++attempt) {
        fs::path candidate = candidateName(target_);
        int error = 0;
        stream_ = createExclusive(candidate, error);
        if (stream_ != nullptr) {
            pending_ = candidate;
            removeOnSecondInterrupt(InterruptLeftover::partialOutput, pending_);
        }
        else if (error != EEXIST) throw fileError(name_, "cannot be written in its folder: " + reasonOf(error));
    }
    if (stream_ == nullptr) throw fileError(name_, "no free temporary name beside it");
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    forgetOnSecondInterrupt(InterruptLeftover::partialOutput);
    if (committed_) return;
    std::error_code ignored;
    fs::remove(pending_, ignored);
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
    closeStream();
    std::error_code error;
    if (keptPermissions_) fs::permissions(pending_, *keptPermissions_, error);
    if (error) throw fileError(name_, "its permissions cannot be kept: " + error.message());
    fs::rename(pending_, target_, error);
    if (error) throw fileError(name_, "cannot be put in place: " + error.message());
    forgetOnSecondInterrupt(InterruptLeftover::partialOutput);
    committed_ = true;
}

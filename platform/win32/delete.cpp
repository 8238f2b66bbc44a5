// Deleting a file by its wide name, and asking whether anything is at one.
#include <cerrno>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/errors.h"
#include "platform/win32/win32.h"

namespace win32 {
namespace {

// The name in the system code page, or nothing when a character has no exact form
// there: a name changed by a default character could match another file.
std::optional<std::string> exactNarrowName(LPCWSTR name) {
    int size = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string narrow(static_cast<size_t>(size), '\0');
    BOOL usedDefault = 0;
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, narrow.data(), size, nullptr, &usedDefault) !=
            size ||
        usedDefault)
        return std::nullopt;
    narrow.pop_back();
    return narrow;
}

bool parentExists(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;
    struct stat info {};
    return ::stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

DWORD unlinkError(int error, const std::string& path) {
    if (error == ENOENT) return parentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return errorFromErrno(error);
}

BOOL deleteFile(LPCWSTR fileName) {
    std::optional<std::string> path = exactNarrowName(fileName);
    if (!path) return fail(ERROR_INVALID_NAME, 0);
    if (path->empty()) return fail(ERROR_PATH_NOT_FOUND, 0);
    struct stat info {};
    // Windows deletes no folder here; a link to one is removed like a file.
    if (::lstat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fail(ERROR_ACCESS_DENIED, 0);
    if (::unlink(path->c_str()) != 0) return fail(unlinkError(errno, *path), 0);
    return 1;
}

DWORD attributesOf(LPCWSTR fileName) {
    std::optional<std::string> path = exactNarrowName(fileName);
    if (!path) return fail(ERROR_INVALID_NAME, DWORD{INVALID_FILE_ATTRIBUTES});
    struct stat info {};
    // A link counts as what is there, whether or not it leads anywhere.
    if (::lstat(path->c_str(), &info) != 0)
        return fail(unlinkError(errno, *path), DWORD{INVALID_FILE_ATTRIBUTES});
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

BOOL DeleteFileW(LPCWSTR fileName) {
    if (fileName == nullptr) return fail(ERROR_INVALID_PARAMETER, 0);
    try {
        return deleteFile(fileName);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY, 0);
    }
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (fileName == nullptr) return fail(ERROR_INVALID_PARAMETER, DWORD{INVALID_FILE_ATTRIBUTES});
    try {
        return attributesOf(fileName);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{INVALID_FILE_ATTRIBUTES});
    }
}

}  // extern "C"

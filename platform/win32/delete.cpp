// Deleting a file by its wide name, and asking whether anything is at one.
#include <cerrno>
#include <climits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/convert.h"
#include "platform/win32/errors.h"
#include "platform/win32/hooks.h"
#include "platform/win32/win32.h"

namespace win32 {
namespace {

// Room for the narrow form of a name; no longer one can be opened by the system.
constexpr int kNarrowCapacity = PATH_MAX;

// The name in the system code page into narrow, without touching the heap, so that a
// cleanup's deletion works when memory has run out. False with the error set when a
// character has no exact form there (a name changed by a default character could
// match another file) or the name is longer than any path.
bool exactNarrowName(LPCWSTR name, char (&narrow)[kNarrowCapacity]) {
    BOOL usedDefault = 0;
    if (toNarrow(0, name, -1, narrow, kNarrowCapacity, nullptr, &usedDefault) == 0)
        return fail(ERROR_FILENAME_EXCED_RANGE, false);
    if (usedDefault) return fail(ERROR_INVALID_NAME, false);
    return true;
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
    char path[kNarrowCapacity];
    if (!exactNarrowName(fileName, path)) return 0;
    if (path[0] == 0) return fail(ERROR_PATH_NOT_FOUND, 0);
    struct stat info {};
    // Windows deletes no folder here; a link to one is removed like a file.
    if (::lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) return fail(ERROR_ACCESS_DENIED, 0);
    if (::unlink(path) != 0) return fail(unlinkError(errno, path), 0);
    return 1;
}

DWORD attributesOf(LPCWSTR fileName) {
    char path[kNarrowCapacity];
    if (!exactNarrowName(fileName, path)) return INVALID_FILE_ATTRIBUTES;
    // Windows refuses to tell what is at a name in a folder one may not look into; as
    // root here nothing is refused, so a test names what to refuse.
    if (attributesDenied(path)) return fail(ERROR_ACCESS_DENIED, DWORD{INVALID_FILE_ATTRIBUTES});
    struct stat info {};
    // A link counts as what is there, whether or not it leads anywhere.
    if (::lstat(path, &info) != 0) return fail(unlinkError(errno, path), DWORD{INVALID_FILE_ATTRIBUTES});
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

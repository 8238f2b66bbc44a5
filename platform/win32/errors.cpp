#include "platform/win32/errors.h"

#include <cerrno>

namespace win32 {
namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD errorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        // EACCES, EPERM, EROFS, EISDIR, EBUSY and the rest: Windows reports them all so.
        return ERROR_ACCESS_DENIED;
    }
}

}  // namespace win32

extern "C" {

DWORD GetLastError(void) { return win32::lastError; }
void SetLastError(DWORD error) { win32::lastError = error; }

}  // extern "C"

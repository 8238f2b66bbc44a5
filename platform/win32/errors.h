// Error reporting of the stand-ins: the thread's last error, and the system's errno
// values in the Windows terms that callers test for.
#pragma once

#include "platform/win32/win32.h"

namespace win32 {

// Sets the last error and returns result, for one-line failure exits.
template <typename T>
T fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// The Windows error for an errno value of a file call. ENOENT and ENOTDIR mean different
// things to each call, so the callers decide those themselves.
DWORD errorFromErrno(int error);

}  // namespace win32

/*
 * Keeps a last error per thread, ERROR_SUCCESS until one is set.
 */
#include "platform/win32/win32.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

}  // extern "C"

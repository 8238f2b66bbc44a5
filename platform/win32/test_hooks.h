// What a test sets to make the Windows-call stand-ins behave as Windows does where
// Linux would not show it: a code page's refusals, a clock that stands still, a folder
// one may not look into. The filter never sees these. Each holds for the process until
// it is set again or win32ResetTestHooks is called.
#pragma once

#include <cstdint>
#include <initializer_list>

extern "C" {

// What WideCharToMultiByte refuses before it converts, as Windows on a UTF-8 code page:
// any flag but WC_ERR_INVALID_CHARS (ERROR_INVALID_FLAGS), a report of the default
// character asked for (ERROR_INVALID_PARAMETER).
enum Win32Utf8Refusal : uint32_t { WIN32_REFUSE_FLAGS, WIN32_REFUSE_DEFAULT_REPORT };

// The refusals in the order they are looked at, count of them (0: none, as Wine; at
// most 4). Until set: the flags alone.
void win32RefuseForUtf8(const Win32Utf8Refusal* order, uint32_t count);
// GetTempFileNameA with unique 0 counts from start on every call, as Windows counts
// from its clock within one tick. Until set, numbers count on from the last one handed
// out, as under Wine.
void win32FreezeTempNameClock(uint32_t start);
// GetFileAttributesW fails with ERROR_ACCESS_DENIED for every name ending in ending
// (UTF-8, shorter than 260 bytes), as for a name in a folder one may not look into;
// null or empty: none.
void win32DenyAttributesOfNamesEnding(const char* ending);
// Every hook back to how it is until set.
void win32ResetTestHooks(void);

}  // extern "C"

// The refusals in the order given, e.g. {WIN32_REFUSE_DEFAULT_REPORT, WIN32_REFUSE_FLAGS}.
inline void win32RefuseForUtf8(std::initializer_list<Win32Utf8Refusal> order) {
    win32RefuseForUtf8(order.begin(), static_cast<uint32_t>(order.size()));
}

// Resets the hooks when a test's scope ends, so that no case leaks its setting into the next.
struct Win32TestHooksReset {
    Win32TestHooksReset() = default;
    Win32TestHooksReset(const Win32TestHooksReset&) = delete;
    Win32TestHooksReset& operator=(const Win32TestHooksReset&) = delete;
    ~Win32TestHooksReset() { win32ResetTestHooks(); }
};

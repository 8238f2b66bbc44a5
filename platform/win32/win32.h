// The few Windows calls the filter makes, for builds that are not Windows.
// Behaviour follows the Windows documentation: return values, terminators and
// ERROR_INSUFFICIENT_BUFFER failures. The system code page here is UTF-8, and the
// conversions take the flags that Windows takes for UTF-8 and refuse the rest.
// None of them throws: a lack of memory inside is a failure with its error.
#pragma once

#include <cstdint>

typedef int BOOL;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef char16_t WCHAR;
typedef char CHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BOOL* LPBOOL;

enum : UINT { CP_ACP = 0 };
// The only conversion flag taken: MultiByteToWideChar fails on invalid input instead of
// putting U+FFFD in its place.
enum : DWORD { MB_ERR_INVALID_CHARS = 0x8 };
// WideCharToMultiByte: WC_ERR_INVALID_CHARS fails on an unpaired surrogate instead of
// putting the default character in its place. WC_NO_BEST_FIT_CHARS is defined for callers
// that also run on other code pages; on UTF-8 it fails with ERROR_INVALID_FLAGS, as on
// Windows.
enum : DWORD { WC_ERR_INVALID_CHARS = 0x80, WC_NO_BEST_FIT_CHARS = 0x400 };
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_NO_UNICODE_TRANSLATION = 1113,
    ERROR_FILE_EXISTS = 80,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_INVALID_NAME = 123,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_DIRECTORY = 267,
    ERROR_INVALID_FLAGS = 1004,
};
enum : DWORD { MAX_PATH = 260 };
enum : DWORD {
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

extern "C" {

// Refuses what Windows on a UTF-8 code page refuses (see convert.h): the flags alone
// unless a test asks for more.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow,
                        int narrowCapacity, LPCSTR defaultChar, LPBOOL usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR narrow, int narrowLength, LPWSTR wide,
                        int wideCapacity);
// The temporary folder from TMPDIR (else /tmp), with a separator at its end; fails with
// ERROR_NO_UNICODE_TRANSLATION when TMPDIR is no UTF-8.
DWORD GetTempPathW(DWORD capacity, LPWSTR buffer);
// With unique 0, numbers count on from the last one handed out, as under Wine, or from
// a test's frozen clock on every call, as Windows counts from its clock within one tick.
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
BOOL DeleteFileW(LPCWSTR fileName);
// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL for what is at the name (a link
// included, dangling or not); INVALID_FILE_ATTRIBUTES with the error when nothing is,
// or when a test denies names of its ending (ERROR_ACCESS_DENIED).
DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetLastError(void);
void SetLastError(DWORD error);

}  // extern "C"

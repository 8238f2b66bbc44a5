// The few Windows calls the filter makes, for builds that are not Windows.
// Behaviour follows the Windows documentation: return values, terminators and
// ERROR_INSUFFICIENT_BUFFER failures. The system code page here is UTF-8.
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
// UTF-8 has a form for every character, so there is no best fit to turn off.
enum : DWORD { WC_NO_BEST_FIT_CHARS = 0x400 };
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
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

extern "C" {

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow,
                        int narrowCapacity, LPCSTR defaultChar, LPBOOL usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR narrow, int narrowLength, LPWSTR wide,
                        int wideCapacity);
DWORD GetTempPathA(DWORD capacity, LPSTR buffer);
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
BOOL DeleteFileW(LPCWSTR fileName);
DWORD GetLastError(void);
void SetLastError(DWORD error);

}  // extern "C"

// The stand-ins' own wide-to-narrow conversion, and the refusals of a UTF-8 code page
// that WideCharToMultiByte makes before it converts.
#pragma once

#include "platform/win32/win32.h"

namespace win32 {

// What Windows refuses on a UTF-8 code page, in the order it looks. Wine refuses
// neither; this stand-in refuses the flags alone unless a test asks for others
// (test_hooks.h).
enum class Utf8Refusal { Flags, UsedDefaultReport };
struct Utf8Refusals {
    static constexpr int kMost = 4;
    Utf8Refusal order[kMost] = {};
    int count = 0;
};

// WideCharToMultiByte's conversion once the arguments have been accepted: the other
// stand-ins narrow names through this, whatever refusals the public call makes.
int toNarrow(DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow, int narrowCapacity,
             LPCSTR defaultChar, LPBOOL usedDefaultChar);

}  // namespace win32

// Conversions between UTF-16 and the system code page, which is UTF-8 here.
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/os/utf.h"
#include "platform/win32/convert.h"
#include "platform/win32/errors.h"
#include "platform/win32/hooks.h"
#include "platform/win32/win32.h"

namespace win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Output of a conversion: counts only while capacity is 0, as Windows does, otherwise
// writes whole characters until the next one does not fit.
template <typename Unit>
class Output {
public:
    Output(Unit* out, int capacity) : out_(out), capacity_(static_cast<uint64_t>(capacity)) {}

    bool put(const Unit* units, uint64_t count) {
        if (capacity_ != 0) {
            if (used_ + count > capacity_) return false;
            std::memcpy(out_ + used_, units, count * sizeof(Unit));
        }
        used_ += count;
        return true;
    }

    // The length to return, or 0 with the error set.
    int finish(bool complete) const {
        if (!complete) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
        if (used_ > INT_MAX) return fail(ERROR_INVALID_PARAMETER, 0);
        return static_cast<int>(used_);
    }

private:
    Unit* out_;
    uint64_t capacity_;
    uint64_t used_ = 0;
};

template <typename Unit>
uint64_t sourceLength(const Unit* text, int length) {
    if (length != -1) return static_cast<uint64_t>(length);
    uint64_t count = 0;
    while (text[count] != 0) ++count;
    return count + 1;  // the terminator is converted too
}

// The checks both directions share, before anything is read or written.
template <typename In, typename Out>
bool checkArguments(UINT codePage, const In* in, int inLength, const Out* out, int capacity) {
    return codePage == CP_ACP && in != nullptr && inLength != 0 && inLength >= -1 &&
           capacity >= 0 && (capacity == 0 || out != nullptr);
}

// The range the second byte of a sequence must lie in, given its lead byte; this is
// where overlong forms, surrogates and values past U+10FFFF are shut out.
void secondByteRange(uint8_t lead, uint8_t& low, uint8_t& high) {
    low = 0x80;
    high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
}

int sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Decodes one character at in (remaining bytes left). An ill-formed sequence yields
// U+FFFD, valid false, and consumes its longest well-formed start (at least one byte).
uint64_t utf8Decode(const uint8_t* in, uint64_t left, char32_t& code, bool& valid) {
    int length = sequenceLength(in[0]);
    valid = false;
    code = kReplacement;
    if (length == 0) return 1;
    if (length == 1) {
        code = in[0];
        valid = true;
        return 1;
    }
    uint8_t low = 0;
    uint8_t high = 0;
    secondByteRange(in[0], low, high);
    char32_t value = in[0] & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (static_cast<uint64_t>(i) >= left || in[i] < low || in[i] > high)
            return static_cast<uint64_t>(i);
        value = (value << 6) | (in[i] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    code = value;
    valid = true;
    return static_cast<uint64_t>(length);
}

}  // namespace

int toNarrow(DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow, int narrowCapacity,
             LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    const bool refuseUnpaired = (flags & WC_ERR_INVALID_CHARS) != 0;
    const char fallback = defaultChar != nullptr ? defaultChar[0] : '?';
    if (usedDefaultChar != nullptr) *usedDefaultChar = 0;
    const uint64_t length = sourceLength(wide, wideLength);
    Output<char> out(narrow, narrowCapacity);
    for (uint64_t i = 0; i < length;) {
        const os::Utf16Char next = os::readUtf16(wide + i, static_cast<size_t>(length - i));
        i += next.units;
        char bytes[4] = {fallback};
        int count = 1;
        if (next.valid) {
            count = os::encodeUtf8(next.code, bytes);
        } else if (refuseUnpaired) {
            return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
        } else if (usedDefaultChar != nullptr) {
            *usedDefaultChar = 1;
        }
        if (!out.put(bytes, static_cast<uint64_t>(count))) return out.finish(false);
    }
    return out.finish(true);
}

}  // namespace win32

using namespace win32;

extern "C" {

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR narrow,
                        int narrowCapacity, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    if (!checkArguments(codePage, wide, wideLength, narrow, narrowCapacity))
        return fail(ERROR_INVALID_PARAMETER, 0);
    // As Windows on a UTF-8 code page: no flag but WC_ERR_INVALID_CHARS, since UTF-8 has
    // every character and so no best fit to turn off; and, where asked to, no report of a
    // default character either, each refusal in the order asked.
    const Utf8Refusals refusals = utf8Refusals();
    for (int i = 0; i < refusals.count; ++i) {
        const Utf8Refusal refusal = refusals.order[i];
        if (refusal == Utf8Refusal::Flags && (flags & ~DWORD{WC_ERR_INVALID_CHARS}) != 0)
            return fail(ERROR_INVALID_FLAGS, 0);
        if (refusal == Utf8Refusal::UsedDefaultReport && usedDefaultChar != nullptr)
            return fail(ERROR_INVALID_PARAMETER, 0);
    }
    return toNarrow(flags, wide, wideLength, narrow, narrowCapacity, defaultChar, usedDefaultChar);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR narrow, int narrowLength, LPWSTR wide,
                        int wideCapacity) {
    if ((flags & ~DWORD{MB_ERR_INVALID_CHARS}) != 0 ||
        !checkArguments(codePage, narrow, narrowLength, wide, wideCapacity))
        return fail(ERROR_INVALID_PARAMETER, 0);
    const uint64_t length = sourceLength(narrow, narrowLength);
    const auto* in = reinterpret_cast<const uint8_t*>(narrow);
    Output<WCHAR> out(wide, wideCapacity);
    for (uint64_t i = 0; i < length;) {
        char32_t code = 0;
        bool valid = false;
        i += utf8Decode(in + i, length - i, code, valid);
        if (!valid && (flags & MB_ERR_INVALID_CHARS) != 0)
            return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
        WCHAR units[2] = {static_cast<WCHAR>(code), 0};
        uint64_t count = 1;
        if (code >= 0x10000) {
            units[0] = static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10));
            units[1] = static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF));
            count = 2;
        }
        if (!out.put(units, count)) return out.finish(false);
    }
    return out.finish(true);
}

}  // extern "C"

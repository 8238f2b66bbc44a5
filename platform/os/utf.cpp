/*
 * Turns UTF-16 into UTF-8 one character at a time: utf16ToUtf8 measures the text, then readUtf16
 * takes one or two units and encodeUtf8 gives the one to four bytes to append. An unpaired
 * surrogate becomes U+FFFD or, if the caller chose so, ends the conversion.
 */
#include "platform/os/utf.h"

namespace os {
namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Utf16Char readUtf16(const char16_t* text, size_t left) {
    const char32_t unit = text[0];
    // left is tested before text[1] is read. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (isHighSurrogate(unit) && left > 1 && isLowSurrogate(text[1]))
        return {0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[1]) - 0xDC00), 2, true};
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) return {kReplacementChar, 1, false};
    return {unit, 1, true};
}

int encodeUtf8(char32_t code, char bytes[4]) {
    auto byte = [](uint32_t value) { return static_cast<char>(value); };
    if (code < 0x80) {
        bytes[0] = byte(code);
        return 1;
    }
    if (code < 0x800) {
        bytes[0] = byte(0xC0 | (code >> 6));
        bytes[1] = byte(0x80 | (code & 0x3F));
        return 2;
    }
    // U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
    if (code < 0x10000) {
        bytes[0] = byte(0xE0 | (code >> 12));
        bytes[1] = byte(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = byte(0x80 | (code & 0x3F));
        return 3;
    }
    bytes[0] = byte(0xF0 | (code >> 18));
    bytes[1] = byte(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = byte(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = byte(0x80 | (code & 0x3F));
    return 4;
}

std::optional<std::string> utf16ToUtf8(const char16_t* text, Unpaired unpaired) {
    std::string out;
    if (text == nullptr) return out;
    size_t length = 0;
    while (text[length] != 0) ++length;
    for (size_t i = 0; i < length;) {
        const Utf16Char next = readUtf16(text + i, length - i);
        // Text converted so far is dropped, not returned in part.
        if (!next.valid && unpaired == Unpaired::fail) return std::nullopt;
        char bytes[4];
        out.append(bytes, static_cast<size_t>(encodeUtf8(next.code, bytes)));
        i += next.units;
    }
    return out;
}

}  // namespace os

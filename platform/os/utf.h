// UTF-16 to UTF-8, the one encoder that the stand-ins share: the kernel for its
// names and tags, the Windows-call stand-ins for the UTF-8 system code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace os {

// One character read from UTF-16 text: its code and how many units it took. An
// unpaired surrogate has valid false, takes one unit and reads as U+FFFD.
struct Utf16Char {
    char32_t code;
    size_t units;
    bool valid;
};

constexpr char32_t kReplacementChar = 0xFFFD;

// The character at text[0], with left units available (at least 1).
Utf16Char readUtf16(const char16_t* text, size_t left);

// Writes the UTF-8 form of code (at most U+10FFFF) to bytes; returns its length, 1 to 4.
int encodeUtf8(char32_t code, char bytes[4]);

// What an unpaired surrogate does to a whole conversion.
enum class Unpaired { replace, fail };

// The UTF-8 form of a terminated UTF-16 string (null reads as empty); nullopt when an
// unpaired surrogate meets Unpaired::fail.
std::optional<std::string> utf16ToUtf8(const char16_t* text, Unpaired unpaired);

}  // namespace os

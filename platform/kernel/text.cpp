#include "platform/kernel/text.h"

#include <cstdint>

namespace kernel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t code) {
    auto put = [&out](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | (code >> 6));
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | (code >> 12));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | (code >> 18));
        put(0x80 | ((code >> 12) & 0x3F));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::optional<std::string> utf16ToUtf8(const HostChar* text, bool lossy) {
    std::string out;
    if (text == nullptr) return out;
    for (const HostChar* p = text; *p != 0; ++p) {
        char32_t code = *p;
        if (isHighSurrogate(code) && isLowSurrogate(p[1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            ++p;
        } else if (isHighSurrogate(code) || isLowSurrogate(code)) {
            if (!lossy) return std::nullopt;
            code = kReplacement;
        }
        appendUtf8(out, code);
    }
    return out;
}

std::optional<std::filesystem::path> nativePath(const HostChar* name) {
    if (name == nullptr || *name == 0) return std::nullopt;
#ifdef _WIN32
    // Windows names are UTF-16 already; wchar_t is 16 bits there.
    std::wstring wide;
    for (const HostChar* p = name; *p != 0; ++p) wide.push_back(static_cast<wchar_t>(*p));
    return std::filesystem::path(wide);
#else
    auto utf8 = utf16ToUtf8(name, false);
    if (!utf8) return std::nullopt;
    return std::filesystem::path(*utf8);
#endif
}

}  // namespace kernel

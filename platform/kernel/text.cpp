/*
 * Converts the host's UTF-16 text, leniently for tags and strictly for file names.
 */
#include "platform/kernel/text.h"

#include "platform/os/utf.h"

namespace kernel {

std::string tagText(const HostChar* tag) { return *os::utf16ToUtf8(tag, os::Unpaired::replace); }

std::optional<std::filesystem::path> nativePath(const HostChar* name) {
    if (name == nullptr || *name == 0) return std::nullopt;
#ifdef _WIN32
    // Windows names are UTF-16 already; wchar_t is 16 bits there.
    std::wstring wide;
    for (const HostChar* p = name; *p != 0; ++p) wide.push_back(static_cast<wchar_t>(*p));
    return std::filesystem::path(wide);
#else
    // Replacing an unpaired surrogate could make two different host names the same path, so such a
    // name is refused instead.
    auto utf8 = os::utf16ToUtf8(name, os::Unpaired::fail);
    if (!utf8) return std::nullopt;
    return std::filesystem::path(*utf8);
#endif
}

}  // namespace kernel

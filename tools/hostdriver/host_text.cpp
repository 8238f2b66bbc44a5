/*
 * Converts names and messages between UTF-8, paths and the host's UTF-16.
 */
#include "tools/hostdriver/host_text.h"

namespace hostdriver {

namespace fs = std::filesystem;

std::u16string hostName(const fs::path& path) { return path.u16string(); }

std::string displayName(const fs::path& path) { return path.u8string(); }

std::string utf8FromHost(const HostChar* text, size_t maxUnits) {
    // The bound is tested before the unit is read, so a full field needs no terminator.
    size_t length = 0;
    while (length < maxUnits && text[length] != 0) ++length;
    return fs::path(std::u16string(text, length)).u8string();
}

fs::path pathFromArgument(const std::string& utf8) { return fs::u8path(utf8); }

}  // namespace hostdriver

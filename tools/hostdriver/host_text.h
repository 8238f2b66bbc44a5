// Text between a host program (UTF-8 arguments and messages, file-system paths) and
// the filter's UTF-16 host text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "host/records.h"

namespace hostdriver {

// The path as the host hands file names to the filter and the kernel.
std::u16string hostName(const std::filesystem::path& path);

// A path for messages.
std::string displayName(const std::filesystem::path& path);

// UTF-8 form of host text of at most maxUnits units, stopping at a terminator.
std::string utf8FromHost(const HostChar* text, size_t maxUnits);

// A path from a UTF-8 argument.
std::filesystem::path pathFromArgument(const std::string& utf8);

}  // namespace hostdriver

// Host text (UTF-16) turned into what this system uses for names and tags.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/records.h"

namespace kernel {

// UTF-8 form of a terminated UTF-16 string. An unpaired surrogate becomes U+FFFD when
// lossy is set and makes the conversion fail otherwise. Null reads as empty.
std::optional<std::string> utf16ToUtf8(const HostChar* text, bool lossy);

// The host's file name as a path of this system; nullopt for a null or empty name, or one
// that no file of this system can carry.
std::optional<std::filesystem::path> nativePath(const HostChar* name);

}  // namespace kernel

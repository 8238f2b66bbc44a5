// Host text (UTF-16) turned into what this system uses for names and tags.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/records.h"

namespace kernel {

// The UTF-8 form of a tag, an unpaired surrogate shown as U+FFFD. Null reads as empty.
std::string tagText(const HostChar* tag);

// The host's file name as a path of this system; nullopt for a null or empty name, or one
// that no file of this system can carry.
std::optional<std::filesystem::path> nativePath(const HostChar* name);

}  // namespace kernel

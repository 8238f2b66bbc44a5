// --size: what the user asked for, and the size it makes of a file's full size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/hostdriver/host_objects.h"

struct SizeRequest {
    enum class Kind { file, fit, exact, width, height, percent };
    Kind kind = Kind::file;
    uint32_t width = 0;
    uint32_t height = 0;
    double percent = 0;
};

// "640x480" fits inside, "640x480!" forces, "640" or "x480" fixes one side, "50%"
// scales. Empty when the text is none of these; why, in words, in reason.
std::optional<SizeRequest> parseSizeRequest(const std::string& text, std::string& reason);

// The size to ask the filter for, from the file's full size. Sides are at least 1;
// the filter itself keeps each side within the file's.
hostdriver::ImageSize resolveSize(const SizeRequest& request, hostdriver::ImageSize full);

// The help text of --size, the one place that says what it means.
extern const char* const kSizeHelp;

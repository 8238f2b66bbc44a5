// A window of an ECW file decoded by the codec's own view: only the tiles the window
// meets are read, at the coarsest level that still gives the output size. The filter
// is not involved: its loads give whole images and stripes of full rows only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tools/ecwhost/image_window.h"
#include "tools/hostdriver/host_objects.h"

// Takes the next line's 3 × width blue-green-red bytes; false stops the decode (the
// taker failed and tells its own story).
using WindowLineTaker = std::function<bool(const uint8_t* line)>;

// Decodes window (inside the file: checkWindowInside) of file at size, handing each
// output line to take from the top down. Stops early, without throwing, when take
// refuses a line (an encoder that failed or was interrupted). Throws a filter failure
// naming the file and the codec's reason when the codec fails.
void decodeWindow(const std::filesystem::path& file, const ImageWindow& window, hostdriver::ImageSize size,
                  const WindowLineTaker& take);

// --window: a rectangle of the file's pixels to load, as X,Y,W,H (the left column, the
// top row, the width and the height), the order of the usual crop tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/ecwhost/size_request.h"
#include "tools/hostdriver/host_objects.h"

struct ImageWindow {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// "X,Y,W,H" with X and Y from 0 and W and H from 1; empty when the text is not that,
// and why, in words, in reason.
std::optional<ImageWindow> parseImageWindow(const std::string& text, std::string& reason);

// "X,Y,W,H", as the user wrote it.
std::string windowText(const ImageWindow& window);

// Throws a usage error naming the file (name), its size and the window when the window
// reaches past the image.
void checkWindowInside(const std::string& name, const ImageWindow& window, hostdriver::ImageSize full);

// The output's size: the window's, or --size made from it; like the filter, never
// larger than the window on either side.
hostdriver::ImageSize windowOutputSize(const SizeRequest& request, const ImageWindow& window);

// The help text of --window, the one place that says what it means.
extern const char* const kWindowHelp;

/*
 * Turns a window's text into four numbers, checks them against the image and works out the
 * output's size. parseImageWindow sees the text alone, so a window it accepts can still reach
 * outside the image; checkWindowInside finds that once the file's full size is known.
 * windowOutputSize looks at the window's sides, not at its position.
 */
#include "tools/ecwhost/image_window.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "tools/ecwhost/errors.h"

// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope is otherwise local to its file.
const char* const kWindowHelp =
    "load only the rectangle X,Y,W,H of the file's pixels: left column and top row from 0, width and height from 1; "
    "with --size the window is scaled. The window is decoded by the codec's own view, not by the filter, whose "
    "loads give whole images and stripes only.";

namespace {

// The comma-separated fields of text, empty ones included.
std::vector<std::string> fieldsOf(const std::string& text) {
    // One field more than there are commas: "1,,3" gives "1", "" and "3", and an empty text gives
    // one empty field.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

bool parseField(const std::string& text, uint32_t least, uint32_t& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole field must be digits: "12x" stops before the end, and "-1", "+1" or " 1" does not
    // start as an unsigned number. 4294967296 is out of range for 32 bits. value may have been
    // written even when this is false.
    return !text.empty() && error == std::errc() && stop == end && value >= least;
}

}  // namespace

std::optional<ImageWindow> parseImageWindow(const std::string& text, std::string& reason) {
    // Set on success too, so reason means something only when the result is empty.
    reason = "wants X,Y,W,H: whole numbers, X and Y from 0, W and H from 1, not '" + text + "'";
    std::vector<std::string> fields = fieldsOf(text);
    ImageWindow window;
    // The count is tested first, which keeps the indexing below within the vector.
    if (fields.size() != 4 || !parseField(fields[0], 0, window.x) || !parseField(fields[1], 0, window.y) ||
        !parseField(fields[2], 1, window.width) || !parseField(fields[3], 1, window.height))
        return std::nullopt;
    return window;
}

std::string windowText(const ImageWindow& window) {
    return std::to_string(window.x) + "," + std::to_string(window.y) + "," + std::to_string(window.width) + "," +
           std::to_string(window.height);
}

void checkWindowInside(const std::string& name, const ImageWindow& window, hostdriver::ImageSize full) {
    // 64-bit ends: a window near 2^32 must not wrap round into the image.
    const uint64_t right = uint64_t{window.x} + window.width;
    const uint64_t bottom = uint64_t{window.y} + window.height;
    // Touching the edge is allowed: in an image 100 wide, X 90 with W 10 ends at 100 and passes,
    // while X 91 ends at 101 and is refused.
    if (right <= full.width && bottom <= full.height) return;
    throw UsageError(name + ": the window " + windowText(window) + " reaches past the image, which is " +
                         std::to_string(full.width) + " x " + std::to_string(full.height) +
                         ": X + W may be at most " + std::to_string(full.width) + " and Y + H at most " +
                         std::to_string(full.height),
                     "load");
}

hostdriver::ImageSize windowOutputSize(const SizeRequest& request, const ImageWindow& window) {
    const hostdriver::ImageSize area{window.width, window.height};
    if (request.kind == SizeRequest::Kind::file) return area;
    hostdriver::ImageSize size = resolveSize(request, area);
    // Each side is capped by itself, so the proportions can change: 300 x 50 asked of a 200 x 100
    // window gives 200 x 50.
    return {std::min(size.width, area.width), std::min(size.height, area.height)};
}

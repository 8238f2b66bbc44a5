/*
 * Adapts the imagefiles format tables to paths and to text listing the formats.
 */
#include "tools/ecwhost/image_formats.h"

std::optional<ImageFormat> formatFromExtension(const std::filesystem::path& path) {
    return imagefiles::formatFromExtension(path.extension().u8string());
}

std::string builtInFormats() { return imagefiles::formatList(); }

std::string outputExtensions() { return imagefiles::extensionList(); }

std::string formatValues() {
    std::string usual, others;
    const std::vector<imagefiles::FormatInfo>& formats = imagefiles::builtInFormats();
    for (size_t k = 0; k < formats.size(); ++k) {
        if (k > 0) usual += k + 1 == formats.size() ? " or " : ", ";
        // Each format's first extension, without its dot, goes in the main list and the rest in
        // brackets: {.png}, {.jpg, .jpeg}, {.ppm} give "png, jpg or ppm (or jpeg)".
        usual += formats[k].extensions.front().substr(1);
        for (size_t e = 1; e < formats[k].extensions.size(); ++e)
            others += (others.empty() ? "" : ", ") + formats[k].extensions[e].substr(1);
    }
    return others.empty() ? usual : usual + " (or " + others + ")";
}

#include "tools/ecwhost/image_formats.h"

std::optional<ImageFormat> formatFromExtension(const std::filesystem::path& path) {
    return imagefiles::formatFromExtension(path.extension().u8string());
}

std::string builtInFormats() { return imagefiles::formatList(); }

std::string outputExtensions() { return imagefiles::extensionList(); }

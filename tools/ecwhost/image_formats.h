// The image formats as the command line names them: by an output name's extension,
// and the lists that help and messages give.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/imagefiles/image_files.h"

using ImageFormat = imagefiles::Format;

// By the name's extension (.png, .jpg, .tif, .ppm...), case-insensitive.
std::optional<ImageFormat> formatFromExtension(const std::filesystem::path& path);
// "PNM, PNG, JPEG, TIFF", the formats this build reads and writes.
std::string builtInFormats();
// ".ppm, .png, .jpg or .tif", an output name's choices in this build.
std::string outputExtensions();
// "ppm, png, jpg or tif (or pnm, jpeg, jpe, tiff)", what --format takes in this build.
std::string formatValues();

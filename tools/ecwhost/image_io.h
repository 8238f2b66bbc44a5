// Image files of the host: PNG and JPEG where the libraries are built in, binary
// PPM/PGM always. Pixels travel as blue-green-red rows straight to and from bitmap rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/ecwhost/host_objects.h"

namespace fs = std::filesystem;

enum class ImageFormat { png, jpeg, ppm };

const char* formatName(ImageFormat format);
// False for PNG and JPEG in a build without their libraries.
bool formatBuiltIn(ImageFormat format);
// By the name's extension (.png, .jpg/.jpeg, .ppm/.pnm), case-insensitive.
std::optional<ImageFormat> formatFromExtension(const fs::path& path);
// "PNG, JPEG, PPM", the formats this build reads and writes.
std::string builtInFormats();

// Where to put, or where to take, the 3 × width blue-green-red bytes of image line y,
// counted from the top.
using RowTarget = std::function<uint8_t*(uint32_t y)>;
using RowSource = std::function<const uint8_t*(uint32_t y)>;

// An image file opened for reading: its size is known, then readRows stores every line.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual ImageSize size() const = 0;
    virtual void readRows(const RowTarget& rows) = 0;
    // A problem that did not stop the reading (damaged data that the decoder filled in).
    virtual std::string warning() const { return {}; }
};

// Opens an image file, its format told by its first bytes. Throws for a file that
// cannot be read, a format not built in, or a size outside the host's limits.
std::unique_ptr<ImageReader> openImage(const fs::path& path);

// Writes an image of size whose lines come from rows.
void writeImage(const fs::path& path, ImageFormat format, ImageSize size, const RowSource& rows);

// The host's image files, over the image layer (tools/imagefiles): readers and writers
// by path or on an open stream, their failures as the host's errors naming the file.
// Pixels travel as blue-green-red rows straight to and from bitmap rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/ecwhost/host_objects.h"
#include "tools/ecwhost/image_file.h"
#include "tools/imagefiles/image_files.h"

namespace fs = std::filesystem;

using ImageFormat = imagefiles::Format;
using imagefiles::RowProgress;
using imagefiles::RowSource;
using imagefiles::RowTarget;

// formatName(format), and formatBuiltIn(format): false for a format whose library this
// build lacks.
using imagefiles::formatBuiltIn;
using imagefiles::formatName;
// By the name's extension (.png, .jpg, .tif, .ppm...), case-insensitive.
std::optional<ImageFormat> formatFromExtension(const fs::path& path);
// "PNM, PNG, JPEG, TIFF", the formats this build reads and writes.
std::string builtInFormats();
// ".ppm, .png, .jpg or .tif", an output name's choices in this build.
std::string outputExtensions();

// An image file opened for reading: its size is known, then readRows stores every line.
class ImageReader {
public:
    ImageReader(FilePtr owned, std::unique_ptr<imagefiles::ImageReader> reader, std::string name);

    ImageSize size() const;
    void readRows(const RowTarget& rows, const RowProgress& progress = {});
    // A problem that did not stop the reading (damaged data that the decoder filled in).
    std::string warning() const;
    // What was done to the image on the way in ("its alpha channel was blended over
    // white"), empty for nothing; complete after readRows.
    std::string notice() const;

private:
    FilePtr owned_;
    std::unique_ptr<imagefiles::ImageReader> reader_;
    std::string name_;
};

// Opens an image file, its format told by its first bytes. Throws for a file that
// cannot be read, a format not built in, or a size outside the host's limits.
std::unique_ptr<ImageReader> openImage(const fs::path& path);
// The same on an open stream (standard input), named in messages by name; the stream
// stays open.
std::unique_ptr<ImageReader> openImage(std::FILE* stream, const std::string& name);

// Writes an image of size whose lines come from rows.
void writeImage(const fs::path& path, ImageFormat format, ImageSize size, const RowSource& rows,
                const RowProgress& progress = {});
// The same on an open stream (standard output), named in messages by name.
void writeImage(std::FILE* stream, const std::string& name, ImageFormat format, ImageSize size,
                const RowSource& rows, const RowProgress& progress = {});

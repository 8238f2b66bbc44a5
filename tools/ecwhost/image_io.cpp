/*
 * Puts the image layer behind the host's own types and errors. Opening and writing by path first
 * get a file, then go through the same code as an already open stream, so both kinds fail alike:
 * an ImageError from the layer leaves as an ioError that starts with the file's name. A reader is
 * opened, asked its size and then read, with its notes taken from the layer's reader at each call.
 */
#include "tools/ecwhost/image_io.h"

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"

namespace {

[[noreturn]] void throwImageError(const std::string& name, const imagefiles::ImageError& error) {
    throw ioError(name + ": " + error.what());
}

// The host's limits, checked on the size in a file's header before any pixel is read.
void checkHostLimits(imagefiles::Size size) {
    // rowStride is called only for its throw; the stride is dropped. The ToolError becomes an
    // ImageError so that it reaches the catch in openOn, which adds the file's name. Left as it
    // was, it would pass that catch and name no file.
    try {
        rowStride({size.width, size.height});
    } catch (const ToolError& error) {
        throw imagefiles::ImageError(error.what());
    }
}

}  // namespace

std::optional<ImageFormat> formatFromExtension(const fs::path& path) {
    return imagefiles::formatFromExtension(path.extension().u8string());
}

std::string builtInFormats() { return imagefiles::formatList(); }

std::string outputExtensions() { return imagefiles::extensionList(); }

// owned_ is null for a stream the caller keeps. It is declared before reader_ and so destroyed
// after it: the layer's reader is gone before its file is released. Keep that order of the fields.
ImageReader::ImageReader(FilePtr owned, std::unique_ptr<imagefiles::ImageReader> reader, std::string name)
    : owned_(std::move(owned)), reader_(std::move(reader)), name_(std::move(name)) {}

ImageSize ImageReader::size() const {
    imagefiles::Size size = reader_->size();
    return {size.width, size.height};
}

void ImageReader::readRows(const RowTarget& rows, const RowProgress& progress) {
    try {
        reader_->readRows(rows, progress);
    } catch (const imagefiles::ImageError& error) {
        throwImageError(name_, error);
    }
}

std::string ImageReader::warning() const { return reader_->notes().warning; }

std::string ImageReader::notice() const {
    return reader_->notes().alphaCompositedOverWhite ? "its alpha channel was blended over white" : "";
}

namespace {

std::unique_ptr<ImageReader> openOn(std::FILE* stream, FilePtr owned, const std::string& name) {
    try {
        std::unique_ptr<imagefiles::ImageReader> reader = imagefiles::openImage(stream, checkHostLimits);
        return std::make_unique<ImageReader>(std::move(owned), std::move(reader), name);
    } catch (const imagefiles::ImageError& error) {
        throwImageError(name, error);
    }
}

}  // namespace

std::unique_ptr<ImageReader> openImage(std::FILE* stream, const std::string& name) {
    return openOn(stream, nullptr, name);
}

std::unique_ptr<ImageReader> openImage(const fs::path& path) {
    FilePtr file = openForReading(path);
    // Taken before the move: arguments are evaluated in no fixed order, so file.get() within the
    // call could find the pointer already emptied.
    std::FILE* stream = file.get();
    return openOn(stream, std::move(file), displayName(path));
}

void writeImage(std::FILE* stream, const std::string& name, ImageFormat format, ImageSize size,
                const RowSource& rows, const RowProgress& progress) {
    try {
        imagefiles::writeImage(stream, format, {size.width, size.height}, rows, progress);
    } catch (const imagefiles::ImageError& error) {
        throwImageError(name, error);
    }
}

void writeImage(const fs::path& path, ImageFormat format, ImageSize size, const RowSource& rows,
                const RowProgress& progress) {
    // Asked before the file is opened, so that a refused format leaves whatever is at path
    // untouched.
    if (!formatBuiltIn(format))
        throw ioError(std::string(formatName(format)) + " output is not built into this program");
    FilePtr file = openForWriting(path);
    writeImage(file.get(), displayName(path), format, size, rows, progress);
    // Reached only when every row was written; after a throw the FilePtr's destructor releases the
    // file instead.
    finishWriting(std::move(file), path);
}

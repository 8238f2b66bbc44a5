/*
 * Wraps an image layer reader for a save's input and turns its failures into errors that name the
 * file. Two sizes are in play: storedSize matches the lines readRows delivers, size is what a
 * viewer should see once the orientation is applied. Turning the lines is left to the caller, and
 * the notes gathered on the way become a warning and a list of notices.
 */
#include "tools/ecwhost/input_image.h"

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace {

// The host's limits, checked on the size in a file's header before any pixel is read.
void checkHostLimits(imagefiles::Size size) {
    // Only strideOf's refusal matters here. It is rethrown as the layer's error type so that
    // openOn's single catch handles bad files and oversized ones alike.
    try {
        hostdriver::strideOf({size.width, size.height});
    } catch (const hostdriver::DriverError& error) {
        throw imagefiles::ImageError(error.what());
    }
}

std::unique_ptr<InputImage> openOn(std::FILE* stream, FilePtr owned, const std::string& name) {
    try {
        std::unique_ptr<imagefiles::ImageReader> reader = imagefiles::openImage(stream, checkHostLimits);
        return std::make_unique<InputImage>(std::move(owned), std::move(reader), name);
    } catch (const imagefiles::ImageError& error) {
        throw fileError(name, error.what());
    }
}

}  // namespace

// Fields are destroyed in reverse order, so reader_ goes before the file it reads from; owned_ is
// null when the stream belongs to the caller.
InputImage::InputImage(FilePtr owned, std::unique_ptr<imagefiles::ImageReader> reader, std::string name)
    : owned_(std::move(owned)), reader_(std::move(reader)), name_(std::move(name)) {}

hostdriver::ImageSize InputImage::size() const {
    // For example, 600 by 400 stored with EXIF code 6, a quarter turn, gives 400 by 600 here,
    // while storedSize stays 600 by 400.
    imagefiles::Size size = imagefiles::orientedSize(reader_->size(), orientation());
    return {size.width, size.height};
}

hostdriver::ImageSize InputImage::storedSize() const {
    imagefiles::Size size = reader_->size();
    return {size.width, size.height};
}

void InputImage::readRows(const imagefiles::RowTarget& rows, const imagefiles::RowProgress& progress) {
    try {
        reader_->readRows(rows, progress);
    } catch (const imagefiles::ImageError& error) {
        throw fileError(name_, error.what());
    }
}

std::string InputImage::warning() const { return reader_->notes().warning; }

// Built afresh from the notes at each call, in a fixed order: pages, orientation, alpha. A file of
// 3 pages with orientation 1 and no blending gives one line, "it holds 3 pages (images); only page
// 1 was read".
std::vector<std::string> InputImage::notices() const {
    const imagefiles::ReadNotes notes = reader_->notes();
    std::vector<std::string> told;
    if (notes.pages > 1)
        told.push_back("it holds " + std::to_string(notes.pages) + " pages (images); only page 1 was read");
    if (orientation() != 1)
        told.push_back("it was " + imagefiles::orientationText(orientation()) + ", as its orientation tag (" +
                       std::to_string(orientation()) + ") asks");
    if (notes.alphaCompositedOverWhite) told.push_back("its alpha channel was blended over white");
    return told;
}

std::unique_ptr<InputImage> openInputImage(std::FILE* stream, const std::string& name) {
    return openOn(stream, nullptr, name);
}

std::unique_ptr<InputImage> openInputImage(const fs::path& path) {
    FilePtr file = openForReading(path);
    // The raw pointer has to be fetched in a statement of its own, as the next one empties file.
    std::FILE* stream = file.get();
    return openOn(stream, std::move(file), hostdriver::displayName(path));
}

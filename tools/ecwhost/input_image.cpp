/*
 * Opens an image through the image layer, from a path or a stream the caller holds, and wraps the
 * reader so that its failures carry the file's name. Both openInputImage forms meet in openOn,
 * which has the header's size checked by checkHostLimits while opening; readRows translates later
 * failures in the same way. Sizes and notices are worked out from the reader at each call.
 */
#include "tools/ecwhost/input_image.h"

#include <new>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace {

// The host's limits, checked on the size in a file's header before any pixel is read.
void checkHostLimits(imagefiles::Size size) {
    try {
        // Called for its exception alone; the stride is not used. The failure is rethrown as an
        // ImageError so that openOn catches it with the image layer's own and adds the name.
        hostdriver::strideOf({size.width, size.height});
    } catch (const hostdriver::DriverError& error) {
        throw imagefiles::ImageError(error.what());
    }
}

// Memory that could not be had where no buffer of the image layer named it.
ToolError outOfMemory(const std::string& name) {
    // Returned rather than thrown, so that the throw stands in the handlers themselves.
    return fileError(name, "cannot be read: this system could not give the memory its decoding asked for");
}

std::unique_ptr<InputImage> openOn(std::FILE* stream, FilePtr owned, const std::string& name,
                                   const imagefiles::ReadLimits& limits) {
    try {
        std::unique_ptr<imagefiles::ImageReader> reader = imagefiles::openImage(stream, checkHostLimits, limits);
        // The reader works on stream, so an owned file moves into the same object. If opening
        // throws before that, owned closes the file on the way out.
        return std::make_unique<InputImage>(std::move(owned), std::move(reader), name);
    } catch (const imagefiles::ImageLimitError& error) {
        // Handlers are tried in order; this one stands first so that the advice about the memory
        // option is not lost to the general one below.
        throw fileError(name, std::string(error.what()) + " (save --jpeg-memory MIB allows more)");
    } catch (const imagefiles::ImageError& error) {
        throw fileError(name, error.what());
    } catch (const std::bad_alloc&) {
        throw outOfMemory(name);
    }
}

}  // namespace

// owned_ is declared before reader_, so the reader is destroyed first, while its stream is still
// open.
InputImage::InputImage(FilePtr owned, std::unique_ptr<imagefiles::ImageReader> reader, std::string name)
    : owned_(std::move(owned)), reader_(std::move(reader)), name_(std::move(name)) {}

hostdriver::ImageSize InputImage::size() const {
    // For a quarter turn the sides change places: 4000 x 3000 stored with orientation 6 is shown
    // as 3000 x 4000.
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
    } catch (const std::bad_alloc&) {
        throw outOfMemory(name_);
    }
}

std::string InputImage::warning() const { return reader_->notes().warning; }

std::vector<std::string> InputImage::notices() const {
    const imagefiles::ReadNotes notes = reader_->notes();
    std::vector<std::string> told;
    // The conditions are independent, so one image can give up to three lines, in this order.
    if (notes.pages > 1)
        told.push_back("it holds " + std::to_string(notes.pages) + " pages (images); only page 1 was read");
    if (orientation() != 1)
        told.push_back("it was " + imagefiles::orientationText(orientation()) + ", as its orientation tag (" +
                       std::to_string(orientation()) + ") asks");
    if (notes.alphaCompositedOverWhite) told.push_back("its alpha channel was blended over white");
    return told;
}

std::unique_ptr<InputImage> openInputImage(std::FILE* stream, const std::string& name,
                                           const imagefiles::ReadLimits& limits) {
    // With a null owner nothing here closes the stream; the caller must keep it open while the
    // InputImage is in use.
    return openOn(stream, nullptr, name, limits);
}

std::unique_ptr<InputImage> openInputImage(const fs::path& path, const imagefiles::ReadLimits& limits) {
    FilePtr file = openForReading(path);
    // Taken before the move: arguments are evaluated in no fixed order, so file.get() inside the
    // call could find the pointer already emptied.
    std::FILE* stream = file.get();
    return openOn(stream, std::move(file), hostdriver::displayName(path), limits);
}

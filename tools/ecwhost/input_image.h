// An image file this program reads (a save's input), over the image layer
// (tools/imagefiles), its failures as this program's errors naming the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/ecwhost/stdio_files.h"
#include "tools/hostdriver/host_objects.h"
#include "tools/imagefiles/image_files.h"

class InputImage {
public:
    InputImage(FilePtr owned, std::unique_ptr<imagefiles::ImageReader> reader, std::string name);

    // The size shown, the file's orientation applied.
    hostdriver::ImageSize size() const;
    // The size of the lines readRows gives: as the file stores them.
    hostdriver::ImageSize storedSize() const;
    // How the stored lines are turned for display (TIFF's and EXIF's codes, 1 as stored).
    uint16_t orientation() const { return reader_->orientation(); }
    // Whether readRows visits every line once, from the top down, and they need no
    // turning: the lines can be streamed.
    bool linesInOrder() const { return reader_->linesInOrder() && orientation() == 1; }
    // Gives the stored lines, of storedSize().
    void readRows(const imagefiles::RowTarget& rows, const imagefiles::RowProgress& progress = {});
    // A problem that did not stop the reading (damaged data that the decoder filled in).
    std::string warning() const;
    // What was done to the image on the way in ("its alpha channel was blended over
    // white", "page 1 of 3 was read"), a line each, empty for nothing; complete after
    // readRows.
    std::vector<std::string> notices() const;
    // The name messages give the file.
    const std::string& name() const { return name_; }

private:
    FilePtr owned_;
    std::unique_ptr<imagefiles::ImageReader> reader_;
    std::string name_;
};

// Opens an image file, its format told by its first bytes. Throws for a file that
// cannot be read, a format not built in, a size outside the host's limits, or an
// image that would need more memory than limits allow.
std::unique_ptr<InputImage> openInputImage(const std::filesystem::path& path,
                                           const imagefiles::ReadLimits& limits = {});
// The same on an open stream (standard input), named in messages by name; the stream
// stays open.
std::unique_ptr<InputImage> openInputImage(std::FILE* stream, const std::string& name,
                                           const imagefiles::ReadLimits& limits = {});

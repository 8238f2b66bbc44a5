#include "tools/ecwhost/image_io.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/image_codecs.h"

namespace {

constexpr ImageFormat kAllFormats[] = {ImageFormat::png, ImageFormat::jpeg, ImageFormat::ppm};

// The format told by a file's first bytes, if it is one of ours.
std::optional<ImageFormat> formatFromSignature(const uint8_t* bytes, size_t count) {
    if (count >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return ImageFormat::png;
    if (count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::jpeg;
    if (count >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) return ImageFormat::ppm;
    return std::nullopt;
}

ImageFormat sniffFormat(std::FILE* file, const fs::path& path) {
    uint8_t bytes[4] = {};
    size_t count = std::fread(bytes, 1, sizeof bytes, file);
    if (std::fseek(file, 0, SEEK_SET) != 0) throwImageError(path, "cannot be read");
    std::optional<ImageFormat> format = formatFromSignature(bytes, count);
    if (!format) throwImageError(path, "is not a PNG, JPEG or PPM image");
    if (!formatBuiltIn(*format))
        throwImageError(path, std::string("is a ") + formatName(*format) +
                                  " image, which this build cannot read; it reads " + builtInFormats());
    return *format;
}

}  // namespace

const char* formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::png:
        return "PNG";
    case ImageFormat::jpeg:
        return "JPEG";
    case ImageFormat::ppm:
        return "PPM";
    }
    return "?";
}

bool formatBuiltIn(ImageFormat format) {
    switch (format) {
    case ImageFormat::png:
        return ECWHOST_HAVE_PNG != 0;
    case ImageFormat::jpeg:
        return ECWHOST_HAVE_JPEG != 0;
    case ImageFormat::ppm:
        return true;
    }
    return false;
}

std::optional<ImageFormat> formatFromExtension(const fs::path& path) {
    std::string extension = path.extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return ImageFormat::png;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::jpeg;
    if (extension == ".ppm" || extension == ".pnm") return ImageFormat::ppm;
    return std::nullopt;
}

std::string builtInFormats() {
    std::string list;
    for (ImageFormat format : kAllFormats) {
        if (!formatBuiltIn(format)) continue;
        if (!list.empty()) list += ", ";
        list += formatName(format);
    }
    return list;
}

std::unique_ptr<ImageReader> openImage(const fs::path& path) {
    FilePtr file = openForReading(path);
    switch (sniffFormat(file.get(), path)) {
#if ECWHOST_HAVE_PNG
    case ImageFormat::png:
        return openPng(std::move(file), path);
#endif
#if ECWHOST_HAVE_JPEG
    case ImageFormat::jpeg:
        return openJpeg(std::move(file), path);
#endif
    default:  // formats not built in were refused by sniffFormat
        return openPnm(std::move(file), path);
    }
}

void writeImage(const fs::path& path, ImageFormat format, ImageSize size, const RowSource& rows) {
    if (!formatBuiltIn(format))
        throw ioError(std::string(formatName(format)) + " output is not built into this program");
    FilePtr file = openForWriting(path);
    switch (format) {
#if ECWHOST_HAVE_PNG
    case ImageFormat::png:
        return writePng(std::move(file), path, size, rows);
#endif
#if ECWHOST_HAVE_JPEG
    case ImageFormat::jpeg:
        return writeJpeg(std::move(file), path, size, rows);
#endif
    default:  // formats not built in were refused above
        return writePpm(std::move(file), path, size, rows);
    }
}

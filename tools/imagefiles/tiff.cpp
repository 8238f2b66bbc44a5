// TIFF through libtiff. The common layouts (8- or 16-bit grey, RGB, CMYK and palette,
// 32- or 64-bit floating-point grey and RGB, with or without an alpha sample, in strips or
// tiles) are read line by line here; the rest go through libtiff's RGBA interface a
// strip or a row of tiles at a time. Lines come as the file stores them: the
// orientation tag is handed on for the caller to apply, and only the first page is
// read. Written files are RGB in strips, compressed as asked, BigTIFF when a classic
// TIFF could not hold them.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/imagefiles/codecs.h"
#include "tools/imagefiles/pixels.h"
#include "tools/imagefiles/tiff_stream.h"

namespace imagefiles::detail {

namespace {

constexpr const char* kDamaged = "is a damaged TIFF image: ";
// Ours: the most the RGBA interface's pixels may take at once.
constexpr uint64_t kRgbaBandBytes = uint64_t{64} << 20;
// Ours: how large a tile may be however small its image. Writers use one tile size
// for every image, so a tile may well be larger than a small image; past this and
// past the image's own bytes it is a header that only claims memory.
constexpr uint64_t kTileBytesBeyondImage = uint64_t{16} << 20;

struct Layout {
    Size size;
    uint16_t samples = 1;
    uint16_t bits = 1;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    uint32_t rowsPerStrip = 0;
    uint16_t colours = 0;  // colour samples before any extra ones
    bool alpha = false;    // the first extra sample is alpha
    bool associated = false;
};

uint16_t colourSamples(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
        return 1;
    case PHOTOMETRIC_RGB:
        return 3;
    default:
        return 0;
    }
}

Layout readLayout(TIFF* tiff) {
    Layout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.size.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.size.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
    if (layout.orientation < ORIENTATION_TOPLEFT || layout.orientation > ORIENTATION_LEFTBOT)
        layout.orientation = ORIENTATION_TOPLEFT;  // no such orientation: taken as stored
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR) {
        // libjpeg turns the YCbCr of JPEG-compressed TIFF into RGB itself.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout.photometric = PHOTOMETRIC_RGB;
    }
    layout.tiled = TIFFIsTiled(tiff) != 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileLength);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
    layout.colours = colourSamples(layout.photometric);
    uint16_t inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    if (layout.photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK) layout.colours = 4;
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0) {
        layout.alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA;
        layout.associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return layout;
}

// A tile is decoded whole into one buffer, by us or by libtiff's RGBA interface, so
// its declared size is bounded by the image it belongs to before anything is read.
// Strips need no such check: libtiff counts a strip's rows within the image.
void checkTiles(TIFF* tiff, const Layout& layout) {
    if (!layout.tiled) return;
    const uint64_t tileBytes = TIFFTileSize64(tiff);
    const uint64_t lineBytes = TIFFScanlineSize64(tiff);
    const uint64_t height = layout.size.height;
    const uint64_t imageBytes = lineBytes != 0 && height > UINT64_MAX / lineBytes ? UINT64_MAX : lineBytes * height;
    if (tileBytes != 0 && tileBytes <= std::max(imageBytes, kTileBytesBeyondImage)) return;
    fail(std::string(kDamaged) + "it declares tiles of " + std::to_string(layout.tileWidth) + " x " +
         std::to_string(layout.tileLength) + " pixels (" + byteText(tileBytes) + " each) for an image of " +
         std::to_string(layout.size.width) + " x " + std::to_string(layout.size.height));
}

// Read here line by line, rather than through the RGBA interface.
bool floatingPoint(const Layout& layout) { return layout.sampleFormat == SAMPLEFORMAT_IEEEFP; }

bool readDirectly(const Layout& layout) {
    if (layout.planar != PLANARCONFIG_CONTIG || layout.colours == 0) return false;
    if (floatingPoint(layout)) {
        if (layout.bits != 32 && layout.bits != 64) return false;
        if (layout.photometric == PHOTOMETRIC_PALETTE) return false;
    } else {
        if (layout.sampleFormat != SAMPLEFORMAT_UINT) return false;
        if (layout.bits != 8 && !(layout.bits == 16 && layout.photometric != PHOTOMETRIC_PALETTE)) return false;
    }
    if (layout.samples < layout.colours + (layout.alpha ? 1 : 0)) return false;
    return !layout.tiled || (layout.tileWidth > 0 && layout.tileLength > 0);
}

// One decoded line of a directly read layout into blue-green-red bytes.
class LineConverter {
public:
    LineConverter(TIFF* tiff, const Layout& layout)
        : layout_(layout), maxValue_(layout.bits == 8 ? 255 : 65535) {
        if (layout.photometric == PHOTOMETRIC_PALETTE) loadPalette(tiff);
    }

    // Colours and alpha are blended at the file's depth, then brought to 8 bits.
    void convert(const uint8_t* line, uint8_t* bgr) const {
        const bool palette = layout_.photometric == PHOTOMETRIC_PALETTE;
        const uint32_t max = palette ? 255 : maxValue_;
        for (uint32_t x = 0; x < layout_.size.width; ++x, bgr += 3) {
            size_t first = size_t{x} * layout_.samples;
            uint32_t colour[3];
            pixel(line, first, colour);
            if (layout_.alpha) {
                uint32_t alpha = sample(line, first + layout_.colours);
                if (palette) alpha = toEightBits(alpha, maxValue_);
                for (uint32_t& c : colour) c = overWhiteAt(c, alpha, max, layout_.associated);
            }
            bgr[0] = toEightBits(colour[2], max);
            bgr[1] = toEightBits(colour[1], max);
            bgr[2] = toEightBits(colour[0], max);
        }
    }

private:
    // Floating-point samples run from 0 to 1, taken to 0 to 65535 (outside clamped, NaN
    // as 0), so that they blend and reduce as 16-bit ones do.
    static uint32_t fromUnit(double value) {
        if (!(value > 0.0)) return 0;
        if (value >= 1.0) return 65535;
        return static_cast<uint32_t>(value * 65535.0 + 0.5);
    }

    // One sample at the file's depth (0 to maxValue_).
    uint32_t sample(const uint8_t* line, size_t index) const {
        switch (layout_.bits) {
        case 8:
            return line[index];
        case 16: {
            uint16_t wide;
            std::memcpy(&wide, line + 2 * index, 2);
            return wide;
        }
        case 32: {
            float value;
            std::memcpy(&value, line + 4 * index, 4);
            return fromUnit(value);
        }
        default: {
            double value;
            std::memcpy(&value, line + 8 * index, 8);
            return fromUnit(value);
        }
        }
    }

    // Red, green, blue of one pixel, at the file's depth (a palette's at 8 bits).
    void pixel(const uint8_t* line, size_t first, uint32_t* rgb) const {
        switch (layout_.photometric) {
        case PHOTOMETRIC_RGB:
            for (size_t k = 0; k < 3; ++k) rgb[k] = sample(line, first + k);
            return;
        case PHOTOMETRIC_PALETTE:
            for (size_t k = 0; k < 3; ++k) rgb[k] = palette_[size_t{line[first]} * 3 + k];
            return;
        case PHOTOMETRIC_MINISWHITE:
            rgb[0] = rgb[1] = rgb[2] = maxValue_ - sample(line, first);
            return;
        case PHOTOMETRIC_SEPARATED:
            inkPixel(line, first, rgb);
            return;
        default:
            rgb[0] = rgb[1] = rgb[2] = sample(line, first);
        }
    }

    // CMYK, 0 no ink, as libtiff turns 8-bit CMYK into RGB: each ink brought to 8 bits,
    // then red = (255 - K)(255 - C) / 255 rounded down. Deeper files carry the result as
    // v * 257, which their reduction to 8 bits gives back as v.
    void inkPixel(const uint8_t* line, size_t first, uint32_t* rgb) const {
        uint32_t ink[4];
        for (size_t k = 0; k < 4; ++k) ink[k] = toEightBits(sample(line, first + k), maxValue_);
        const uint32_t white = 255 - ink[3];
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t value = white * (255 - ink[k]) / 255;
            rgb[k] = maxValue_ == 255 ? value : value * 257;
        }
    }

    // The colour map as 8-bit red-green-blue; old writers stored 8-bit values in it.
    void loadPalette(TIFF* tiff) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) fail("is a palette TIFF image without a palette");
        bool eightBit = true;
        for (size_t k = 0; k < 256; ++k) eightBit = eightBit && red[k] < 256 && green[k] < 256 && blue[k] < 256;
        palette_.resize(256 * 3);
        const uint16_t* maps[3] = {red, green, blue};
        for (size_t k = 0; k < 256; ++k)
            for (size_t c = 0; c < 3; ++c)
                palette_[k * 3 + c] = static_cast<uint8_t>(eightBit ? maps[c][k] : maps[c][k] >> 8);
    }

    Layout layout_;
    uint32_t maxValue_;  // of the samples as sample() gives them
    std::vector<uint8_t> palette_;
};

class TiffReader : public ImageReader {
public:
    TiffReader(std::unique_ptr<TiffStream> stream, TiffPtr tiff, Layout layout)
        : stream_(std::move(stream)), tiff_(std::move(tiff)), layout_(layout) {}

    Format format() const override { return Format::tiff; }
    Size size() const override { return layout_.size; }
    bool linesInOrder() const override { return true; }
    uint16_t orientation() const override { return layout_.orientation; }
    ReadNotes notes() const override { return {alphaComposited_, {}, pages_}; }
    void setPages(uint32_t pages) { pages_ = pages; }

    void readRows(const RowTarget& rows, const RowProgress& progress) override {
        LineCounter counter(progress, layout_.size.height);
        if (!readDirectly(layout_))
            readThroughRgba(rows, counter);
        else if (layout_.tiled)
            readTiles(rows, counter);
        else
            readStrips(rows, counter);
    }

private:
    [[noreturn]] void failRead() const { fail(stream_->failure(kDamaged)); }

    void readStrips(const RowTarget& rows, LineCounter& counter) {
        LineConverter converter(tiff_.get(), layout_);
        alphaComposited_ = layout_.alpha;
        std::vector<uint8_t> line;
        allocate(line, TIFFScanlineSize64(tiff_.get()), "a line");
        for (uint32_t y = 0; y < layout_.size.height; ++y) {
            if (TIFFReadScanline(tiff_.get(), line.data(), y, 0) < 0) failRead();
            converter.convert(line.data(), rows(y));
            counter.lineDone();
        }
    }

    // A row of tiles at a time, put together as whole lines.
    void readTiles(const RowTarget& rows, LineCounter& counter) {
        LineConverter converter(tiff_.get(), layout_);
        alphaComposited_ = layout_.alpha;
        size_t pixelBytes = size_t{layout_.samples} * (layout_.bits / 8);
        size_t lineBytes = pixelBytes * layout_.size.width;
        size_t tileLineBytes = pixelBytes * layout_.tileWidth;
        std::vector<uint8_t> tile;
        allocate(tile, TIFFTileSize64(tiff_.get()), "a tile");
        if (tile.size() < tileLineBytes * layout_.tileLength) failRead();
        // Only the tiles' lines that lie in the image are kept.
        std::vector<uint8_t> band;
        allocate(band, uint64_t{lineBytes} * std::min(layout_.tileLength, layout_.size.height), "a row of tiles");
        for (uint32_t top = 0; top < layout_.size.height; top += layout_.tileLength) {
            uint32_t bandLines = std::min(layout_.tileLength, layout_.size.height - top);
            for (uint32_t left = 0; left < layout_.size.width; left += layout_.tileWidth) {
                if (TIFFReadTile(tiff_.get(), tile.data(), left, top, 0, 0) < 0) failRead();
                size_t width = pixelBytes * std::min(layout_.tileWidth, layout_.size.width - left);
                for (uint32_t k = 0; k < bandLines; ++k)
                    std::memcpy(&band[k * lineBytes + pixelBytes * left], &tile[k * tileLineBytes], width);
            }
            for (uint32_t k = 0; k < bandLines; ++k) {
                converter.convert(&band[k * lineBytes], rows(top + k));
                counter.lineDone();
            }
        }
    }

    // Any other layout libtiff can turn into RGBA, a strip or a row of tiles at a time.
    void readThroughRgba(const RowTarget& rows, LineCounter& counter) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tiff_.get(), message))
            fail(std::string("is a TIFF image this program cannot convert: ") + message);
        TIFFRGBAImage image{};
        if (!TIFFRGBAImageBegin(&image, tiff_.get(), 0, message)) fail(std::string(kDamaged) + message);
        std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&image, TIFFRGBAImageEnd);
        // Asked for as stored, so that libtiff turns nothing over: the caller applies it.
        image.req_orientation = layout_.orientation;
        bool alpha = image.alpha != 0;
        alphaComposited_ = alpha;
        uint32_t band = bandLines();
        std::vector<uint32_t> pixels;
        allocate(pixels, uint64_t{band} * layout_.size.width, "a band of RGBA pixels");
        for (uint32_t top = 0; top < layout_.size.height; top += band) {
            uint32_t lines = std::min(band, layout_.size.height - top);
            image.row_offset = static_cast<int>(top);
            image.col_offset = 0;
            if (!TIFFRGBAImageGet(&image, pixels.data(), layout_.size.width, lines)) failRead();
            for (uint32_t k = 0; k < lines; ++k) {
                convertRgbaLine(&pixels[size_t{k} * layout_.size.width], rows(top + k), alpha);
                counter.lineDone();
            }
        }
    }

    // A strip or a row of tiles, as the file is laid out, within the RGBA budget.
    uint32_t bandLines() const {
        uint32_t natural = layout_.tiled ? layout_.tileLength : layout_.rowsPerStrip;
        uint64_t budget = kRgbaBandBytes / (uint64_t{4} * layout_.size.width);
        uint64_t lines = std::min<uint64_t>({natural == 0 ? 1 : natural, std::max<uint64_t>(budget, 1),
                                             layout_.size.height});
        return static_cast<uint32_t>(lines);
    }

    // libtiff's RGBA pixels carry associated alpha.
    void convertRgbaLine(const uint32_t* pixels, uint8_t* bgr, bool alpha) const {
        for (uint32_t x = 0; x < layout_.size.width; ++x, bgr += 3) {
            uint32_t p = pixels[x];
            uint32_t a = TIFFGetA(p);
            uint32_t rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
            for (int c = 0; c < 3; ++c)
                bgr[2 - c] = alpha ? overWhite(rgb[c], a, true) : static_cast<uint8_t>(rgb[c]);
        }
    }

    std::unique_ptr<TiffStream> stream_;
    TiffPtr tiff_;
    Layout layout_;
    bool alphaComposited_ = false;
    uint32_t pages_ = 1;
};

// The rest of a stream that cannot seek, with the bytes already peeked.
std::vector<uint8_t> readAll(ByteSource& source) {
    std::vector<uint8_t> bytes;
    constexpr size_t kChunk = 1 << 20;
    for (;;) {
        size_t had = bytes.size();
        bytes.resize(had + kChunk);
        size_t got = source.read(bytes.data() + had, kChunk);
        bytes.resize(had + got);
        if (got < kChunk) break;
    }
    if (std::ferror(source.stream())) fail(source.shortReadReason());
    return bytes;
}

uint16_t tiffCode(TiffCompression compression) {
    switch (compression) {
    case TiffCompression::lzw: return COMPRESSION_LZW;
    case TiffCompression::deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::zstd: return COMPRESSION_ZSTD;
    default: return COMPRESSION_NONE;
    }
}

void writeTiffTo(std::FILE* file, long long base, Size size, const RowSource& rows, LineCounter& counter,
                 TiffCompression compression) {
    const char* failed = "cannot be written as TIFF: ";
    TiffStream stream(file, base);
    // Compressed data can come out larger than the pixels: LZW by up to a half.
    bool big = tiffNeedsBigTiff(size) ||
               (compression != TiffCompression::none && tiffNeedsBigTiff({size.width, size.height + size.height / 2 + 1}));
    TiffPtr tiff(stream.open(big ? "w8" : "w"));
    if (!tiff) fail(stream.failure(failed));
    TIFF* out = tiff.get();
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, size.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, size.height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(out, TIFFTAG_COMPRESSION, tiffCode(compression));
    if (compression != TiffCompression::none) TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    std::vector<uint8_t> line(size_t{size.width} * 3);
    for (uint32_t y = 0; y < size.height; ++y) {
        detail::bgrToRgb(rows(y), line.data(), size.width);
        if (TIFFWriteScanline(out, line.data(), y, 0) < 0) fail(stream.failure(failed));
        counter.lineDone();
    }
    if (!TIFFWriteDirectory(out)) fail(stream.failure(failed));
    tiff.reset();
    if (stream.streamFailed()) fail(stream.failure(failed));
}

// TIFF needs seeking: for a pipe it is put together in the caller's spool first.
void copyThroughSpool(ByteSink& sink, Size size, const RowSource& rows, LineCounter& counter,
                      TiffCompression compression, std::FILE* spool) {
    if (spool == nullptr) fail("cannot be written as TIFF: it cannot seek, and no temporary file was given for the TIFF data");
    writeTiffTo(spool, 0, size, rows, counter, compression);
    if (!seekStream(spool, 0, SEEK_SET)) fail(systemReason("cannot be written: its temporary file cannot be read back", errno));
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), spool)) > 0;)
        if (!sink.write(chunk.data(), got)) fail(sink.failure());
    if (std::ferror(spool)) fail(systemReason("cannot be written: its temporary file cannot be read back", errno));
}

}  // namespace

std::unique_ptr<ImageReader> openTiff(ByteSource source, const SizeCheck& check) {
    std::unique_ptr<TiffStream> stream;
    if (source.rewindForSeeking())
        stream = std::make_unique<TiffStream>(source.stream(), source.start());
    else
        stream = std::make_unique<TiffStream>(readAll(source));
    TiffPtr tiff(stream->open("rm"));
    if (!tiff) fail(stream->failure(kDamaged));
    Layout layout = readLayout(tiff.get());
    checkSize(check, layout.size);
    checkTiles(tiff.get(), layout);
    // Counted before any line is read, while libtiff is still at the first page.
    uint32_t pages = TIFFNumberOfDirectories(tiff.get());
    auto reader = std::make_unique<TiffReader>(std::move(stream), std::move(tiff), layout);
    reader->setPages(std::max<uint32_t>(pages, 1));
    return reader;
}

bool tiffWrites(TiffCompression compression) { return TIFFIsCODECConfigured(tiffCode(compression)) != 0; }

void writeTiff(ByteSink& sink, Size size, const RowSource& rows, const RowProgress& progress,
               TiffCompression compression, std::FILE* spool) {
    if (!tiffWrites(compression))
        fail(std::string("cannot be written as TIFF: this build's libtiff has no ") + tiffCompressionName(compression) +
             " compression");
    LineCounter counter(progress, size.height);
    if (isSeekable(sink.stream()))
        writeTiffTo(sink.stream(), tellStream(sink.stream()), size, rows, counter, compression);
    else
        copyThroughSpool(sink, size, rows, counter, compression, spool);
}

}  // namespace imagefiles::detail

/*
 * Drives the compressor and the reader through their C calls for the tests, and edits container
 * files held in memory. A save pulls its lines from an Image through a callback; a whole read
 * first asks the file for its size and bands, then goes through the same window read as any other
 * view. The byte helpers find tiles through the index, whose entry size depends on the format byte
 * at offset 3, so that byte must be right before a tile is looked up.
 */
#include "tests/ncs/support.h"

#include "platform/ncs/ncs_ext.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "photo.h"
#include "platform/ncs/container/container.h"

namespace ncstest {
namespace {

// Frees the client on each way out of compress, including the early return when allocation failed
// and the pointer is null.
struct Client {
    NCSEcwCompressClient* client = NCSEcwCompressAllocClient();
    ~Client() {
        if (client) NCSEcwCompressFreeClient(client);
    }
};

// Called back during NCSEcwCompress, so the Image behind clientData must outlive that call.
// Samples go out one plane per band, unlike the interleaved pixels of Image.
NCSBoolean supplyLine(NCSEcwCompressClient* client, uint32_t line, float** bands) {
    const auto* image = static_cast<const Image*>(client->clientData);
    for (uint32_t b = 0; b < image->bands; ++b)
        for (uint32_t x = 0; x < image->width; ++x) bands[b][x] = image->at(x, line, b);
    return NCS_TRUE;
}

// unique_ptr skips its deleter for a null pointer, so an open that leaves no view closes nothing.
struct ViewCloser {
    void operator()(NCSFileView* view) const { NCScbmCloseFileViewEx(view, NCS_TRUE); }
};

}  // namespace

// A photo that cannot be loaded is recorded as a test failure and gives an empty Image, so callers
// carry on without an exception.
Image loadJpegCrop(const std::string& path, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height) {
    photo::Image bgr;
    try {
        bgr = photo::loadJpegCrop(path, left, top, width, height);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
    Image out(width, height, 3);
    for (size_t i = 0; i < bgr.bgr.size(); i += 3) {
        out.pixels[i] = bgr.bgr[i + 2];
        out.pixels[i + 1] = bgr.bgr[i + 1];
        out.pixels[i + 2] = bgr.bgr[i];
    }
    return out;
}

const Image& tiledPhoto() {
    // Decoded once, on first use, and shared by later callers; a failed load is kept too, as the
    // empty image.
    static const Image image =
        loadJpegCrop("/usr/share/backgrounds/mate/nature/Blinds.jpg", 400, 70, 1100, 1060);
    return image;
}

const Image& photo() {
    static const Image image = crop(tiledPhoto(), 150, 300, 800, 600);
    return image;
}

CoderChoice::CoderChoice(bool highThroughput) {
    NCSEcwSetBlockCoder(highThroughput && kHaveHighThroughput ? NCS_CODER_HIGH_THROUGHPUT
                                                              : NCS_CODER_CLASSIC);
}

// Sets classic rather than the coder in force before, so an inner CoderChoice does not restore an
// outer one.
CoderChoice::~CoderChoice() { NCSEcwSetBlockCoder(NCS_CODER_CLASSIC); }

NCSError compress(const Image& image, const std::string& path, float ratio) {
    Client c;
    if (!c.client) return -1;
    c.client->inputBands = image.bands;
    c.client->width = image.width;
    c.client->height = image.height;
    c.client->compressionFormat = image.bands == 1 ? NCS_FORMAT_GREYSCALE : NCS_FORMAT_RGB;
    c.client->targetCompressionRatio = ratio;
    std::snprintf(c.client->outputFileName, NCS_MAX_PATH, "%s", path.c_str());
    c.client->readCallback = supplyLine;
    // The cast only fits the field's type: supplyLine reads the image and does not write to it.
    c.client->clientData = const_cast<Image*>(&image);
    NCSError status = NCSEcwCompressOpen(c.client, NCS_FALSE);
    if (status == NCS_SUCCESS) status = NCSEcwCompress(c.client);
    // Close runs even after a failed open or compress; its own error is returned only when nothing
    // failed earlier.
    NCSError closed = NCSEcwCompressClose(c.client);
    return status != NCS_SUCCESS ? status : closed;
}

NCSError readView(const std::string& path, const View& v, Image& out) {
    NCSFileView* raw = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &raw, nullptr);
    std::unique_ptr<NCSFileView, ViewCloser> view(raw);
    if (status != NCS_SUCCESS) return status;
    std::vector<uint32_t> bands = v.bands;
    status = NCScbmSetFileView(view.get(), static_cast<uint32_t>(bands.size()), bands.data(),
                               v.left, v.top, v.right, v.bottom, v.outWidth, v.outHeight);
    if (status != NCS_SUCCESS) return status;
    out = Image(v.outWidth, v.outHeight, 3);
    std::vector<uint8_t> line(size_t{v.outWidth} * 3 + 1);
    for (uint32_t y = 0; y < v.outHeight; ++y) {
        if ((status = NCScbmReadViewLineBGR(view.get(), line.data())) != NCS_SUCCESS) return status;
        // The line holds blue, green, red per pixel: for x = 2, band 0 comes from byte 8 and band
        // 2 from byte 6.
        for (uint32_t x = 0; x < v.outWidth; ++x)
            for (uint32_t b = 0; b < 3; ++b) out.at(x, y, b) = line[3 * x + 2 - b];
    }
    return NCS_SUCCESS;
}

NCSError readWhole(const std::string& path, Image& out) {
    NCSFileView* raw = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &raw, nullptr);
    std::unique_ptr<NCSFileView, ViewCloser> view(raw);
    if (status != NCS_SUCCESS) return status;
    NCSFileViewFileInfo* info = nullptr;
    if ((status = NCScbmGetViewFileInfo(view.get(), &info)) != NCS_SUCCESS) return status;
    // Window edges are inclusive: a width of 1100 gives a right edge of 1099.
    View v{{}, 0, 0, info->width - 1, info->height - 1, info->width, info->height};
    for (uint32_t b = 0; b < info->bandCount; ++b) v.bands.push_back(b);
    // What is needed from info is already in v, so this view can close before readView opens its
    // own.
    view.reset();
    return readView(path, v, out);
}

namespace {

// Lowest byte first: 34 12 reads as 0x1234. A position past the end throws, through at().
uint64_t getLe(const std::vector<uint8_t>& b, size_t at, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(at + size_t(i));
    return v;
}

void putLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

uint64_t tileCount(const std::vector<uint8_t>& file) {
    return file.size() >= kIndexAt ? getLe(file, 24, 8) : 0;
}

}  // namespace

// Format 2 entries are an 8-byte offset and an 8-byte length; the others add a 4-byte checksum,
// making 20.
size_t indexEntrySize(const std::vector<uint8_t>& file) {
    return file.size() > 3 && file[3] == 2 ? 16 : 20;
}

uint64_t tileOffset(const std::vector<uint8_t>& file, uint64_t tile) {
    return getLe(file, kIndexAt + indexEntrySize(file) * tile, 8);
}

uint64_t tileLength(const std::vector<uint8_t>& file, uint64_t tile) {
    return getLe(file, kIndexAt + indexEntrySize(file) * tile + 8, 8);
}

// Makes checksums match tile bytes that a test has changed; a file without checksums is left as it
// is.
void resealTiles(std::vector<uint8_t>& file) {
    if (indexEntrySize(file) != 20) return;
    const uint64_t count = tileCount(file);
    for (uint64_t t = 0; t < count && kIndexAt + 20 * (t + 1) <= file.size(); ++t) {
        const uint64_t at = tileOffset(file, t), length = tileLength(file, t);
        // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and
        // length can overflow. Such an entry keeps its old checksum.
        if (at > file.size() || length > file.size() - at) continue;
        putLe(file, kIndexAt + 20 * t + 16, ncs::tileChecksum(file.data() + at, size_t(length)), 4);
    }
}

// Expects a file with 20-byte entries and a complete index. With 3 tiles the index shrinks from 60
// to 48 bytes, so each tile offset drops by 12.
std::vector<uint8_t> withoutChecksums(const std::vector<uint8_t>& file) {
    const uint64_t count = tileCount(file);
    std::vector<uint8_t> out(file.begin(), file.begin() + long(kIndexAt));
    out[3] = 2;
    out.resize(kIndexAt + 16 * count);
    for (uint64_t t = 0; t < count; ++t) {
        putLe(out, kIndexAt + 16 * t, tileOffset(file, t) - 4 * count, 8);
        putLe(out, kIndexAt + 16 * t + 8, tileLength(file, t), 8);
    }
    out.insert(out.end(), file.begin() + long(kIndexAt + 20 * count), file.end());
    // The header's 8 bytes at 32 take the total size, known only once the tile data is appended.
    putLe(out, 32, out.size(), 8);
    return out;
}

// The compressor's own detail: both libraries export the call, and a plain call
// here reaches the reader's.
std::string compressorLastErrorText() {
    using Text = const char* (*)();
#ifdef _WIN32
    HMODULE module = GetModuleHandleA("NCSEcwCx.dll");
    FARPROC address = module ? GetProcAddress(module, "NCSGetLastErrorText") : nullptr;
    auto text = reinterpret_cast<Text>(reinterpret_cast<void (*)()>(address));
#else
#ifdef __SANITIZE_ADDRESS__
    // The loader keeps a block for a handle to a library the program was linked with,
    // where LeakSanitizer cannot see it.
    __lsan::ScopedDisabler loaderBlock;
#endif
    // RTLD_NOLOAD finds the library only if it is already loaded. The dlclose below gives back
    // just this extra reference, so the function stays callable.
    void* module = dlopen("libNCSEcwCx.so", RTLD_NOW | RTLD_NOLOAD);
    auto text = module ? reinterpret_cast<Text>(dlsym(module, "NCSGetLastErrorText")) : nullptr;
    if (module) dlclose(module);
#endif
    return text ? text() : "no NCSGetLastErrorText in the compressor";
}

}  // namespace ncstest

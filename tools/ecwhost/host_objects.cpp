#include "tools/ecwhost/host_objects.h"

#include <string>

#include "platform/kernel/host_side.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"

namespace {

std::string sizeText(ImageSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

}  // namespace

uint32_t rowStride(ImageSize size) {
    if (size.width == 0 || size.height == 0) throw ioError("an image of " + sizeText(size) + " pixels is empty");
    if (size.width > kMaxImageSide || size.height > kMaxImageSide)
        throw ioError("an image of " + sizeText(size) + " pixels is larger than this program handles");
    uint64_t stride = (uint64_t{24} * size.width + 31) / 32 * 4;
    if (stride * size.height > kMaxBitmapBytes)
        throw ioError("an image of " + sizeText(size) + " pixels needs a bitmap larger than 2 GiB");
    return static_cast<uint32_t>(stride);
}

void HostFileCloser::operator()(void* file) const { kernelCloseFile(file); }

HostFile openHostFile(const fs::path& path) {
    HostFile file(kernelOpenFile(hostName(path).c_str()));
    if (!file) throw ioError("cannot open " + displayName(path));
    return file;
}

void BitmapDestroyer::operator()(BitmapRecord* bitmap) const { kernelDestroyBitmap(bitmap); }

HostBitmap createBitmap(ImageSize size, int32_t orientation) {
    HostBitmap bitmap(kernelCreateBitmap(size.width, size.height, orientation, rowStride(size)));
    if (!bitmap) throw ioError("the kernel gave no bitmap of " + sizeText(size) + " pixels");
    return bitmap;
}

uint8_t* bitmapRow(BitmapRecord* bitmap, uint32_t row) { return kernelBitmapRow(bitmap, row); }

/*
 * Wraps the kernel's files and bitmaps in owning handles and turns its null results into
 * DriverErrors. Bitmap sizes go through strideOf before the kernel is asked, so an empty or
 * oversized image is refused with a reason in words. Callers count image lines from the top, and
 * imageLine maps them to the stored rows of either orientation.
 */
#include "tools/hostdriver/host_objects.h"

#include "platform/kernel/host_side.h"
#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace hostdriver {
namespace {

std::string sizeText(ImageSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Runs as the kernel's callback: context is the RowSupplier pointer that makeSuppliedBitmap
// registered. It returns 1 for a row supplied and 0 for a refusal or an exception.
int32_t supplyRow(void* context, uint32_t row, uint8_t* destination, uint32_t byteCount) {
    try {
        return (*static_cast<const RowSupplier*>(context))(row, destination, byteCount) ? 1 : 0;
    } catch (...) {
        return 0;  // nothing is thrown into the kernel
    }
}

bool bottomUp(int32_t orientation) {
    return orientation == ORIENTATION_BOTTOM_UP || orientation == ORIENTATION_BOTTOM_UP_ALT;
}

}  // namespace

// Gives the bytes of one 24-bit row, and doubles as the size check for both bitmap makers.
uint32_t strideOf(ImageSize size) {
    if (size.width == 0 || size.height == 0)
        throw DriverError("an image of " + sizeText(size) + " pixels is empty");
    if (size.width > kMaxImageWidth)
        throw DriverError("an image of " + sizeText(size) + " pixels is wider than host bitmaps allow: at most " +
                          std::to_string(kMaxImageWidth) + " pixels, whose row of " +
                          std::to_string(kMaxRowBytes) + " bytes the host's calls count in 32 bits");
    if (size.height > kMaxImageHeight)
        throw DriverError("an image of " + sizeText(size) + " pixels is taller than host bitmaps allow: at most " +
                          std::to_string(kMaxImageHeight) + " rows, numbered in 32 bits by the host's calls");
    // Rows are padded to whole groups of 4 bytes: width 5 is 120 bits, (120 + 31) / 32 is 4, times
    // 4 is 16 bytes for 15 of pixels. The sum is done in 64 bits, and the width limit above lets
    // the result fit 32.
    return static_cast<uint32_t>((uint64_t{24} * size.width + 31) / 32 * 4);
}

void HostFileCloser::operator()(void* file) const { kernelCloseFile(file); }

HostFile openFile(const fs::path& path) {
    HostFile file(kernelOpenFile(hostName(path).c_str()));
    if (!file) throw DriverError("cannot open " + displayName(path));
    return file;
}

void BitmapDestroyer::operator()(BitmapRecord* bitmap) const { kernelDestroyBitmap(bitmap); }

// A bytesPerLine of 0 means the usual stride. strideOf is called even when another is given,
// because it also refuses bad sizes.
HostBitmap makeBitmap(ImageSize size, int32_t orientation, uint32_t bytesPerLine) {
    const uint32_t stride = strideOf(size);
    HostBitmap bitmap(kernelCreateBitmap(size.width, size.height, orientation,
                                         bytesPerLine != 0 ? bytesPerLine : stride));
    if (!bitmap) throw DriverError("the kernel gave no bitmap of " + sizeText(size) + " pixels");
    return bitmap;
}

// The bitmap is given the supplier's address, not a copy, so the supplier must outlive any row
// request. The const cast away here is put back in supplyRow. A null supplier registers no
// callback.
HostBitmap makeSuppliedBitmap(ImageSize size, int32_t orientation, const RowSupplier* supplier) {
    const uint32_t stride = strideOf(size);
    HostBitmap bitmap(kernelCreateRowSourceBitmap(size.width, size.height, orientation, stride,
                                                  supplier != nullptr ? supplyRow : nullptr,
                                                  const_cast<RowSupplier*>(supplier)));
    if (!bitmap) throw DriverError("the kernel gave no bitmap of " + sizeText(size) + " pixels");
    return bitmap;
}

uint8_t* bitmapRow(BitmapRecord* bitmap, uint32_t row) { return kernelBitmapRow(bitmap, row); }

uint8_t* imageLine(BitmapRecord* bitmap, uint32_t y) {
    const uint32_t height = bitmap->height;
    return bitmapRow(bitmap, bottomUp(bitmap->orientation) ? height - 1 - y : y);
}

// Calls fill from the top line down whatever the orientation. If fill throws, the handle destroys
// the half-filled bitmap.
HostBitmap bitmapFromLines(ImageSize size, int32_t orientation, uint32_t bytesPerLine,
                           const std::function<void(uint32_t y, uint8_t* line)>& fill) {
    HostBitmap bitmap = makeBitmap(size, orientation, bytesPerLine);
    for (uint32_t y = 0; y < size.height; ++y) fill(y, imageLine(bitmap.get(), y));
    return bitmap;
}

}  // namespace hostdriver

#include "tools/ecwhost/host_objects.h"

#include "tools/ecwhost/errors.h"

namespace {

// The driver's object, or its failure as an I/O failure of this program.
template <typename Make>
auto asIoFailure(Make make) -> decltype(make()) {
    try {
        return make();
    } catch (const hostdriver::DriverError& error) {
        throw ioError(error.what());
    }
}

}  // namespace

uint32_t rowStride(ImageSize size) {
    return asIoFailure([&] { return hostdriver::strideOf(size); });
}

HostFile openHostFile(const fs::path& path) {
    return asIoFailure([&] { return hostdriver::openFile(path); });
}

HostBitmap createBitmap(ImageSize size, int32_t orientation) {
    return asIoFailure([&] { return hostdriver::makeBitmap(size, orientation); });
}

#include "platform/kernel/bitmaps.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/kernel/host_side.h"
#include "platform/kernel/no_throw.h"

namespace kernel {
namespace {

// Fills the host's own stretches of the record, so that a stray write into them shows.
constexpr uint8_t kHostAreaPattern = 0xB5;

struct HostBitmap {
    BitmapRecord record;
    // The true geometry; the record's fields are public and may be changed by anyone.
    uint32_t height;
    uint64_t pitch;
    std::vector<uint8_t> pixels;

    uint8_t* row(uint64_t index) { return pixels.data() + index * pitch; }
};

class BitmapTable {
public:
    BitmapRecord* add(std::unique_ptr<HostBitmap> bitmap) {
        std::lock_guard<std::mutex> hold(lock_);
        BitmapRecord* record = &bitmap->record;
        bitmaps_.emplace(record, std::move(bitmap));
        return record;
    }

    void remove(BitmapRecord* record) {
        std::lock_guard<std::mutex> hold(lock_);
        bitmaps_.erase(record);
    }

    // Runs use on the bitmap under the table's lock; false for an unknown record.
    template <typename Use>
    bool with(const BitmapRecord* record, Use use) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = bitmaps_.find(record);
        if (found == bitmaps_.end()) return false;
        use(*found->second);
        return true;
    }

    uint32_t size() {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<uint32_t>(bitmaps_.size());
    }

private:
    std::mutex lock_;
    std::unordered_map<const BitmapRecord*, std::unique_ptr<HostBitmap>> bitmaps_;
};

BitmapTable& table() {
    static BitmapTable* instance = new BitmapTable;  // never destroyed, like the ledger
    return *instance;
}

// True when a bitmap of this geometry may be made; bytes is then the size of its pixels.
bool checkGeometry(uint32_t width, uint32_t height, uint32_t bytesPerLine, uint64_t& bytes) {
    if (uint64_t{bytesPerLine} < uint64_t{3} * width) return false;
    bytes = uint64_t{bytesPerLine} * height;
    return bytes <= kMaxBitmapBytes;
}

std::unique_ptr<HostBitmap> makeBitmap(uint32_t width, uint32_t height, int32_t orientation,
                                       uint32_t bytesPerLine, uint64_t bytes) {
    auto bitmap = std::make_unique<HostBitmap>();
    std::memset(&bitmap->record, kHostAreaPattern, sizeof bitmap->record);
    bitmap->record.width = width;
    bitmap->record.height = height;
    bitmap->record.bitsPerPixel = 24;
    bitmap->record.bytesPerLine = bytesPerLine;
    bitmap->record.orientation = orientation;
    bitmap->record.colorOrder = COLOR_ORDER_BGR;
    bitmap->height = height;
    bitmap->pitch = bytesPerLine;
    bitmap->pixels.assign(static_cast<size_t>(bytes), 0);
    return bitmap;
}

}  // namespace

int32_t bitmapRowCopy(BitmapRecord* bitmap, void* destination, int32_t row, int32_t byteCount) {
    if (destination == nullptr || row < 0 || byteCount <= 0) return 0;
    int32_t copied = 0;
    table().with(bitmap, [&](HostBitmap& own) {
        if (static_cast<uint32_t>(row) >= own.height) return;
        uint64_t count = uint64_t(byteCount) < own.pitch ? uint64_t(byteCount) : own.pitch;
        std::memcpy(destination, own.row(static_cast<uint64_t>(row)), static_cast<size_t>(count));
        copied = static_cast<int32_t>(count);
    });
    return copied;
}

}  // namespace kernel

using namespace kernel;

extern "C" {

BitmapRecord* kernelCreateBitmap(uint32_t width, uint32_t height, int32_t orientation,
                                 uint32_t bytesPerLine) {
    uint64_t bytes = 0;
    if (!checkGeometry(width, height, bytesPerLine, bytes)) return nullptr;
    return orFailure<BitmapRecord*>(nullptr, [&] {
        return table().add(makeBitmap(width, height, orientation, bytesPerLine, bytes));
    });
}

void kernelDestroyBitmap(BitmapRecord* bitmap) {
    ignoringFailure([&] { table().remove(bitmap); });
}

uint8_t* kernelBitmapRow(BitmapRecord* bitmap, uint32_t row) {
    return orFailure<uint8_t*>(nullptr, [&] {
        uint8_t* start = nullptr;
        table().with(bitmap, [&](HostBitmap& own) {
            if (row < own.height) start = own.row(row);
        });
        return start;
    });
}

uint32_t kernelBitmapCount(void) {
    return orFailure<uint32_t>(0, [] { return table().size(); });
}

}  // extern "C"

/*
 * Keeps the host's bitmaps in one locked table and serves their rows. Creating a bitmap checks its
 * geometry, fills the public record and registers a private entry under that record's address;
 * later calls find the entry by address and work from its private geometry. A row request copies
 * stored pixels while the lock is held, or notes the row source there and calls it once the lock
 * is released.
 */
#include "platform/kernel/bitmaps.h"

#include <atomic>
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

std::atomic<bool> servingRows{true};
static_assert(std::atomic<bool>::is_always_lock_free, "stopped from a signal handler");

struct HostBitmap {
    // Its address is both what the host receives and the table's key, so the entry must stay at
    // one place on the heap.
    BitmapRecord record;
    // The true geometry; the record's fields are public and may be changed by anyone.
    uint32_t width;
    uint32_t height;
    // 64 bits wide, so that index * pitch in row() is not cut to 32 bits.
    uint64_t pitch;
    std::vector<uint8_t> pixels;  // empty for a bitmap whose rows come from a source
    KernelRowSource source = nullptr;
    void* context = nullptr;
    bool sourced = false;

    // Checks nothing: the caller must have made sure that index is below height and that the
    // bitmap is not sourced, whose pixels are empty.
    uint8_t* row(uint64_t index) { return pixels.data() + index * pitch; }
};

class BitmapTable {
public:
    BitmapRecord* add(std::unique_ptr<HostBitmap> bitmap) {
        std::lock_guard<std::mutex> hold(lock_);
        // Taken before the move empties the pointer; moving a unique_ptr leaves the HostBitmap
        // where it is, so the address stays good.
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
        // Compares the address without reading through it, so a null or already destroyed record
        // is simply not found. The mutex is not recursive: use must not call back into the table.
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
    // Widened before multiplying: for width 1431655766 the product is 4294967298, which 32 bits
    // would wrap to 2, letting a tiny bytesPerLine pass.
    if (uint64_t{bytesPerLine} < uint64_t{3} * width) return false;
    bytes = uint64_t{bytesPerLine} * height;
    return bytes <= kMaxBitmapBytes;
}

std::unique_ptr<HostBitmap> makeRecord(uint32_t width, uint32_t height, int32_t orientation,
                                       uint32_t bytesPerLine) {
    auto bitmap = std::make_unique<HostBitmap>();
    // Must come before the field assignments below, as it overwrites the whole record.
    std::memset(&bitmap->record, kHostAreaPattern, sizeof bitmap->record);
    bitmap->record.width = width;
    bitmap->record.height = height;
    bitmap->record.bitsPerPixel = 24;
    bitmap->record.bytesPerLine = bytesPerLine;
    bitmap->record.orientation = orientation;
    bitmap->record.colorOrder = COLOR_ORDER_BGR;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pitch = bytesPerLine;
    return bitmap;
}

// Where a row comes from, taken under the table's lock: the pixels' copy is made there,
// a source is asked afterwards, so that one slow source holds up no other bitmap.
struct RowOrigin {
    KernelRowSource source = nullptr;
    void* context = nullptr;
    uint64_t pixelBytes = 0;
};

int32_t askSource(const RowOrigin& origin, uint8_t* destination, int32_t row, uint64_t count) {
    if (origin.source == nullptr) return 0;
    // The source is asked for pixels only, never for padding. With width 5 and a pitch of 16, a
    // count of 16 asks for 15 bytes and zeroes 1; a count of 10 asks for 10 and zeroes none.
    const uint64_t asked = count < origin.pixelBytes ? count : origin.pixelBytes;
    // Runs without the table's lock, so destroying the bitmap does not wait for it: context has to
    // stay valid until the call returns.
    if (origin.source(origin.context, static_cast<uint32_t>(row), destination, static_cast<uint32_t>(asked)) == 0)
        return 0;
    std::memset(destination + asked, 0, static_cast<size_t>(count - asked));
    return static_cast<int32_t>(count);
}

}  // namespace

int32_t bitmapRowCopy(BitmapRecord* bitmap, void* destination, int32_t row, int32_t byteCount) {
    // A negative row has to be refused here, before the cast to unsigned below. The serving flag
    // is read once, so a request already past this line still completes.
    if (destination == nullptr || row < 0 || byteCount <= 0 || !servingRows.load()) return 0;
    int32_t copied = 0;
    uint64_t count = 0;
    bool sourced = false;
    RowOrigin origin;
    table().with(bitmap, [&](HostBitmap& own) {
        if (static_cast<uint32_t>(row) >= own.height) return;
        // Limited by the private pitch, not the record's bytesPerLine. It never exceeds byteCount,
        // so it fits the int32_t result.
        count = uint64_t(byteCount) < own.pitch ? uint64_t(byteCount) : own.pitch;
        sourced = own.sourced;
        if (sourced) {
            origin = {own.source, own.context, uint64_t{3} * own.width};
            return;
        }
        std::memcpy(destination, own.row(static_cast<uint64_t>(row)), static_cast<size_t>(count));
        copied = static_cast<int32_t>(count);
    });
    if (sourced) return askSource(origin, static_cast<uint8_t*>(destination), row, count);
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
        std::unique_ptr<HostBitmap> bitmap = makeRecord(width, height, orientation, bytesPerLine);
        bitmap->pixels.assign(static_cast<size_t>(bytes), 0);
        return table().add(std::move(bitmap));
    });
}

BitmapRecord* kernelCreateRowSourceBitmap(uint32_t width, uint32_t height, int32_t orientation,
                                          uint32_t bytesPerLine, KernelRowSource source, void* context) {
    // No pixel total is checked, since no pixels are stored; only the row must be long enough.
    if (uint64_t{bytesPerLine} < uint64_t{3} * width) return nullptr;
    return orFailure<BitmapRecord*>(nullptr, [&] {
        std::unique_ptr<HostBitmap> bitmap = makeRecord(width, height, orientation, bytesPerLine);
        bitmap->source = source;
        bitmap->context = context;
        bitmap->sourced = true;
        return table().add(std::move(bitmap));
    });
}

void kernelDestroyBitmap(BitmapRecord* bitmap) {
    ignoringFailure([&] { table().remove(bitmap); });
}

uint8_t* kernelBitmapRow(BitmapRecord* bitmap, uint32_t row) {
    return orFailure<uint8_t*>(nullptr, [&] {
        uint8_t* start = nullptr;
        // The pointer outlives the lock: it holds until the bitmap is destroyed, as pixels is
        // never resized after creation.
        table().with(bitmap, [&](HostBitmap& own) {
            if (row < own.height && !own.sourced) start = own.row(row);
        });
        return start;
    });
}

void kernelStopServingRows(void) { servingRows.store(false); }

void kernelResumeServingRows(void) { servingRows.store(true); }

uint32_t kernelBitmapCount(void) {
    return orFailure<uint32_t>(0, [] { return table().size(); });
}

}  // extern "C"

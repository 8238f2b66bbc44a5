// The seven services the filter imports. Each counts its call, applies the armed fault
// and hands the work to the module that owns it. Nothing is thrown to the caller: a
// failure inside, a lack of memory included, comes back as the service's failure result.
#include <cstring>

#include "host/kernel.h"
#include "platform/kernel/bitmaps.h"
#include "platform/kernel/copy.h"
#include "platform/kernel/counters.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ledger.h"
#include "platform/kernel/no_throw.h"

using namespace kernel;

namespace {

uint64_t copyRecord(int32_t flags) { return (uint64_t{1} << 32) | static_cast<uint32_t>(flags); }

}  // namespace

extern "C" {

void hostFillMemory(void* destination, int32_t value, uint32_t count) {
    bump(counters().fills);
    if (destination != nullptr) std::memset(destination, value, count);
}

int32_t hostFileSeek(HostFileHandle file, int32_t offset, int32_t origin) {
    bump(counters().seeks);
    return orFailure(-1, [&] { return fileSeek(file, offset, origin); });
}

int32_t hostFileRead(HostFileHandle file, void* destination, uint32_t count) {
    bump(counters().reads);
    return orFailure(0, [&] { return fileRead(file, destination, faults::readLimit(count)); });
}

void* hostAlloc(uint32_t count, uint32_t size, int32_t line, const HostChar* tag) {
    bump(counters().allocs);
    if (faults::allocFailsNow()) return nullptr;
    return orFailure<void*>(nullptr, [&] { return ledgerAllocate(count, size, line, tag); });
}

void hostFree(void* block, int32_t line, const HostChar* tag) {
    bump(counters().frees);
    ignoringFailure([&] { ledgerRelease(block, line, tag); });
}

int32_t hostGetBitmapRow(BitmapRecord* bitmap, void* destination, int32_t row,
                         int32_t byteCount) {
    bump(counters().rows);
    if (byteCount > 0 && faults::shortensRow(row)) --byteCount;
    return orFailure(0, [&] { return bitmapRowCopy(bitmap, destination, row, byteCount); });
}

int32_t hostCopyFile(const HostChar* source, const HostChar* destination, int32_t flags) {
    bump(counters().copies);
    counters().lastCopy.store(copyRecord(flags));
    return orFailure(0, [&] { return copyFile(source, destination, faults::copyFails()) ? 1 : 0; });
}

}  // extern "C"

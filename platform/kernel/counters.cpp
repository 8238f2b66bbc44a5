/*
 * Holds one process-wide set of call totals and hands each out through a C function. Each counter
 * is atomic by itself, so totals read one after another are no common snapshot.
 */
#include "platform/kernel/counters.h"

#include <initializer_list>

#include "platform/kernel/host_side.h"
#include "platform/kernel/ledger.h"
#include "platform/kernel/no_throw.h"

namespace kernel {

void Counters::reset() {
    // Cleared one by one: a call counted meanwhile may survive in one counter and be lost in
    // another.
    for (auto* counter :
         {&fills, &seeks, &reads, &allocs, &frees, &badFrees, &rows, &copies, &lastCopy})
        counter->store(0);
}

Counters& counters() {
    static Counters all;
    return all;
}

}  // namespace kernel

using namespace kernel;

extern "C" {

uint64_t kernelAllocCalls(void) { return counters().allocs.load(); }
uint64_t kernelFreeCalls(void) { return counters().frees.load(); }
uint64_t kernelLedgerBadFrees(void) { return counters().badFrees.load(); }
uint64_t kernelCopyCalls(void) { return counters().copies.load(); }
uint64_t kernelFillCalls(void) { return counters().fills.load(); }
uint64_t kernelSeekCalls(void) { return counters().seeks.load(); }
uint64_t kernelReadCalls(void) { return counters().reads.load(); }
uint64_t kernelBitmapRowCalls(void) { return counters().rows.load(); }
int32_t kernelLastCopyFlags(int32_t* flags) {
    // One load keeps marker and flags together. Flags 0 are held as 0x100000000, distinct from
    // none; the cast below drops bit 32.
    const uint64_t last = counters().lastCopy.load();
    if (last == 0) return 0;
    if (flags != nullptr) *flags = static_cast<int32_t>(static_cast<uint32_t>(last));
    return 1;
}

void kernelResetCounters(void) {
    counters().reset();
    ignoringFailure([] { ledgerForgetReleases(); });
}

}  // extern "C"

// The allocation ledger: every live block of hostAlloc with the tag and line of its call.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kernel {

// Ours: no single block of 4 GiB or more. No caller of this kernel needs one, and it
// keeps a wild product from taking the machine's memory.
constexpr uint64_t kMaxBlockBytes = (uint64_t{1} << 32) - 1;

void* ledgerAllocate(uint32_t count, uint32_t size, int32_t line, const HostChar* tag);
// Releases a live block and remembers the release with the caller's line and tag.
void ledgerRelease(void* block, int32_t line, const HostChar* tag);
// Forgets the remembered releases (kernelResetCounters).
void ledgerForgetReleases();

}  // namespace kernel

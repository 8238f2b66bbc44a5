// Faults that tests switch on to drive the filter down its failure paths.
// Each one holds until kernelClearFaults.
#pragma once

#include <cstdint>

namespace kernel::faults {

// True for the one hostAlloc call that the armed fault picks; counts every call.
bool allocFailsNow();
// The count hostFileRead may deliver of the count asked for.
uint32_t readLimit(uint32_t count);
// True when a request for this row is to come back one byte short.
bool shortensRow(int32_t row);
bool copyFails();

void clear();

}  // namespace kernel::faults

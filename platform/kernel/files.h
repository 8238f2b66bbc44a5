// Host file handles: files the host has opened for reading, handed to the filter.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kernel {

// 0 on success, -1 for a bad handle, origin or resulting offset.
int32_t fileSeek(HostFileHandle file, int64_t offset, int32_t origin);
// Bytes read into destination, 0 for a bad handle or an error.
int32_t fileRead(HostFileHandle file, void* destination, uint32_t count);

}  // namespace kernel

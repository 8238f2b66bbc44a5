// The compressor's output: bytes written at their offsets, and the header, which is
// written first with no file length and again once the file is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"

namespace ncs {

NCSError writeAt(File& file, uint64_t offset, const void* bytes, size_t size);
NCSError writeHeader(File& file, const ContainerHeader& header);

}  // namespace ncs

/*
 * Places bytes at given offsets of the output file, the encoded header at offset 0 by the same
 * path, and reports a failed seek or write alike.
 */
#include "platform/ncs/encoding/output.h"

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

namespace ncs {

NCSError writeAt(File& file, uint64_t offset, const void* bytes, size_t size) {
    if (file.seek(offset) && file.write(bytes, size)) return NCS_SUCCESS;
    return fail(NCS_ERR_FILE_IO, "writing the output failed");
}

NCSError writeHeader(File& file, const ContainerHeader& header) {
    uint8_t bytes[kHeaderSize];
    encodeHeader(header, bytes);
    return writeAt(file, 0, bytes, sizeof bytes);
}

}  // namespace ncs

// The codec's files, named as its callers hand them over: narrow, in the system
// code page. The system's own calls are in platform/os.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/file.h"

namespace ncs {

class File {
   public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept = default;
    File& operator=(File&& other) noexcept = default;

    // An existing regular file, for reading. Devices and pipes are refused.
    bool openForReading(const char* path);
    // A new file, for writing. Fails when anything, a link included, is at the path.
    bool createExclusive(const char* path);

    // Reads up to size bytes at offset without moving the file position; safe for
    // several threads at once on one file.
    bool readAt(uint64_t offset, void* destination, size_t size, size_t& got);
    // Writes all of size bytes or fails.
    bool write(const void* source, size_t size);
    bool seek(uint64_t offset);
    bool size(uint64_t& bytes);
    // Closes; false when the system reports that written data did not make it.
    bool close();

   private:
    // The system's calls live in platform/os, which the kernel stand-in shares;
    // this class keeps the codec's narrow names and its count-and-flag style.
    os::File file_;
};

bool removeFile(const char* path);

}  // namespace ncs

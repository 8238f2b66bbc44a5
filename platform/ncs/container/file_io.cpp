/*
 * Wraps os::File for callers with narrow paths, turning its signed results into a success flag and
 * an unsigned count.
 */
#include "platform/ncs/container/file_io.h"

namespace ncs {

bool File::openForReading(const char* path) {
    file_ = os::File::openRegularFile(os::pathFromNarrow(path));
    return file_.isOpen();
}

bool File::createExclusive(const char* path) {
    os::File::Create outcome = os::File::Create::failed;
    file_ = os::File::createExclusive(os::pathFromNarrow(path), outcome);
    return outcome == os::File::Create::ok && file_.isOpen();
}

bool File::readAt(uint64_t offset, void* destination, size_t size, size_t& got) {
    int64_t done = file_.readAt(offset, destination, size);
    // A short read still succeeds: 40 of 100 bytes gives true and got 40, so callers must compare
    // got with size.
    got = done > 0 ? size_t(done) : 0;
    return done >= 0;
}

bool File::write(const void* source, size_t size) { return file_.writeAll(source, size); }

bool File::seek(uint64_t offset) {
    // The range test comes first: a larger offset would turn negative in the cast.
    return offset <= uint64_t(INT64_MAX) && file_.seek(int64_t(offset), 0) == int64_t(offset);
}

bool File::size(uint64_t& bytes) {
    int64_t size = file_.size();
    // On failure bytes keeps its old value.
    if (size < 0) return false;
    bytes = uint64_t(size);
    return true;
}

bool File::close() { return file_.close(); }

bool removeFile(const char* path) { return os::removeFile(os::pathFromNarrow(path)); }

}  // namespace ncs

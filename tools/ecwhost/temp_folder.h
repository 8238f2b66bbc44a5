// The temporary folder (TMPDIR, else /tmp; on Windows TMP or TEMP): the filter's save
// writes its working files there, and this program its spool of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The temporary folder as the system names it, and how messages name it: "the temporary
// folder /var/tmp (TMPDIR)". Throws an I/O error when Windows cannot tell it.
struct TemporaryFolderPlace {
    std::filesystem::path path;
    std::string named;
};
TemporaryFolderPlace temporaryFolderPlace();

// Throws an I/O error naming the folder (and the variable that chose it) when no file
// can be made there, so that the failure is told as that and not as the codec's.
void checkTemporaryFolder();

// A file in the temporary folder that no name leads to: on Linux it is unlinked as
// soon as it is made, on Windows deleted by the system when it is closed, so that no
// exit, an interrupt or a crash included, leaves it behind. Read and written at
// offsets (never mapped, so that what it holds stays out of this program's memory).
class TemporaryFile {
public:
    // Throws an I/O error naming the folder when no file can be made there.
    TemporaryFile();
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Throw an I/O error with the system's reason when they fail. Bytes never written
    // read as zero; a read past the end is a failure.
    void writeAt(uint64_t offset, const uint8_t* bytes, size_t count);
    void readAt(uint64_t offset, uint8_t* bytes, size_t count);

private:
    intptr_t handle_;
};

// The same kind of file as a stdio stream open for reading and writing, for a library
// that writes by seeking (TIFF to a pipe).
class TemporaryStream {
public:
    // Throws an I/O error naming the folder when no file can be made there.
    TemporaryStream();
    ~TemporaryStream();
    TemporaryStream(const TemporaryStream&) = delete;
    TemporaryStream& operator=(const TemporaryStream&) = delete;

    std::FILE* stream() const { return stream_; }

private:
    std::FILE* stream_;
};

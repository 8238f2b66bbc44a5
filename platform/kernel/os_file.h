// The few file operations the kernel needs, over the system's own calls, so that
// exclusive creation, checked writes and a flush to disk work the same everywhere.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kernel {

class OsFile {
public:
    enum class Create { ok, exists, failed };

    OsFile() = default;
    ~OsFile();
    OsFile(OsFile&& other) noexcept;
    OsFile& operator=(OsFile&& other) noexcept;
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // An existing file that is not a directory, for reading.
    static OsFile openForReading(const std::filesystem::path& path);
    // A new file for writing; never opens one that exists already.
    static OsFile createNew(const std::filesystem::path& path, Create& outcome);

    bool isOpen() const;
    // Reads until count bytes or the end; bytes read, or -1 on an error.
    int64_t read(void* buffer, uint64_t count);
    bool writeAll(const void* data, uint64_t count);
    // Origin 0 from the start, 1 from the current offset, 2 from the end. New offset or -1.
    int64_t seek(int64_t offset, int origin);
    bool flushToDisk();
    // Closes now and reports whether the system accepted the close.
    bool close();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Moves from onto to, replacing a file that is there.
bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kernel

// The few file operations the stand-ins need, over the system's own calls, so that
// exclusive creation, positioned reads, checked writes and closes, and a flush to
// disk work the same everywhere.
#pragma once

#include <cstdint>
#include <filesystem>

namespace os {

class File {
public:
    enum class Create { ok, exists, failed };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An existing file that is not a directory, for reading.
    static File openForReading(const std::filesystem::path& path);
    // The same for a regular file only: devices and pipes are refused too.
    static File openRegularFile(const std::filesystem::path& path);
    // A new file for writing; never opens anything already at the path, a link included.
    static File createExclusive(const std::filesystem::path& path, Create& outcome);

    bool isOpen() const;
    // Reads until count bytes or the end; bytes read, or -1 on an error.
    int64_t read(void* buffer, uint64_t count);
    // The same at offset, without moving the file's own position.
    int64_t readAt(uint64_t offset, void* buffer, uint64_t count);
    bool writeAll(const void* data, uint64_t count);
    // Origin 0 from the start, 1 from the current offset, 2 from the end. New offset or -1.
    int64_t seek(int64_t offset, int origin);
    // Size in bytes, or -1 on an error.
    int64_t size();
    bool flushToDisk();
    // Closes now and reports whether the system accepted the close: false may mean
    // that written data did not make it.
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
// Removes a file or a link (never what it points to, never a folder).
bool removeFile(const std::filesystem::path& path);
// A path from a narrow name in the system code page (UTF-8 bytes taken as they are
// where the system is not Windows).
std::filesystem::path pathFromNarrow(const char* name);

}  // namespace os

// A file this program puts in place: checked before any work is done, written under a
// temporary name beside its destination, and moved into place only by commit(). Until
// then a failure or an interrupt leaves no partial file behind and an older file of the
// destination's name as it was.
//
// A destination that is a symbolic link keeps the link: its target is replaced; a link in a
// folder that is sticky and writable by all is followed only where the kernel would
// follow it (the caller's or the folder owner's link), and refused otherwise. A file
// that is replaced keeps its permissions. A read-only file or a folder that cannot be
// written is refused with the system's reason.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

class OutputFile {
public:
    // Checks the destination and creates the temporary file; throws an I/O error
    // naming the destination when it cannot be written.
    explicit OutputFile(const std::filesystem::path& destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file, for this program's own writing.
    std::FILE* stream() const { return stream_; }
    // Closes the stream, so that another writer (the filter) can fill the file by name.
    void closeStream();
    // Where the temporary file is.
    const std::filesystem::path& pendingPath() const { return pending_; }
    // The destination, as the user named it, for messages.
    const std::string& name() const { return name_; }

    // Closes the stream (the last bytes written, or an error thrown), then moves the
    // file into place with the kept permissions; throws when it cannot.
    void commit();

private:
    std::string name_;
    std::filesystem::path target_;   // what is replaced: the destination, or the file its link names
    std::filesystem::path pending_;
    std::optional<std::filesystem::perms> keptPermissions_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

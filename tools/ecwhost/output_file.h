// A file this program puts in place: checked before any work is done, written beside
// its destination, and moved into place only by commit(). Until then a failure or an
// interrupt leaves no partial file behind and an older file of the destination's name
// as it was. Nor does a crash, an abort inside a library included: a file this program
// writes itself has no name until commit() (on Linux a file of the folder made without
// one, on Windows one marked to go when its last handle closes), and the temporary name
// that another writer fills is not taken until that writer makes the file.
//
// A destination that is a symbolic link keeps the link: its target is replaced; a link in a
// folder that is sticky and writable by all is followed only where the kernel would
// follow it (the caller's or the folder owner's link), and refused otherwise. A file
// that is replaced keeps its permissions. A read-only file or a folder that cannot be
// written is refused with the system's reason.
//
// A character device or a named pipe (/dev/null, /dev/stdout), or the file standard
// output is, is no file to put in place: this program's own writing goes to it
// directly, and commit() only closes it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

class OutputFile {
public:
    // Who writes the file: this program through stream(), or another writer (the filter)
    // that makes the file at pendingPath() by name.
    enum class Writer { self, byName };

    // Checks the destination and makes sure a file can be made beside it; throws an I/O
    // error naming the destination when it cannot be written.
    OutputFile(const std::filesystem::path& destination, Writer writer);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file, for this program's own writing (Writer::self).
    std::FILE* stream() const { return stream_; }
    // Where the other writer makes the file (Writer::byName); nothing is there before.
    const std::filesystem::path& pendingPath() const { return pending_; }
    // The destination, as the user named it, for messages.
    const std::string& name() const { return name_; }
    // Written directly: a device or a pipe, not a file put in place.
    bool direct() const { return direct_; }

    // Closes the stream (the last bytes written, or an error thrown), then moves the
    // file into place with the kept permissions; throws when it cannot.
    void commit();

private:
    void openDirectly(const std::filesystem::path& destination);
    void reserveName();
    void createUnseen();
    void nameUnseen();
    void closeStream();

    std::string name_;
    std::filesystem::path target_;   // what is replaced: the destination, or the file its link names
    std::filesystem::path pending_;
    std::optional<std::filesystem::perms> keptPermissions_;
    std::FILE* stream_ = nullptr;
    bool unseen_ = false;  // stream_'s file has no name yet, or goes when it closes
    bool committed_ = false;
    bool direct_ = false;
};

// Whether path leads to a device, a named pipe or standard output's file, which are
// written directly.
bool writtenDirectly(const std::filesystem::path& path);

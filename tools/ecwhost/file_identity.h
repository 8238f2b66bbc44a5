// What tells one version of a file from another: which file the name leads to, its
// size and its last change. The filter opens a file by name once to describe it and
// again for each load; a file replaced or rewritten in between would give rows of two
// versions, so the host compares the file before and after.
#pragma once

#include <cstdint>
#include <filesystem>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Throws an I/O error naming the file when it cannot be looked at.
FileIdentity identityOf(const std::filesystem::path& path);

// Throws an I/O error naming both when output leads to the file that input is (the same
// device and file, through any link, hard or symbolic): writing it would replace the
// input. Nothing is checked while either is missing.
void checkNotTheInput(const std::filesystem::path& input, const std::filesystem::path& output);

// Throws "NAME: the file changed while it was read" unless the file is still as before.
void checkUnchanged(const std::filesystem::path& path, const FileIdentity& before);

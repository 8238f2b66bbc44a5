// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done with it, and overrides of the
// environment that points the system's temporary folder elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scratch {

class TempDir {
public:
    TempDir();  // throws std::runtime_error when no folder can be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes bytes to name in the folder and returns its full path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // Names of the folder's entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// Sets (or, for a null value, clears) an environment variable while it lives, then
// puts back what was there.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points the system's temporary folder at folder while it lives: TMPDIR, or on
// Windows TMP (which GetTempPath reads first), set in UTF-16 so that any name serves.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::filesystem::path& folder);
    ~TempFolderOverride();
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
#ifdef _WIN32
    std::optional<std::wstring> old_;
#else
    EnvOverride variable_;
#endif
};

}  // namespace scratch

/*
 * Gives tests a directory of their own and temporary changes to environment variables, both undone
 * by destructors. The directory is made under the system's temporary folder, so an override of
 * that folder affects only the TempDir objects constructed while it is in force.
 */
#include "temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace scratch {

namespace fs = std::filesystem;

// create_directory is false for a name that is taken: fresh random names are
// tried (there is no mkdtemp on Windows).
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("ecwtest." + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            // Set only once the directory has been created here, so the destructor never removes
            // one that was already there.
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string full = file(name);
    std::ofstream out(full, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void setVariable(const std::string& name, const char* value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value != nullptr ? value : "");  // "" removes it there
#else
    if (value != nullptr) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
#endif
}

}  // namespace

EnvOverride::EnvOverride(const char* name, const char* value) : name_(name) {
    // Copied before the change, which may invalidate the pointer from getenv. An unset variable
    // leaves old_ empty, and the destructor then removes the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    setVariable(name_, value);
}

EnvOverride::~EnvOverride() { setVariable(name_, old_ ? old_->c_str() : nullptr); }

#ifdef _WIN32

TempFolderOverride::TempFolderOverride(const fs::path& folder) {
    if (const wchar_t* old = _wgetenv(L"TMP")) old_ = old;
    _wputenv_s(L"TMP", folder.c_str());
}

TempFolderOverride::~TempFolderOverride() { _wputenv_s(L"TMP", old_ ? old_->c_str() : L""); }

#else

// On POSIX systems temp_directory_path looks at TMPDIR first.
TempFolderOverride::TempFolderOverride(const fs::path& folder)
    : variable_("TMPDIR", folder.c_str()) {}

TempFolderOverride::~TempFolderOverride() = default;

#endif

}  // namespace scratch

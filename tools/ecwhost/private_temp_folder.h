// A folder of this program's own inside the temporary folder, made for one save and
// handed to the filter as its temporary folder (TMPDIR; on Windows TMP and TEMP), so
// that everything the filter leaves there is known to this program by the folder alone.
// It goes, with anything left in it, when the object goes, and the variables are set
// back; a second interrupt removes it too (see interrupts.h).
#pragma once

#include <filesystem>
#include <string>

class PrivateTempFolder {
public:
    // Throws an I/O error naming the temporary folder when none can be made there.
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
#ifdef _WIN32
    std::wstring tmpBefore_, tempBefore_;
    bool hadTmp_ = false, hadTemp_ = false;
#else
    std::string before_;
    bool had_ = false;
#endif
};

#include "tools/ecwhost/input_file.h"

#include <cerrno>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"
#include "tools/ecwhost/stdio_files.h"

namespace fs = std::filesystem;

void checkReadableFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error))
        throw fileError(hostdriver::displayName(path), "cannot be opened: " + std::generic_category().message(EISDIR));
    openForReading(path);
}

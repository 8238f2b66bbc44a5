#include "tools/ecwhost/input_file.h"

#include <cerrno>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"
#include "tools/ecwhost/image_file.h"

void checkReadableFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error))
        throw fileError(displayName(path), "cannot be opened: " + std::generic_category().message(EISDIR));
    openForReading(path);
}

/*
 * The constructor only picks a name in the destination's own folder and creates nothing; the
 * caller writes to that path, and the destructor removes it unless commit() has renamed it over
 * the destination.
 */
#include "tools/ecwhost/pending_output.h"

#include <random>
#include <string>
#include <system_error>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"

namespace {

// A name beside the destination that another run writing the same file will not pick.
fs::path pendingName(const fs::path& destination) {
    std::random_device seed;
    std::string tag = std::to_string(seed()) + std::to_string(seed());
    fs::path name = destination.filename();
    name += ".part-" + tag;
    return destination.parent_path() / name;
}

}  // namespace

PendingOutput::PendingOutput(const fs::path& destination)
    : destination_(destination), pending_(pendingName(destination)) {}

PendingOutput::~PendingOutput() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove(pending_, ignored);
}

void PendingOutput::commit() {
    std::error_code error;
    fs::rename(pending_, destination_, error);
    if (error) throw ioError("cannot write " + displayName(destination_) + ": " + error.message());
    // Set only after the rename worked, so a failed commit still has its temporary file removed.
    committed_ = true;
}

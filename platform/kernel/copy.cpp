#include "platform/kernel/copy.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/file.h"
#include "platform/kernel/text.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kCopyChunk = 1u << 16;
// Tries at a free temporary name before giving up; a clash is already rare.
constexpr int kNameAttempts = 64;

// A file being written that is removed unless it has been moved into place.
class PendingFile {
public:
    ~PendingFile() {
        file.close();
        if (!path.empty() && !committed) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }

    fs::path path;
    os::File file;
    bool committed = false;
};

uint64_t nextNameNumber() {
    static std::atomic<uint64_t> counter{std::random_device{}() * uint64_t{0x9E3779B97F4A7C15}};
    return counter.fetch_add(1);
}

fs::path candidateName(const fs::path& destination) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(nextNameNumber()));
    return destination.parent_path() / (std::string(".hostcopy-") + hex + ".part");
}

// Creates the pending file beside destination under a name no one else holds.
bool createBeside(const fs::path& destination, PendingFile& pending) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // Named before the file exists: nothing that can throw comes between its
        // creation and the pending file's hold on it.
        pending.path = candidateName(destination);
        os::File::Create outcome = os::File::Create::failed;
        pending.file = os::File::createExclusive(pending.path, outcome);
        if (outcome == os::File::Create::ok) return true;
        pending.path.clear();
        if (outcome == os::File::Create::failed) return false;
    }
    return false;
}

bool copyContent(os::File& from, os::File& to) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        int64_t got = from.read(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) return true;
        if (!to.writeAll(buffer.data(), static_cast<uint64_t>(got))) return false;
    }
}

}  // namespace

bool copyFile(const HostChar* source, const HostChar* destination, bool failBeforeRename) {
    auto from = nativePath(source);
    auto to = nativePath(destination);
    if (!from || !to) return false;
    os::File input = os::File::openForReading(*from);
    if (!input.isOpen()) return false;
    PendingFile pending;
    if (!createBeside(*to, pending)) return false;
    if (!copyContent(input, pending.file)) return false;
    input.close();  // Windows renames over no file that is still open
    if (!pending.file.flushToDisk() || !pending.file.close()) return false;
    if (failBeforeRename || !os::renameReplacing(pending.path, *to)) return false;
    pending.committed = true;
    return true;
}

}  // namespace kernel

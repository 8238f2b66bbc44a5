#include "platform/kernel/files.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/host_side.h"
#include "platform/kernel/no_throw.h"
#include "platform/os/file.h"
#include "platform/kernel/text.h"

namespace kernel {
namespace {

struct HostFile {
    std::mutex lock;  // one system offset per handle
    os::File file;
};

// Open handles; a handle is only ever used through a shared reference taken here, so
// a close on one thread cannot pull the file from under a read on another. Handles are
// numbers never given twice, so a stale handle stays bad after its file is closed.
class FileTable {
public:
    HostFileHandle add(std::shared_ptr<HostFile> file) {
        std::lock_guard<std::mutex> hold(lock_);
        nextHandle_ += kHandleStep;
        auto handle = reinterpret_cast<HostFileHandle>(nextHandle_);
        files_.emplace(handle, std::move(file));
        return handle;
    }

    std::shared_ptr<HostFile> find(HostFileHandle handle) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = files_.find(handle);
        return found == files_.end() ? nullptr : found->second;
    }

    void remove(HostFileHandle handle) {
        std::lock_guard<std::mutex> hold(lock_);
        files_.erase(handle);
    }

    uint32_t size() {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<uint32_t>(files_.size());
    }

private:
    static constexpr uintptr_t kHandleStep = 0x10;
    std::mutex lock_;
    uintptr_t nextHandle_ = 0x4B1E0000;  // far from small integers a test might pass as junk
    std::unordered_map<HostFileHandle, std::shared_ptr<HostFile>> files_;
};

FileTable& table() {
    static FileTable* instance = new FileTable;  // never destroyed: handles may outlive exit
    return *instance;
}

// hostFileRead reports its count in 32 signed bits, so one read delivers at most this.
constexpr uint32_t kMaxReadBytes = 0x7FFFFFFF;

}  // namespace

int32_t fileSeek(HostFileHandle handle, int64_t offset, int32_t origin) {
    auto file = table().find(handle);
    if (!file) return -1;
    std::lock_guard<std::mutex> hold(file->lock);
    return file->file.seek(offset, origin) < 0 ? -1 : 0;
}

int32_t fileRead(HostFileHandle handle, void* destination, uint32_t count) {
    auto file = table().find(handle);
    if (!file || destination == nullptr) return 0;
    std::lock_guard<std::mutex> hold(file->lock);
    int64_t got = file->file.read(destination, count < kMaxReadBytes ? count : kMaxReadBytes);
    return got < 0 ? 0 : static_cast<int32_t>(got);
}

}  // namespace kernel

using namespace kernel;

extern "C" {

HostFileHandle kernelOpenFile(const HostChar* name) {
    return orFailure<HostFileHandle>(nullptr, [&]() -> HostFileHandle {
        auto path = nativePath(name);
        if (!path) return nullptr;
        auto file = std::make_shared<HostFile>();
        file->file = os::File::openForReading(*path);
        if (!file->file.isOpen()) return nullptr;
        return table().add(std::move(file));
    });
}

void kernelCloseFile(HostFileHandle file) {
    ignoringFailure([&] { table().remove(file); });
}

int64_t kernelFileOffset(HostFileHandle handle) {
    return orFailure<int64_t>(-1, [&]() -> int64_t {
        auto file = table().find(handle);
        if (!file) return -1;
        std::lock_guard<std::mutex> hold(file->lock);
        return file->file.seek(0, 1);
    });
}

uint32_t kernelOpenFileCount(void) {
    return orFailure<uint32_t>(0, [] { return table().size(); });
}

}  // extern "C"

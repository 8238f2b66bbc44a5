#include "platform/kernel/ledger.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/counters.h"
#include "platform/kernel/host_side.h"
#include "platform/kernel/no_throw.h"
#include "platform/kernel/text.h"

namespace kernel {
namespace {

struct Entry {
    std::string tag;  // UTF-8
    int32_t line;
    uint64_t bytes;
};

// Ours: how many of the latest releases the ledger remembers.
constexpr size_t kReleasesKept = 256;

// Ours: what a fresh block holds. A host's blocks come with whatever was there before;
// a fixed non-zero pattern makes a caller that hands on bytes it never wrote show.
constexpr int kFreshBlockByte = 0xA5;

// Blocks by the order of their allocation, so that listings are stable, and the
// latest releases with the tag and line that hostFree was given.
class Ledger {
public:
    // Both maps or neither: a throw from the second insertion takes the first back.
    void add(const void* block, Entry entry) {
        std::lock_guard<std::mutex> hold(lock_);
        uint64_t serial = nextSerial_++;
        auto placed = bySerial_.emplace(serial, std::move(entry)).first;
        try {
            serialOf_.emplace(block, serial);
        } catch (...) {
            bySerial_.erase(placed);
            throw;
        }
    }

    // The block's entry goes; the release is remembered with the caller's tag and line.
    // bytes is the block's size, for the record.
    bool remove(const void* block, Entry release) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = serialOf_.find(block);
        if (found == serialOf_.end()) return false;
        release.bytes = bySerial_.at(found->second).bytes;
        bySerial_.erase(found->second);
        serialOf_.erase(found);
        remember(std::move(release));
        return true;
    }

    template <typename Visit>
    bool visitRelease(uint32_t index, Visit visit) {
        std::lock_guard<std::mutex> hold(lock_);
        if (index >= releases_.size()) return false;
        visit(releases_[releases_.size() - 1 - index]);
        return true;
    }

    void forgetReleases() {
        std::lock_guard<std::mutex> hold(lock_);
        releases_.clear();
    }

    uint32_t size() {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<uint32_t>(bySerial_.size());
    }

    template <typename Visit>
    bool visitAt(uint32_t index, Visit visit) {
        std::lock_guard<std::mutex> hold(lock_);
        if (index >= bySerial_.size()) return false;
        auto it = bySerial_.begin();
        std::advance(it, index);
        visit(it->second);
        return true;
    }

    template <typename Visit>
    bool visitBlock(const void* block, Visit visit) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = serialOf_.find(block);
        if (found == serialOf_.end()) return false;
        visit(bySerial_.at(found->second));
        return true;
    }

private:
    // The record of a release is a courtesy to tests: without memory for it, the block
    // is still released.
    void remember(Entry release) noexcept {
        try {
            if (releases_.size() == kReleasesKept) releases_.pop_front();
            releases_.push_back(std::move(release));
        } catch (...) {
        }
    }

    std::mutex lock_;
    uint64_t nextSerial_ = 0;
    std::deque<Entry> releases_;
    std::map<uint64_t, Entry> bySerial_;
    std::unordered_map<const void*, uint64_t> serialOf_;
};

Ledger& ledger() {
    static Ledger* instance = new Ledger;  // never destroyed: blocks may be freed during exit
    return *instance;
}

// Copies text into a buffer of capacity bytes, terminated, cut at a character boundary.
void copyTag(const std::string& text, char* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return;
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    while (length > 0 && length < text.size() && (text[length] & 0xC0) == 0x80) --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void report(const Entry& entry, char* tag, uint32_t tagCapacity, int32_t* line, uint64_t* bytes) {
    copyTag(entry.tag, tag, tagCapacity);
    if (line != nullptr) *line = entry.line;
    if (bytes != nullptr) *bytes = entry.bytes;
}

}  // namespace

void* ledgerAllocate(uint32_t count, uint32_t size, int32_t line, const HostChar* tag) {
    uint64_t bytes = uint64_t{count} * uint64_t{size};  // two 32-bit factors cannot overflow 64
    if (bytes > kMaxBlockBytes) return nullptr;
    // A block of 0 bytes is still a distinct block that must be freed.
    void* block = std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
    if (block == nullptr) return nullptr;
    std::memset(block, kFreshBlockByte, bytes == 0 ? 1 : static_cast<size_t>(bytes));
    try {
        ledger().add(block, Entry{tagText(tag), line, bytes});
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void ledgerRelease(void* block, int32_t line, const HostChar* tag) {
    Entry release{"", line, 0};
    try {
        release.tag = tagText(tag);
    } catch (...) {
        release.tag = "(no memory for the tag)";
    }
    // Unknown blocks (null, freed twice, not ours) are counted and left alone.
    if (block == nullptr || !ledger().remove(block, std::move(release))) {
        bump(counters().badFrees);
        return;
    }
    std::free(block);
}

void ledgerForgetReleases() { ledger().forgetReleases(); }

}  // namespace kernel

using namespace kernel;

extern "C" {

uint32_t kernelLedgerOutstanding(void) {
    return orFailure<uint32_t>(0, [] { return ledger().size(); });
}

int32_t kernelLedgerEntry(uint32_t index, char* tag, uint32_t tagCapacity, int32_t* line,
                          uint64_t* bytes) {
    return orFailure(0, [&] {
        return ledger().visitAt(index, [&](const Entry& entry) {
            report(entry, tag, tagCapacity, line, bytes);
        }) ? 1 : 0;
    });
}

int32_t kernelLedgerRelease(uint32_t index, char* tag, uint32_t tagCapacity, int32_t* line,
                            uint64_t* bytes) {
    return orFailure(0, [&] {
        return ledger().visitRelease(index, [&](const Entry& entry) {
            report(entry, tag, tagCapacity, line, bytes);
        }) ? 1 : 0;
    });
}

int32_t kernelLedgerFind(const void* block, char* tag, uint32_t tagCapacity, int32_t* line,
                         uint64_t* bytes) {
    return orFailure(0, [&] {
        return ledger().visitBlock(block, [&](const Entry& entry) {
            report(entry, tag, tagCapacity, line, bytes);
        }) ? 1 : 0;
    });
}

}  // extern "C"

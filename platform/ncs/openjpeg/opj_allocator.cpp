// OpenJPEG's allocation calls, as the linker redirects them: each block is asked of
// the calling thread's account first (opj_account.h), taken from the kept blocks
// when one fits (opj_block_cache.h), and only then from the system. Natively the
// size of a block is the allocator's own (malloc_usable_size), so nothing is added in
// front of the blocks and OpenJPEG's mixing of aligned and plain calls stays valid.
// On Windows blocks of up to 1 MiB are our own (opj_small_blocks.h), whose size
// their address tells, which spares the runtime's heap lock; the runtime's blocks
// are sized by _msize.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <malloc.h>

#include "platform/ncs/openjpeg/opj_account.h"
#include "platform/ncs/openjpeg/opj_block_cache.h"
#include "platform/ncs/openjpeg/opj_fault_injection.h"
#include "platform/ncs/openjpeg/opj_small_blocks.h"
#include "platform/ncs/openjpeg/opj_wrapped.h"

namespace {

using ncs::currentOpjAccount;

#ifdef _WIN32
size_t blockSize(void* p) { return ncs::anyBlockSize(p); }
// Only a codec's blocks are ours: what the runtime and the library allocate for
// themselves, some of it never freed, would keep the slabs past the library's end.
void* takeSmallBlock(size_t size) {
    return currentOpjAccount() != nullptr ? ncs::takeSmallBlock(size) : nullptr;
}
size_t smallBlockClass(size_t size) { return ncs::smallBlockClass(size); }
bool freeSmallBlock(void* p) { return ncs::freeSmallBlock(p); }
// OpenJPEG grows its buffers a step at a time: a new size in the block's own class
// keeps the block; a size of our classes moves it into one of our blocks, a larger
// one into the runtime's.
void* resize(void* p, size_t before, size_t size) {
    if (ncs::smallBlockSize(p) == 0) {
        void* moved = size != 0 ? takeSmallBlock(size) : nullptr;
        if (moved == nullptr) return __real_realloc(p, size);
        if (p != nullptr) {
            std::memcpy(moved, p, before < size ? before : size);
            __real_free(p);
        }
        return moved;
    }
    if (size == 0) {
        ncs::freeSmallBlock(p);
        return nullptr;
    }
    if (ncs::smallBlockClass(size) == before) return p;
    void* moved = takeSmallBlock(size);
    if (moved == nullptr) moved = __real_malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, before < size ? before : size);
    ncs::freeSmallBlock(p);
    return moved;
}
#else
// glibc's per-thread caches already spare its locks.
size_t blockSize(void* p) { return p != nullptr ? malloc_usable_size(p) : 0; }
void* takeSmallBlock(size_t) { return nullptr; }
size_t smallBlockClass(size_t) { return 0; }
bool freeSmallBlock(void*) { return false; }
void* resize(void* p, size_t, size_t size) { return __real_realloc(p, size); }
#endif

// Below this, a refused block is handed out all the same (the account failed):
// OpenJPEG 2.5 goes on after some small allocations fail (an image header's
// components, say) and then trips an assertion or a null pointer. Its large
// allocations, the ones a claim can inflate, it checks.
constexpr size_t kSmallBlock = size_t{64} << 10;

// Whether a block of bytes may be taken. A refusal, for the budget or by a test,
// marks the account failed for good, and from then on every large block is refused.
bool admit(size_t bytes) {
    ncs::OpjAccount* current = currentOpjAccount();
    if (current == nullptr) return true;
    const bool large = bytes >= kSmallBlock;
    if (large && current->failed()) return false;
    if (!ncs::opjInjectedFault() && current->reserve(bytes)) return true;
    current->refuse();
    if (large) return false;
    current->charge(bytes);
    return true;
}

// The estimate taken at admission is replaced by the block's true size.
void settle(size_t estimate, size_t actual) {
    ncs::OpjAccount* current = currentOpjAccount();
    if (current == nullptr) return;
    if (actual == 0) {
        current->release(estimate);
        current->refuse();
        return;
    }
    if (actual > estimate) {
        current->reserve(actual - estimate);
    } else {
        current->release(estimate - actual);
    }
}

// A block of before bytes became one of after, grow of which were reserved.
void adjust(size_t grow, size_t before, size_t after) {
    ncs::OpjAccount* current = currentOpjAccount();
    if (current == nullptr) return;
    const uint64_t now = after, then = uint64_t{before} + grow;
    if (now > then) {
        current->reserve(now - then);
    } else {
        current->release(then - now);
    }
}

void forget(size_t bytes) {
    ncs::OpjAccount* current = currentOpjAccount();
    if (current != nullptr) current->release(bytes);
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
    if (!admit(size)) return nullptr;
    void* p = ncs::takeKeptBlock(size, alignof(std::max_align_t));
    if (p == nullptr) {
        // Our block's size is its class's: asking the heap would take its lock.
        p = takeSmallBlock(size);
        if (p != nullptr) {
            settle(size, smallBlockClass(size));
            return p;
        }
        p = __real_malloc(size);
    }
    settle(size, blockSize(p));
    return p;
}

void* __wrap_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!admit(count * size)) return nullptr;
    void* p = ncs::takeKeptBlock(count * size, alignof(std::max_align_t));
    size_t got = 0;
    if (p != nullptr) {
        got = blockSize(p);
    } else if ((p = takeSmallBlock(count * size)) != nullptr) {
        got = smallBlockClass(count * size);
    }
    if (p != nullptr) {
        std::memset(p, 0, count * size);
    } else {
        p = __real_calloc(count, size);
        got = blockSize(p);
    }
    settle(count * size, got);
    return p;
}

void __wrap_free(void* p) {
    if (p == nullptr) return;
    const size_t size = blockSize(p);
    forget(size);
    // Ours first: a block of 1 MiB is ours and never enters the large-block cache.
    if (!freeSmallBlock(p) && !ncs::keepBlock(p, size)) __real_free(p);
}

void* __wrap_realloc(void* p, size_t size) {
    const size_t before = blockSize(p);
    const size_t grow = size > before ? size - before : 0;
    if (grow > 0 && !admit(grow)) return nullptr;
    void* moved = resize(p, before, size);
    if (moved == nullptr && size > 0) {
        settle(grow, 0);
        return nullptr;
    }
    adjust(grow, before, blockSize(moved));
    return moved;
}

#ifndef _WIN32
int __real_posix_memalign(void** out, size_t alignment, size_t size);

int __wrap_posix_memalign(void** out, size_t alignment, size_t size) {
    if (!admit(size)) return ENOMEM;
    if (void* kept = ncs::takeKeptBlock(size, alignment)) {
        *out = kept;
        settle(size, blockSize(kept));
        return 0;
    }
    int result = __real_posix_memalign(out, alignment, size);
    settle(size, result == 0 ? blockSize(*out) : 0);
    return result;
}
#endif

}  // extern "C"

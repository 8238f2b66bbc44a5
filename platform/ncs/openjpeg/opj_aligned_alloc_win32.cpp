// The aligned calls of Windows builds. MinGW's OpenJPEG imports _aligned_malloc,
// _aligned_realloc and _aligned_free from the C runtime; the linker wraps the
// imports' addresses (__imp_NAME), so ours are pointers to functions of ours, over
// the wrapped malloc and free (opj_allocator.cpp): the block from malloc holds the
// aligned one, with its own address just in front of it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/ncs/openjpeg/opj_small_blocks.h"
#include "platform/ncs/openjpeg/opj_wrapped.h"

namespace {

void* alignedMalloc(size_t size, size_t alignment) {
    alignment = std::max(alignment, sizeof(void*));
    if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
    auto* base = static_cast<uint8_t*>(__wrap_malloc(size + alignment + sizeof(void*)));
    if (base == nullptr) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(base) + sizeof(void*) + alignment - 1) &
                   ~uintptr_t(alignment - 1);
    void* p = reinterpret_cast<void*>(at);
    static_cast<void**>(p)[-1] = base;
    return p;
}

size_t alignedUsable(void* p) {
    auto* base = static_cast<uint8_t*>(static_cast<void**>(p)[-1]);
    return ncs::anyBlockSize(base) - size_t(static_cast<uint8_t*>(p) - base);
}

void alignedFree(void* p) {
    if (p != nullptr) __wrap_free(static_cast<void**>(p)[-1]);
}

void* alignedRealloc(void* p, size_t size, size_t alignment) {
    if (p == nullptr) return alignedMalloc(size, alignment);
    if (size == 0) {
        alignedFree(p);
        return nullptr;
    }
    void* moved = alignedMalloc(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, std::min(size, alignedUsable(p)));
    alignedFree(p);
    return moved;
}

}  // namespace

extern "C" {
void* (*__wrap___imp__aligned_malloc)(size_t, size_t) = alignedMalloc;
void* (*__wrap___imp__aligned_realloc)(void*, size_t, size_t) = alignedRealloc;
void (*__wrap___imp__aligned_free)(void*) = alignedFree;
}

// The C runtime's own calls behind the linker's --wrap (__real_), and our
// replacements (__wrap_), as the allocator's files call one another's.
#pragma once

#include <cstddef>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);

void* __wrap_malloc(size_t size);
void __wrap_free(void* p);
}

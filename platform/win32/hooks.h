// What the stand-ins read of the test hooks (test_hooks.h), each a copy taken under
// the hooks' lock.
#pragma once

#include <cstdint>

#include "platform/win32/convert.h"

namespace win32 {

Utf8Refusals utf8Refusals();
// True with the clock's value in start when a test froze it.
bool frozenTempNameClock(uint32_t& start);
// True when a test denied the attributes of names ending as path does.
bool attributesDenied(const char* path);

}  // namespace win32

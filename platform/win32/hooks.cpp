// The test hooks' settings: set by tests through test_hooks.h, read by the calls.
#include "platform/win32/hooks.h"

#include <cstring>
#include <mutex>

#include "platform/win32/test_hooks.h"

namespace win32 {
namespace {

struct Hooks {
    Utf8Refusals refusals;
    bool clockFrozen = false;
    uint32_t clock = 0;
    char deniedEnding[MAX_PATH] = {};

    // A bare Utf8Refusals has count 0 and refuses nothing, so the default of flags alone has to be
    // put in here.
    Hooks() { refusals.order[refusals.count++] = Utf8Refusal::Flags; }
};

// A fixed-size record behind one lock: reading it allocates nothing, so no call can
// fail for a hook's sake.
struct Guarded {
    std::mutex lock;
    Hooks hooks;
};

// Built on first use, so a hook can be set even while other statics are still being initialised.
Guarded& guarded() {
    static Guarded instance;
    return instance;
}

// Runs apply with the lock held, so apply must not call change() or current(): one thread cannot
// lock a std::mutex twice.
template <typename Change>
void change(Change&& apply) {
    Guarded& g = guarded();
    std::lock_guard<std::mutex> hold(g.lock);
    apply(g.hooks);
}

Hooks current() {
    Guarded& g = guarded();
    std::lock_guard<std::mutex> hold(g.lock);
    return g.hooks;
}

}  // namespace

Utf8Refusals utf8Refusals() { return current().refusals; }

bool frozenTempNameClock(uint32_t& start) {
    const Hooks hooks = current();
    start = hooks.clock;
    return hooks.clockFrozen;
}

bool attributesDenied(const char* path) {
    const Hooks hooks = current();
    const size_t length = std::strlen(path), endingLength = std::strlen(hooks.deniedEnding);
    // An empty ending would match every name, so it has to mean none. With path /tmp/a.tmp and
    // ending .tmp the comparison starts at 10 - 4 = 6.
    return endingLength != 0 && length >= endingLength &&
           std::strcmp(path + length - endingLength, hooks.deniedEnding) == 0;
}

}  // namespace win32

using namespace win32;

extern "C" {

void win32RefuseForUtf8(const Win32Utf8Refusal* order, uint32_t count) {
    change([&](Hooks& hooks) {
        hooks.refusals = Utf8Refusals{};
        // Entries past kMost are dropped, which keeps the writes inside order.
        for (uint32_t i = 0; i < count && hooks.refusals.count < Utf8Refusals::kMost; ++i)
            hooks.refusals.order[hooks.refusals.count++] =
                order[i] == WIN32_REFUSE_FLAGS ? Utf8Refusal::Flags : Utf8Refusal::UsedDefaultReport;
    });
}

void win32FreezeTempNameClock(uint32_t start) {
    change([&](Hooks& hooks) {
        hooks.clockFrozen = true;
        hooks.clock = start;
    });
}

void win32DenyAttributesOfNamesEnding(const char* ending) {
    change([&](Hooks& hooks) {
        // Cleared first, so null or an ending of 260 bytes or more denies nothing instead of
        // keeping the previous one.
        hooks.deniedEnding[0] = 0;
        if (ending != nullptr && std::strlen(ending) < sizeof hooks.deniedEnding)
            std::strcpy(hooks.deniedEnding, ending);
    });
}

void win32ResetTestHooks(void) {
    change([](Hooks& hooks) { hooks = Hooks{}; });
}

}  // extern "C"

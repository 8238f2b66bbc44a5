// The edge of every codec call that does work: no exception leaves the library. An
// allocation that throws becomes NCS_ERR_NO_MEMORY, saying what was too large; any
// other exception (a thread or a lock the system refused) becomes the same status,
// saying so. Both libraries' calls go through it, so a caller sees one behaviour.
#pragma once

#include <cstdio>
#include <new>
#include <stdexcept>

#include "codec/ncs.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

namespace ncs {

// Runs step; when it throws, runs unwind (which must not throw) and returns the status.
// what names the work for the detail: "the view", "the image".
// The detail is put together without allocating: memory may be what ran out.
template <typename Step, typename Unwind>
NCSError guardedCall(const char* what, Step step, Unwind unwind) noexcept {
    bool tooLarge = false;
    try {
        return step();
    } catch (const std::bad_alloc&) {
        tooLarge = true;
    } catch (const std::length_error&) {
        tooLarge = true;
    } catch (...) {
    }
    unwind();
    if (!tooLarge) return fail(NCS_ERR_NO_MEMORY, "the system refused a resource");
    char detail[128];
    std::snprintf(detail, sizeof detail, "%s is too large for this machine's memory", what);
    return fail(NCS_ERR_NO_MEMORY, detail);
}

template <typename Step>
NCSError guardedCall(const char* what, Step step) noexcept {
    return guardedCall(what, step, [] {});
}

}  // namespace ncs

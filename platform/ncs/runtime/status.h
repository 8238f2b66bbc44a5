// Sentences for the statuses, and the detail of the calling thread's last failure.
// Every failure with something to say beyond its status goes through fail(), so the
// host can tell a user why ("tile 3 is damaged: its SIZ is not the tile's").
#pragma once

#include <cstddef>
#include <string>

#include "codec/ncs.h"

namespace ncs {

const char* statusText(NCSError status);

// Records status and detail as the calling thread's last failure and returns status.
NCSError fail(NCSError status, const std::string& detail);
// The same without a string, for where an allocation may be what failed.
NCSError fail(NCSError status, const char* detail);
// Forgets the calling thread's last failure: each entry point starts with it.
void clearLastError();
// Valid until the thread's next failure or clearLastError.
const char* lastErrorDetail();
// The status recorded with that detail; NCS_SUCCESS when there is none.
NCSError lastErrorStatus();
// Sets the calling thread's last failure to one carried over from another thread.
void setLastError(NCSError status, const std::string& detail);

// Our limit on a detail's length, its end included.
constexpr size_t kDetailCapacity = 256;

// Keeps the calling thread's last failure through work that records its own (a task
// the thread runs while it waits for its group) and puts it back as it goes.
class KeptErrorDetail {
   public:
    KeptErrorDetail();
    ~KeptErrorDetail();
    KeptErrorDetail(const KeptErrorDetail&) = delete;
    KeptErrorDetail& operator=(const KeptErrorDetail&) = delete;

   private:
    NCSError keptStatus_;
    char kept_[kDetailCapacity];
};

}  // namespace ncs

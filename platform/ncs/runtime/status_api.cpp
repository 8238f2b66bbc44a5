// The two sentence calls and the last failure's status, compiled into each library, so that each tells of its own calls.
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

extern "C" {

const char* NCSGetErrorText(NCSError status) { return ncs::statusText(status); }

const char* NCSGetLastErrorText(void) { return ncs::lastErrorDetail(); }

NCSError NCSGetLastErrorStatus(void) { return ncs::lastErrorStatus(); }

}  // extern "C"

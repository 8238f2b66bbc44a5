// The edge of the codec's calls: whatever the work throws, the call returns a status
// with its reason, and the clean-up runs only when something was thrown.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/ncs/runtime/call_guard.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"
#include "test_names.h"

namespace ncstest {
namespace {

// One row of the table: a step to run under the guard, and the status, reason and clean-up that
// must come of it.
struct GuardCase {
    // Also gives the test its name, so two rows must not have texts that turn into the same name.
    const char* what;
    // A step that only throws must spell out its NCSError return type, since a lambda deduced as
    // void does not convert to this.
    std::function<NCSError()> step;
    NCSError expected;
    std::string detail;
    bool unwound;
};

class GuardedCall : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardedCall, ReturnsAStatusWithItsReason) {
    const GuardCase& c = GetParam();
    // The reason outlives the call that set it, so without this the step that returns, which
    // expects an empty one, could see an earlier reason.
    ncs::clearLastError();
    bool unwound = false;
    // "the view" becomes the subject of the memory sentence: "the view is too large for this
    // machine's memory".
    EXPECT_EQ(ncs::guardedCall("the view", c.step, [&] { unwound = true; }), c.expected);
    EXPECT_EQ(ncs::lastErrorDetail(), c.detail);
    EXPECT_EQ(unwound, c.unwound);
}

// The first step returns an error yet expects no clean-up: a failing status alone does not set it
// off, a throw does. The int 7 shows that exceptions outside std::exception are caught too.
INSTANTIATE_TEST_SUITE_P(
    Steps, GuardedCall,
    ::testing::Values(
        GuardCase{"a step that returns", [] { return NCS_ERR_VIEW; }, NCS_ERR_VIEW, "", false},
        GuardCase{"an allocation that throws",
                  []() -> NCSError { throw std::bad_alloc(); }, NCS_ERR_NO_MEMORY,
                  "the view is too large for this machine's memory", true},
        GuardCase{"a vector past its largest size",
                  []() -> NCSError { throw std::length_error("vector"); }, NCS_ERR_NO_MEMORY,
                  "the view is too large for this machine's memory", true},
        GuardCase{"a thread the system refuses",
                  []() -> NCSError {
                      // The error std::thread's constructor throws when no thread can be started,
                      // thrown here directly so that the test need not exhaust the system.
                      throw std::system_error(
                          std::make_error_code(std::errc::resource_unavailable_try_again));
                  },
                  NCS_ERR_NO_MEMORY, "the system refused a resource", true},
        GuardCase{"something else thrown", []() -> NCSError { throw 7; }, NCS_ERR_NO_MEMORY,
                  "the system refused a resource", true}),
    [](const ::testing::TestParamInfo<GuardCase>& p) { return testnames::fromText(p.param.what); });

}  // namespace
}  // namespace ncstest

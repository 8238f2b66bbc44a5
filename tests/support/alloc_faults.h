// Makes the n-th operator new of a stretch of code fail, to show that what runs there
// turns a lack of memory into its failure result instead of throwing. A program that
// links this library has its operator new and delete replaced; outside an armed
// stretch they behave as the standard ones.
#pragma once

#include <cstdint>

namespace allocfaults {

// While it lives, the n-th operator new from now (1 is the next), counted over all
// threads, throws std::bad_alloc; the calls after it succeed again.
class FailNthNew {
public:
    explicit FailNthNew(uint64_t n);
    ~FailNthNew();
    FailNthNew(const FailNthNew&) = delete;
    FailNthNew& operator=(const FailNthNew&) = delete;

    // True once the chosen call has failed.
    bool fired() const;
};

// Runs work with the 1st, 2nd, 3rd ... operator new failing in turn, until a run in
// which the fault never fired; check(n) follows each run. Returns the number of runs.
template <typename Work, typename Check>
uint64_t failEachNewInTurn(Work work, Check check, uint64_t limit = 100000) {
    for (uint64_t n = 1; n <= limit; ++n) {
        bool fired = false;
        {
            FailNthNew fault(n);
            work();
            fired = fault.fired();
        }
        check(n, fired);
        if (!fired) return n;
    }
    return limit;
}

}  // namespace allocfaults

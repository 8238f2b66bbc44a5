// OpenJPEG's memory, accounted per codec. OpenJPEG is linked statically and its
// malloc, calloc, realloc, aligned allocations, free and thread starts are routed
// to us by the linker (--wrap, see CMakeLists.txt and opj_allocator.cpp). Two things
// follow:
// - a failed allocation is seen: OpenJPEG 2.5 goes on after some of them and
//   reports success with wrong pixels or a codestream that does not decode;
// - what one codec may hold is bounded by a budget derived from its tile, so no
//   file, whatever its markers claim, drives a tile's codec past it.
// Threads that OpenJPEG starts for a codec count against the account of the thread
// that started them (opj_threads.cpp). Allocations outside any account pass straight
// through.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"

namespace ncs {

class OpjAccount {
public:
    explicit OpjAccount(uint64_t budgetBytes) : budget_(budgetBytes) {}
    ~OpjAccount();
    OpjAccount(const OpjAccount&) = delete;
    OpjAccount& operator=(const OpjAccount&) = delete;

    // True once an allocation was refused: by the system, or for the budget.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    uint64_t peakBytes() const { return peak_.load(std::memory_order_relaxed); }
    uint64_t budgetBytes() const { return budget_; }
    // NCS_ERR_NO_MEMORY with its detail when an allocation failed, else status.
    NCSError verdict(NCSError status) const;

    // For the allocator: false (and failed from then on) when bytes do not fit.
    bool reserve(uint64_t bytes);
    // Counts bytes beyond the budget, for a block handed out after a refusal.
    void charge(uint64_t bytes);
    // Never below zero: a block taken outside the account may be freed inside it.
    void release(uint64_t bytes);
    void refuse() { failed_.store(true, std::memory_order_release); }

private:
    const uint64_t budget_;
    std::atomic<uint64_t> live_{0};
    std::atomic<uint64_t> peak_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> overBudget_{false};
};

// While it lives, OpenJPEG's allocations on this thread go to account.
class OpjAccountScope {
public:
    explicit OpjAccountScope(OpjAccount& account);
    ~OpjAccountScope();
    OpjAccountScope(const OpjAccountScope&) = delete;
    OpjAccountScope& operator=(const OpjAccountScope&) = delete;

private:
    OpjAccount* outer_;
};

// The calling thread's account, or null; for the allocator and the thread starts.
OpjAccount* currentOpjAccount();
void setCurrentOpjAccount(OpjAccount* account);

// True when the calling thread's account has seen a failed allocation.
bool opjAllocationFailed();

// Budgets of one tile's codec: its samples at 32 bits in the codec's buffers a few
// times over (tile data, code blocks, wavelet and sparse arrays), its codestream
// twice and a fixed part for the codec's own structures and stream buffers.
uint64_t tileDecodeBudget(const ContainerHeader& header, uint32_t reduce, uint64_t codestreamBytes);
uint64_t tileEncodeBudget(const ContainerHeader& header);

// Tests and measures only: the largest peak of the accounts closed since the last
// call, in bytes and in thousandths of their budget.
struct OpjPeaks {
    uint64_t bytes = 0;
    uint64_t perMille = 0;
};
OpjPeaks opjTakePeaks();

}  // namespace ncs

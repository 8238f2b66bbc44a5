// Nothing is thrown out of the kernel: a failure inside an exported call, a lack of
// memory or a lock that cannot be taken, comes back as that call's failure result.
#pragma once

namespace kernel {

template <typename Result, typename Work>
Result orFailure(Result failure, Work work) noexcept {
    try {
        return work();
    } catch (...) {
        return failure;
    }
}

// The same for calls that return nothing.
template <typename Work>
void ignoringFailure(Work work) noexcept {
    try {
        work();
    } catch (...) {
    }
}

}  // namespace kernel

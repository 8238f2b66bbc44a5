// Two of the kernel's services as the filter meets them, recorded on their way to
// the kernel: the test program defines and exports them, so the filter binds here,
// and each call goes on to the kernel's own. The copy's answer can be scripted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace host_calls {

struct RowFetch {
    int32_t row;
    int32_t byteCount;
    int32_t answered;
};

// Clears the record and the scripted answer.
void reset();
// Every hostGetBitmapRow since the last reset, in order.
const std::vector<RowFetch>& rowFetches();
// hostCopyFile copies as the kernel does, then answers this instead of the kernel's result.
void answerCopyWith(std::optional<int32_t> answer);

}  // namespace host_calls

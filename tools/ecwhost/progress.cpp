#include "tools/ecwhost/progress.h"

#include <cstdio>

Progress::~Progress() {
    if (shown_ && percent_ >= 0) std::fputc('\n', stderr);
}

void Progress::update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    int percent = static_cast<int>(done * 100 / total);
    if (percent == percent_) return;
    percent_ = percent;
    std::fprintf(stderr, "\r%s %3d%%", label_.c_str(), percent);
    std::fflush(stderr);
}

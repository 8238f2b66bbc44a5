#include "tools/ecwhost/progress.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

namespace {

constexpr int kStepsOnTerminal = 100;
constexpr int kStepsInLog = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

bool progressShown(ProgressMode mode) {
    if (mode == ProgressMode::automatic) return isTerminal(stderr);
    return mode == ProgressMode::shown;
}

Progress::Progress(bool shown, std::string label)
    : shown_(shown), terminal_(shown && isTerminal(stderr)), label_(std::move(label)) {}

Progress::~Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    endLine();
}

void Progress::update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    if (done > total) done = total;
    int steps = terminal_ ? kStepsOnTerminal : kStepsInLog;
    int step = static_cast<int>(done * uint64_t(steps) / total);
    if (step <= shownStep_) return;
    if (terminal_) {
        std::fprintf(stderr, "\r%s %3d%%", label_.c_str(), step);
    } else {
        if (shownStep_ < 0) std::fprintf(stderr, "%s", label_.c_str());
        // Every tenth in turn, so that a log reads the same however fast the job went.
        for (int tenth = shownStep_ + 1; tenth <= step; ++tenth) std::fprintf(stderr, " %d%%", tenth * 10);
    }
    shownStep_ = step;
    std::fflush(stderr);
}

void Progress::finish() {
    update(1, 1);
    std::lock_guard<std::mutex> lock(mutex_);
    endLine();
}

void Progress::endLine() {
    if (ended_ || shownStep_ < 0) return;
    ended_ = true;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

ProgressPoller::ProgressPoller(std::function<void()> poll) : poll_(std::move(poll)) {
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kPollInterval, [this] { return stopping_; })) poll_();
    });
}

ProgressPoller::~ProgressPoller() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

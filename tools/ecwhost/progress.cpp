/*
 * Draws one progress line on standard error, either redrawn in place on a terminal or grown by
 * tenths in a log. update() turns a phase and its fraction into a share of the whole job, and
 * draw() decides whether that share is worth printing. mutex_ covers the drawing state, so draw()
 * and endLine() must be called with it held. ProgressPoller is separate: it calls a function at
 * intervals on a thread of its own until it is destroyed.
 */
#include "tools/ecwhost/progress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// _isatty is true for any character device, the NUL device included; only a console
// answers GetConsoleMode.
bool isTerminal(std::FILE* stream) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}
#else
bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
#endif

namespace {

constexpr int kStepsOnTerminal = 1000;  // tenths of a percent
constexpr int kStepsInLog = 10;
// At most about ten redraws a second on a terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr size_t kDefaultColumns = 80;

size_t terminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen))
        return static_cast<size_t>(screen.srWindow.Right - screen.srWindow.Left + 1);
#else
    struct winsize size {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return kDefaultColumns;
}

}  // namespace

bool progressShown(ProgressMode mode) {
    if (mode == ProgressMode::automatic) return isTerminal(stderr);
    return mode == ProgressMode::shown;
}

Progress::Progress(bool shown, std::string label, std::vector<ProgressPhase> phases)
    : shown_(shown), terminal_(shown && isTerminal(stderr)), label_(std::move(label)), phases_(std::move(phases)) {
    for (const ProgressPhase& phase : phases_) totalWeight_ += phase.weight;
}

Progress::~Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    endLine();
}

void Progress::update(size_t phase, double fraction) {
    if (!shown_ || phase >= phases_.size() || totalWeight_ <= 0) return;
    // With weights 1 and 3, phase 1 at 0.5 gives (1 + 1.5) / 4 = 0.625, which draw() shows as
    // 62.5% on a terminal and 60% in a log.
    double done = 0;
    for (size_t k = 0; k < phase; ++k) done += phases_[k].weight;
    done += phases_[phase].weight * std::clamp(fraction, 0.0, 1.0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) draw(done / totalWeight_, phases_[phase].name);
}

void Progress::draw(double whole, const char* phase) {
    int steps = terminal_ ? kStepsOnTerminal : kStepsInLog;
    int step = std::min(steps, static_cast<int>(whole * steps));
    // The shown step only grows, so a late or repeated report prints nothing.
    if (step <= shownStep_) return;
    if (terminal_) {
        auto now = std::chrono::steady_clock::now();
        // The first and the last step skip the interval; a report dropped here leaves shownStep_
        // alone, so a later one can still draw.
        if (step < steps && shownStep_ >= 0 && now - lastDrawn_ < kRedrawInterval) return;
        lastDrawn_ = now;
        char figure[16];
        std::snprintf(figure, sizeof figure, " %5.1f%%", step / 10.0);
        // One column short of the width, since a full line wraps on some terminals; the
        // phase's name gives way first, then the label, the figure last.
        const size_t room = terminalColumns() - 1;
        const size_t figureSize = std::strlen(figure);
        std::string line = label_.substr(0, room > figureSize ? room - figureSize : 0) + figure + " " +
                           (step < steps ? phase : "done");
        line.resize(std::min(line.size(), room));
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    } else {
        if (shownStep_ < 0) std::fprintf(stderr, "%s", label_.c_str());
        // Every tenth in turn, so that a log reads the same however fast the job went.
        for (int tenth = shownStep_ + 1; tenth <= step; ++tenth) std::fprintf(stderr, " %d%%", tenth * 10);
    }
    shownStep_ = step;
    std::fflush(stderr);
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && !ended_) draw(1.0, "");
    endLine();
}

void Progress::endLine() {
    // Without anything drawn there is no line to end, and ended_ keeps finish() followed by the
    // destructor from writing a second newline.
    if (ended_ || shownStep_ < 0) return;
    ended_ = true;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

ProgressPoller::ProgressPoller(std::function<void()> poll) : poll_(std::move(poll)) {
    thread_ = std::thread([this] {
        // The lock is held while poll_ runs and released only during the wait, so the destructor
        // waits for a running poll_; poll_ must not destroy the poller, which would join its own
        // thread.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, kPollInterval, [this] { return stopping_; })) poll_();
    });
}

ProgressPoller::~ProgressPoller() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that the change cannot fall between the thread's check and its
        // wait, where the wake-up would be lost.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

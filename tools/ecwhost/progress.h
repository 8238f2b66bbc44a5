// One line of progress on the standard error stream for a whole job, made of phases
// (reading, coding, writing) each weighted by its share of the job's time. On a
// terminal the line is redrawn in place, at most ten times a second and cut to the
// terminal's width; elsewhere (when forced) every tenth is appended, so that a log
// holds one clean line. The line always ends with a newline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/ecwhost/arguments.h"

// Whether the stream is a terminal.
bool isTerminal(std::FILE* stream);

// Whether to show progress: on for a terminal unless told otherwise.
bool progressShown(ProgressMode mode);

struct ProgressPhase {
    const char* name;  // "coding"
    double weight;     // its share of the job, of the sum of the weights
};

class Progress {
public:
    Progress(bool shown, std::string label, std::vector<ProgressPhase> phases);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Phase phase is done to fraction (0 to 1); the phases before it are done whole.
    // Callable from any thread.
    void update(size_t phase, double fraction);
    // 100% and the end of the line.
    void finish();

private:
    void draw(double whole, const char* phase);
    void endLine();

    bool shown_;
    bool terminal_;
    std::string label_;
    std::vector<ProgressPhase> phases_;
    double totalWeight_ = 0;
    std::mutex mutex_;
    int shownStep_ = -1;
    std::chrono::steady_clock::time_point lastDrawn_;
    bool ended_ = false;
};

// Calls poll every tick on a thread of its own while it lives, for a progress that
// only counters elsewhere can tell (the filter's save, the encoder's rows).
class ProgressPoller {
public:
    explicit ProgressPoller(std::function<void()> poll);
    ~ProgressPoller();
    ProgressPoller(const ProgressPoller&) = delete;
    ProgressPoller& operator=(const ProgressPoller&) = delete;

private:
    std::function<void()> poll_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

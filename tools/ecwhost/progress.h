// One line of progress on the standard error stream for a whole job. On a terminal the
// percentage is rewritten in place; elsewhere (when forced) every tenth is appended, so
// that a log holds one clean line. The line always ends with a newline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/ecwhost/arguments.h"

#include <cstdio>

// Whether the stream is a terminal.
bool isTerminal(std::FILE* stream);

// Whether to show progress: on for a terminal unless told otherwise.
bool progressShown(ProgressMode mode);

class Progress {
public:
    Progress(bool shown, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows done of total when the step has changed; callable from any thread.
    void update(uint64_t done, uint64_t total);
    // 100% and the end of the line.
    void finish();

private:
    void endLine();

    bool shown_;
    bool terminal_;
    std::string label_;
    std::mutex mutex_;
    int shownStep_ = -1;
    bool ended_ = false;
};

// Calls poll every tick on a thread of its own while it lives, for a progress that
// only a counter elsewhere can tell (the filter's save).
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

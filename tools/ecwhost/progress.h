// A percentage line on the standard error stream, for loads that asked for one.
#pragma once

#include <cstdint>
#include <string>

class Progress {
public:
    Progress(bool shown, std::string label) : shown_(shown), label_(std::move(label)) {}
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Rewrites the line when the whole percentage has changed.
    void update(uint64_t done, uint64_t total);

private:
    bool shown_;
    std::string label_;
    int percent_ = -1;
};

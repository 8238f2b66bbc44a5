// An output file that the host writes itself: written under a temporary name beside
// its destination and moved into place only by commit(). Until then a failure leaves no
// partial file behind, and an older file of the destination's name stays as it was.
#pragma once

#include <filesystem>

namespace fs = std::filesystem;

class PendingOutput {
public:
    explicit PendingOutput(const fs::path& destination);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Where to write now.
    const fs::path& path() const { return pending_; }
    // Moves the written file to the destination; throws when it cannot.
    void commit();

private:
    fs::path destination_;
    fs::path pending_;
    bool committed_ = false;
};

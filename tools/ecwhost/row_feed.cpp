#include "tools/ecwhost/row_feed.h"

#include <algorithm>
#include <cstring>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/row_buffer.h"

namespace {

// Ours: the rows decoded ahead of the filter, within this many bytes: enough for the
// decoder to run on while the compressor takes a row of tiles at a time.
constexpr uint64_t kWindowBytes = uint64_t{32} << 20;
constexpr uint32_t kMinWindowLines = 16;
constexpr uint32_t kMaxWindowLines = 1024;

// Thrown into the decoder to end it when the feed stops.
struct DecoderStopped {};

}  // namespace

RowFeed::RowFeed(std::unique_ptr<InputImage> image, bool bottomUp, Reopen reopen)
    : image_(std::move(image)),
      reopen_(std::move(reopen)),
      bottomUp_(bottomUp),
      height_(image_->size().height),
      lineBytes_(size_t{3} * image_->size().width),
      window_(image_->linesInOrder() ? rowsWithin(kWindowBytes, lineBytes_, kMinWindowLines, kMaxWindowLines, height_) : 1),
      spool_(image_->linesInOrder() ? nullptr : std::make_unique<TemporaryFile>()),
      ring_(size_t{window_} * lineBytes_) {
    thread_ = std::thread([this] { decode(); });
}

RowFeed::~RowFeed() { stop(); }

void RowFeed::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    lineReady_.notify_all();
    roomFreed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RowFeed::decode() {
    try {
        image_->readRows(
            [this](uint32_t y) { return spool_ ? spooledLine(y) : streamedLine(y); },
            [this](uint64_t done, uint64_t total) {
                throwIfInterrupted();
                decoded_.store(double(done) / double(total));
            });
        std::unique_lock<std::mutex> lock(mutex_);
        lineDone(lock);
    } catch (const DecoderStopped&) {
    } catch (...) {
        std::lock_guard<std::mutex> hold(mutex_);
        failure_ = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
    }
    lineReady_.notify_all();
}

// The line the decoder filled last is complete once it asks for another, or ends.
void RowFeed::lineDone(std::unique_lock<std::mutex>& lock) {
    if (filling_ < 0) return;
    const uint64_t line = static_cast<uint64_t>(filling_);
    filling_ = -1;
    if (spool_) {
        // Written without the lock: only the decoder touches the spool until it ends.
        lock.unlock();
        spool_->writeAt(line * lineBytes_, ring_.data(), lineBytes_);
        lock.lock();
        spooledLines_ = std::max(spooledLines_, line + 1);
        return;
    }
    complete_ = line + 1;
    if (lineWanted_ != 0 && complete_ >= lineWanted_) lineReady_.notify_one();
}

uint8_t* RowFeed::streamedLine(uint32_t line) {
    std::unique_lock<std::mutex> lock(mutex_);
    lineDone(lock);
    if (line != complete_) throw imagefiles::ImageError("was read out of order");
    // Room for the line: the ring gives up its oldest lines once the filter is past them.
    auto room = [&] {
        while (complete_ - oldest_ >= window_ && oldest_ < wanted_) ++oldest_;
        return stopping_ || complete_ - oldest_ < window_;
    };
    if (!room()) {
        roomWanted_ = oldest_ + std::min(kRowsPerWake, std::max(window_ / 2, 1u));
        roomFreed_.wait(lock, room);
        roomWanted_ = 0;
    }
    if (stopping_) throw DecoderStopped{};
    filling_ = line;
    return &ring_[size_t{line % window_} * lineBytes_];
}

// Every visit of a line starts from what the last one left (interlaced passes fill in).
uint8_t* RowFeed::spooledLine(uint32_t line) {
    std::unique_lock<std::mutex> lock(mutex_);
    lineDone(lock);
    if (stopping_) throw DecoderStopped{};
    filling_ = line;
    const bool visited = line < spooledLines_;
    lock.unlock();
    if (visited) spool_->readAt(uint64_t{line} * lineBytes_, ring_.data(), lineBytes_);
    else std::memset(ring_.data(), 0, lineBytes_);
    return ring_.data();
}

bool RowFeed::supply(uint32_t row, uint8_t* destination, uint32_t byteCount) {
    if (row >= height_) return false;
    const uint32_t line = bottomUp_ ? height_ - 1 - row : row;
    const size_t count = std::min<size_t>(byteCount, lineBytes_);
    return spool_ ? copySpooled(line, destination, count) : copyStreamed(line, destination, count);
}

// The decoder is stopped and started again from the top, with the filter's furthest
// line set back to this one, so that the window keeps it when it comes round.
bool RowFeed::decodeAgainFor(uint32_t line) {
    if (!reopen_) {
        refusal_ = "the filter asked again for its line " + std::to_string(line + 1) +
                   ", which standard input cannot give a second time";
        return false;
    }
    stop();
    if (failure_) return false;
    try {
        image_ = reopen_();
    } catch (...) {
        failure_ = std::current_exception();
        return false;
    }
    complete_ = oldest_ = 0;
    wanted_ = line;
    filling_ = -1;
    finished_ = stopping_ = false;
    thread_ = std::thread([this] { decode(); });
    return true;
}

bool RowFeed::copyStreamed(uint32_t line, uint8_t* destination, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (line < oldest_) {
        lock.unlock();
        if (!decodeAgainFor(line)) return false;
        lock.lock();
    }
    if (line > wanted_) {
        wanted_ = line;
        if (roomWanted_ != 0 && wanted_ >= roomWanted_) roomFreed_.notify_one();
    }
    if (complete_ <= line) {
        // The decoder may free every line before this one: the window from here on.
        const uint64_t enough = std::min<uint64_t>(
            {uint64_t{line} + std::min(kRowsPerWake, window_ - 1), uint64_t{height_} - 1});
        lineWanted_ = enough + 1;
        lineReady_.wait(lock, [&] { return complete_ > enough || finished_ || stopping_; });
        lineWanted_ = 0;
    }
    if (complete_ <= line) return false;
    std::memcpy(destination, &ring_[size_t{line % window_} * lineBytes_], count);
    return true;
}

bool RowFeed::copySpooled(uint32_t line, uint8_t* destination, size_t count) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        lineReady_.wait(lock, [&] { return finished_ || stopping_; });
        if (failure_ || stopping_ || line >= spooledLines_) return false;
    }
    try {
        spool_->readAt(uint64_t{line} * lineBytes_, destination, count);
        return true;
    } catch (const ToolError&) {
        return false;
    }
}

void RowFeed::finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

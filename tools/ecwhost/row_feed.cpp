#include "tools/ecwhost/row_feed.h"

#include <algorithm>
#include <cstring>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/row_buffer.h"

namespace {

// Ours: the rows decoded ahead of the filter, within this many bytes: enough for the
// decoder to run on while the compressor takes a row of tiles at a time. Lines past
// 2 MiB get fewer than 16 rows, one at least, so that the window stays within its
// bytes whatever width a header claims before its first line.
constexpr uint64_t kWindowBytes = uint64_t{32} << 20;
constexpr uint32_t kMinWindowLines = 1;
constexpr uint32_t kMaxWindowLines = 1024;

// Thrown into the decoder to end it when the feed stops.
struct DecoderStopped {};

}  // namespace

RowFeed::RowFeed(std::unique_ptr<InputImage> image, bool bottomUp, Reopen reopen)
    : image_(std::move(image)),
      reopen_(std::move(reopen)),
      bottomUp_(bottomUp),
      orientation_(image_->orientation()),
      stored_(image_->storedSize()),
      height_(image_->size().height),
      lineBytes_(size_t{3} * image_->size().width),
      storedLineBytes_(size_t{3} * stored_.width),
      window_(image_->linesInOrder() ? rowsWithin(kWindowBytes, lineBytes_, kMinWindowLines, kMaxWindowLines, height_) : 1),
      spool_(image_->linesInOrder() ? nullptr : std::make_unique<TemporaryFile>()),
      ring_(size_t{window_} * storedLineBytes_) {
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
        spool_->writeAt(line * storedLineBytes_, ring_.data(), storedLineBytes_);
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
    if (visited) spool_->readAt(uint64_t{line} * storedLineBytes_, ring_.data(), storedLineBytes_);
    else std::memset(ring_.data(), 0, storedLineBytes_);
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
        if (failure_ || stopping_ || spooledLines_ < stored_.height) return false;
    }
    try {
        if (orientation_ == 1) {
            spool_->readAt(uint64_t{line} * lineBytes_, destination, count);
            return true;
        }
        if (line < bandFirst_ || line >= bandFirst_ + bandLines_) gatherBand(line);
        std::memcpy(destination, &band_[size_t{line - bandFirst_} * lineBytes_], count);
        return true;
    } catch (const ToolError&) {
        return false;
    }
}

// The band of oriented lines that holds line, reaching forward from it, or back when
// the filter goes up the image (a bottom-up bitmap).
void RowFeed::gatherBand(uint32_t line) {
    const bool transposed = orientation_ >= 5;
    const uint32_t lines = transposed ? rowsWithin(kWindowBytes, lineBytes_, 1, kMaxWindowLines, height_) : 1;
    const bool goingUp = bandLines_ > 0 && line < bandFirst_;
    const uint32_t first = goingUp ? line - std::min(line, lines - 1) : std::min(line, height_ - lines);
    band_.resize(size_t{lines} * lineBytes_);
    bandFirst_ = first;
    bandLines_ = 0;  // until the band is whole
    if (transposed) {
        gatherTransposed(first, lines);
    } else {
        // A stored line, perhaps the other end's, perhaps mirrored.
        uint32_t storedX = 0, storedY = 0;
        imagefiles::storedPixel({stored_.width, stored_.height}, orientation_, 0, first, storedX, storedY);
        spool_->readAt(uint64_t{storedY} * storedLineBytes_, band_.data(), lineBytes_);
        if (storedX != 0)
            for (size_t left = 0, right = stored_.width - 1; left < right; ++left, --right)
                std::swap_ranges(&band_[3 * left], &band_[3 * left + 3], &band_[3 * right]);
    }
    bandLines_ = lines;
}

// Oriented lines first to first + lines - 1 are stored columns (orientations 5 to 8):
// a run of each stored line is read, and its pixels dealt out to the band's lines.
void RowFeed::gatherTransposed(uint32_t first, uint32_t lines) {
    // 5 and 6 show stored column c as line c, 7 and 8 as line width - 1 - c; 5 and 8
    // show stored line r at column r, 6 and 7 at column height - 1 - r.
    const bool columnsReversed = orientation_ == 7 || orientation_ == 8;
    const bool rowsReversed = orientation_ == 6 || orientation_ == 7;
    const uint32_t leftmost = columnsReversed ? stored_.width - first - lines : first;
    std::vector<uint8_t> run(size_t{3} * lines);
    for (uint32_t storedY = 0; storedY < stored_.height; ++storedY) {
        spool_->readAt(uint64_t{storedY} * storedLineBytes_ + uint64_t{3} * leftmost, run.data(), run.size());
        const size_t x = rowsReversed ? stored_.height - 1 - storedY : storedY;
        for (uint32_t k = 0; k < lines; ++k) {
            const uint32_t storedX = leftmost + k;
            const uint32_t y = columnsReversed ? stored_.width - 1 - storedX : storedX;
            std::memcpy(&band_[size_t{y - first} * lineBytes_ + 3 * x], &run[size_t{3} * k], 3);
        }
    }
}

void RowFeed::finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

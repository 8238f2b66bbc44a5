/*
 * Runs an image writer on its own thread, fed from a ring of rows that push fills and nextLine
 * empties. Two running counts under one mutex, pushed_ and released_, decide who waits: their
 * difference is the rows held, and a row's slot is its number modulo depth_. A failure in the
 * writer is kept and rethrown by finish, on the caller's thread.
 */
#include "tools/ecwhost/image_encoder.h"

#include <algorithm>
#include <cstring>

#include "tools/ecwhost/interrupts.h"
#include "tools/ecwhost/output_image.h"
#include "tools/ecwhost/row_buffer.h"

namespace {

// Ours: rows queued between the filter and the encoder, within this many bytes.
constexpr uint64_t kQueueBytes = uint64_t{16} << 20;
constexpr uint32_t kMinQueueLines = 4;
constexpr uint32_t kMaxQueueLines = 256;

// Thrown into the encoder to end it when the load stops.
struct EncoderStopped {};

}  // namespace

ImageEncoder::ImageEncoder(std::FILE* stream, std::string name, ImageFormat format, hostdriver::ImageSize size,
                           const imagefiles::WriteOptions& options)
    : name_(std::move(name)),
      size_(size),
      lineBytes_(size_t{3} * size.width),
      depth_(rowsWithin(kQueueBytes, lineBytes_, kMinQueueLines, kMaxQueueLines, size.height)),
      queue_(size_t{depth_} * lineBytes_) {
    // Started in the body, once the queue and the locks exist, because encode uses them at once.
    // The stream must stay open until the thread is joined.
    thread_ = std::thread([this, stream, format, options] { encode(stream, format, options); });
}

ImageEncoder::~ImageEncoder() { stop(); }

void ImageEncoder::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    rowsReady_.notify_all();
    roomFreed_.notify_all();
    // finish and then the destructor both come here; the second time there is nothing left to
    // join.
    if (thread_.joinable()) thread_.join();
}

void ImageEncoder::encode(std::FILE* stream, ImageFormat format, const imagefiles::WriteOptions& options) {
    try {
        writeImage(stream, name_, format, size_, [this](uint32_t y) { return nextLine(y); },
                   [this](uint64_t done, uint64_t total) { written_.store(double(done) / double(total)); }, options);
    } catch (const EncoderStopped&) {
    } catch (...) {
        std::lock_guard<std::mutex> hold(mutex_);
        failure_ = std::current_exception();
        failed_ = true;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Done on success, failure and stop alike, since finish waits for this count and would
        // otherwise never wake.
        released_ = size_.height;
    }
    roomFreed_.notify_all();
}

// The writer is done with every row before the one it asks for.
const uint8_t* ImageEncoder::nextLine(uint32_t y) {
    throwIfInterrupted();  // an interrupted load writes no more
    std::unique_lock<std::mutex> lock(mutex_);
    released_ = y;
    if (roomWanted_ != 0 && released_ >= roomWanted_) roomFreed_.notify_one();
    if (pushed_ <= y) {
        // Waits for several rows at once to save wake-ups, but never for more than the ring holds
        // or the image has. With depth 8 and y 10, row 17 is the furthest that fits; waiting for
        // row 18 would block both threads.
        const uint64_t enough = std::min<uint64_t>({uint64_t{y} + kRowsPerWake, released_ + depth_ - 1, size_.height - 1});
        rowsWanted_ = enough + 1;
        rowsReady_.wait(lock, [&] { return pushed_ > enough || stopping_; });
        rowsWanted_ = 0;
    }
    if (pushed_ <= y) throw EncoderStopped{};
    // Valid until the next call, which releases this row and lets push overwrite it.
    return &queue_[size_t{y % depth_} * lineBytes_];
}

bool ImageEncoder::push(const uint8_t* line) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto room = [&] { return pushed_ - released_ < depth_ || failed_ || stopping_; };
    if (!room()) {
        // Sleeps until a batch of slots is free, not just one. With 20 rows pushed, depth 8 and a
        // batch of 4, it is woken when the encoder asks for row 16.
        roomWanted_ = pushed_ - depth_ + std::min(kRowsPerWake, std::max(depth_ / 2, 1u));
        roomFreed_.wait(lock, room);
        roomWanted_ = 0;
    }
    if (failed_ || stopping_ || pushed_ >= size_.height) return false;
    // The slot is the encoder's no longer, and not yet again: copied outside the lock.
    uint8_t* slot = &queue_[size_t{pushed_ % depth_} * lineBytes_];
    // pushed_ still excludes this row, so the encoder cannot read it half copied. This relies on a
    // single thread calling push.
    lock.unlock();
    std::memcpy(slot, line, lineBytes_);
    lock.lock();
    ++pushed_;
    if (rowsWanted_ != 0 && pushed_ >= rowsWanted_) rowsReady_.notify_one();
    return true;
}

void ImageEncoder::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Every row must have been pushed, or push have returned false; otherwise the encoder
        // waits for rows and this waits for the encoder.
        roomFreed_.wait(lock, [&] { return released_ >= size_.height; });
    }
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

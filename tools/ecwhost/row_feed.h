// A save's input as the kernel's row source: the image is decoded on a thread of its
// own, a bounded number of rows ahead of the rows the filter asks for, so that decoding
// overlaps coding. An image that cannot be read top to bottom once (interlaced PNG) is
// first spooled to a temporary file and served from it by
// offset reads; so is one whose orientation turns it (a TIFF orientation tag or a JPEG's
// EXIF), its turned lines gathered from the spool a band at a time. Memory holds a
// window of rows either way, whatever the image's height.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/ecwhost/input_image.h"
#include "tools/ecwhost/temp_folder.h"

class RowFeed {
public:
    // Opens the image again from its start; empty for an input that cannot be read twice
    // (standard input).
    using Reopen = std::function<std::unique_ptr<InputImage>()>;

    // Starts decoding image. bottomUp: row r of the bitmap is image line height - 1 - r.
    // A streamed row asked for after it has left the window is had by decoding the
    // image again from the top, through reopen. Throws when a spool is needed and
    // cannot be made.
    RowFeed(std::unique_ptr<InputImage> image, bool bottomUp, Reopen reopen);
    // Stops the decoder (it gives up at its next line) and waits for it.
    ~RowFeed();
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;

    // The row source of the bitmap: waits until the row is decoded and copies byteCount
    // bytes of it (at most one row's). False when it cannot be had: the decoder failed,
    // or the row has left the window of an input that cannot be read twice.
    bool supply(uint32_t row, uint8_t* destination, uint32_t byteCount);

    // The image being read (for its notes once the feed is finished).
    const InputImage& image() const { return *image_; }
    // Why a row could not be had when the decoder did not fail, or empty.
    const std::string& refusal() const { return refusal_; }

    // Whether the input goes through a spool.
    bool spooled() const { return spool_ != nullptr; }
    // The decoder's progress, 0 to 1.
    double decoded() const { return decoded_.load(); }
    // Waits for the decoder; throws its failure (the input's, naming the file), if any.
    void finish();

private:
    uint8_t* streamedLine(uint32_t line);
    uint8_t* spooledLine(uint32_t line);
    void lineDone(std::unique_lock<std::mutex>& lock);
    void stop();
    void decode();
    bool copyStreamed(uint32_t line, uint8_t* destination, size_t count);
    bool decodeAgainFor(uint32_t line);
    bool copySpooled(uint32_t line, uint8_t* destination, size_t count);
    void gatherBand(uint32_t line);
    void gatherTransposed(uint32_t first, uint32_t lines);

    std::unique_ptr<InputImage> image_;
    const Reopen reopen_;
    const bool bottomUp_;
    const uint16_t orientation_;            // of the image, applied from the spool
    const hostdriver::ImageSize stored_;    // the size of the lines the decoder gives
    const uint32_t height_;                 // of the bitmap: the oriented image's
    const size_t lineBytes_;                // of a bitmap row
    const size_t storedLineBytes_;          // of a decoded line
    const uint32_t window_;                 // lines the ring holds
    std::unique_ptr<TemporaryFile> spool_;  // for images that cannot stream
    std::vector<uint8_t> ring_;             // window_ lines, line y in slot y % window_
    // Oriented lines gathered from the spool, bandLines_ of them from bandFirst_ on;
    // touched by the filter's thread alone.
    std::vector<uint8_t> band_;
    uint32_t bandFirst_ = 0;
    uint32_t bandLines_ = 0;

    std::mutex mutex_;
    std::condition_variable lineReady_;  // the filter waits for lines
    std::condition_variable roomFreed_;  // the decoder waits for room in the ring
    uint64_t complete_ = 0;   // lines 0 to complete_ - 1 are decoded (streamed) or visited
    uint64_t oldest_ = 0;     // the oldest line the ring still holds
    uint64_t wanted_ = 0;     // the furthest line asked for; lines before it may go
    int64_t filling_ = -1;    // the line the decoder is filling, or -1
    uint64_t spooledLines_ = 0;  // lines of the spool written at least once
    bool finished_ = false;   // the decoder ended, well or not
    uint64_t lineWanted_ = 0;  // the filter waits until complete_ reaches it; 0 for not
    uint64_t roomWanted_ = 0;  // the decoder waits until wanted_ reaches it; 0 for not
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::string refusal_;
    std::atomic<double> decoded_{0.0};
    std::thread thread_;
};

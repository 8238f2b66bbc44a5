// A load's output: the rows the filter delivers go through a bounded queue to an image
// encoder on a thread of its own, which writes the file as they come. Memory holds the
// queue's rows and the encoder's own state, whatever the image's height.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/ecwhost/image_formats.h"
#include "tools/hostdriver/host_objects.h"

class ImageEncoder {
public:
    // Starts writing an image of size in format to stream, named in messages by name.
    ImageEncoder(std::FILE* stream, std::string name, ImageFormat format, hostdriver::ImageSize size,
                 const imagefiles::WriteOptions& options = {});
    // Stops the encoder (it gives up at the next row it waits for) and waits for it.
    ~ImageEncoder();
    ImageEncoder(const ImageEncoder&) = delete;
    ImageEncoder& operator=(const ImageEncoder&) = delete;

    // The next row's 3 × width bytes, copied into the queue once there is room; false
    // when the encoder has failed, whose failure finish() then throws.
    bool push(const uint8_t* line);
    // After the last row: waits for the encoder to write everything; throws its
    // failure (naming the output), if any.
    void finish();
    // Rows written so far, 0 to 1 of the image.
    double written() const { return written_.load(); }

private:
    const uint8_t* nextLine(uint32_t y);
    void encode(std::FILE* stream, ImageFormat format, const imagefiles::WriteOptions& options);
    void stop();


    const std::string name_;
    const hostdriver::ImageSize size_;
    const size_t lineBytes_;
    const uint32_t depth_;  // rows the queue holds
    std::vector<uint8_t> queue_;

    std::mutex mutex_;
    std::condition_variable rowsReady_;  // the encoder waits for rows
    std::condition_variable roomFreed_;  // the filter's thread waits for room
    uint64_t pushed_ = 0;    // rows the filter has handed over
    uint64_t released_ = 0;  // rows the encoder is done with
    bool stopping_ = false;
    bool failed_ = false;
    uint64_t rowsWanted_ = 0;  // the encoder waits until pushed_ reaches it; 0 for not
    uint64_t roomWanted_ = 0;  // push waits until released_ reaches it; 0 for not
    std::exception_ptr failure_;
    std::atomic<double> written_{0.0};
    std::thread thread_;
};

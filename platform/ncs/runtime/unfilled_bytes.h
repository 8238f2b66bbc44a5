// Bytes that are written before anyone reads them, taken without filling: their pages
// are first touched by whoever writes them first (the workers that decode into a
// strip, side by side), not zeroed by the calling thread while the workers wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ncs {

class UnfilledBytes {
   public:
    // size bytes of undefined value; what was held before is let go.
    void allocate(size_t size) {
        data_.reset(new uint8_t[size]);
        size_ = capacity_ = size;
    }
    // size bytes of undefined value, in what is held when that is large enough: true
    // when they were newly taken.
    bool fit(size_t size) {
        const bool grown = size > capacity_;
        if (grown) allocate(size);
        size_ = size;
        return grown;
    }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

   private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace ncs

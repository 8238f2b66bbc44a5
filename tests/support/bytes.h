// Integers read from and written into files held in memory, for tests that look
// into or damage the files of our container (little-endian) and their
// codestreams (big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testbytes {

using Bytes = std::vector<uint8_t>;

inline void putLe(Bytes& b, size_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}
inline void put16le(Bytes& b, size_t at, uint32_t v) { putLe(b, at, v, 2); }
inline void put32le(Bytes& b, size_t at, uint32_t v) { putLe(b, at, v, 4); }
inline void put64le(Bytes& b, size_t at, uint64_t v) { putLe(b, at, v, 8); }

inline uint64_t get64le(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(at + size_t(i));
    return v;
}

inline void putBe(Bytes& b, size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * (size - 1 - i)));
}
inline void put16be(Bytes& b, size_t at, uint32_t v) { putBe(b, at, v, 2); }
inline void put32be(Bytes& b, size_t at, uint32_t v) { putBe(b, at, v, 4); }
inline uint32_t get16be(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) << 8 | b.at(at + 1);
}

}  // namespace testbytes

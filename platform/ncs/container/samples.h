#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NCS_SAMPLES_SSE2 1
#endif

namespace ncs {

// A sample value rounded to the nearest byte, limited to 0..255; NaN gives 0.
// Without branches, so that loops over a line of them vectorise.
inline uint8_t toByte(float v) {
    v += 0.5f;
    v = v > 0.0f ? v : 0.0f;  // NaN too
    v = v < 255.0f ? v : 255.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// toByte over a line. The compressor runs this on the calling thread for every line
// of a save, so it goes sixteen samples a step: the same operations as toByte (max
// and min take their second operand when the comparison fails, as toByte does for
// NaN), and, the values being in 0..255 by then, packs that need no masking.
inline void toBytes(const float* in, uint8_t* out, size_t count) {
    size_t i = 0;
#ifdef NCS_SAMPLES_SSE2
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 low = _mm_setzero_ps();
    const __m128 high = _mm_set1_ps(255.0f);
    const auto quarter = [&](const float* at) {
        __m128 v = _mm_add_ps(_mm_loadu_ps(at), half);
        v = _mm_min_ps(_mm_max_ps(v, low), high);
        return _mm_cvttps_epi32(v);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i first = _mm_packs_epi32(quarter(in + i), quarter(in + i + 4));
        const __m128i second = _mm_packs_epi32(quarter(in + i + 8), quarter(in + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(first, second));
    }
#endif
    for (; i < count; ++i) out[i] = toByte(in[i]);
}

}  // namespace ncs

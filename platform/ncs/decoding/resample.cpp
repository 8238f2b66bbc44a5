#include "platform/ncs/decoding/resample.h"

#include <algorithm>
#include <cmath>

namespace ncs {
namespace {

// Where file position x (continuous, pixel i covering [i, i + 1)) falls on the reduced
// level. A JPEG 2000 low-pass sample k of level r is centred on file pixel k * 2^r, so
// the level's sample k covers [k, k + 1) in this coordinate.
double toLevel(double x, double scale) { return (x - 0.5) / scale + 0.5; }

void addTap(AxisTaps& t, uint32_t index, double weight) {
    if (t.count.back() > 0 && t.first.back() + t.count.back() - 1 == index) {
        t.weights.back() += static_cast<float>(weight);
        return;
    }
    if (t.count.back() == 0) t.first.back() = index;
    t.weights.push_back(static_cast<float>(weight));
    ++t.count.back();
}

void beginOutput(AxisTaps& t) {
    t.first.push_back(0);
    t.count.push_back(0);
    t.offset.push_back(static_cast<uint32_t>(t.weights.size()));
}

void normaliseLast(AxisTaps& t) {
    float sum = 0;
    for (uint32_t k = 0; k < t.count.back(); ++k) sum += t.weights[t.offset.back() + k];
    for (uint32_t k = 0; k < t.count.back(); ++k) t.weights[t.offset.back() + k] /= sum;
}

// Keeps three weights of an output of more inputs: the first, one of those between
// (all alike) and the last.
void compactLast(AxisTaps& t) {
    const uint32_t n = t.count.back();
    if (n <= 3) return;
    const size_t at = t.offset.back();
    t.weights[at + 2] = t.weights[at + n - 1];
    t.weights.resize(at + 3);
}

// Output j averages the level's samples under its box, each by the part it covers.
void addBox(AxisTaps& t, double u0, double u1, uint32_t levelLength) {
    u0 = std::max(u0, 0.0);
    u1 = std::min(u1, double(levelLength));
    auto k0 = static_cast<uint32_t>(std::floor(u0));
    auto k1 = std::min(levelLength, static_cast<uint32_t>(std::ceil(u1)));
    for (uint32_t k = k0; k < k1; ++k) {
        double cover = std::min(u1, k + 1.0) - std::max(u0, double(k));
        if (cover > 1e-9) addTap(t, k, cover);
    }
    if (t.count.back() == 0) addTap(t, std::min(k0, levelLength - 1), 1.0);
}

// Output centre x lies between two sample centres; weights by distance.
void addLinear(AxisTaps& t, double x, double scale, uint32_t levelLength) {
    double p = std::clamp(toLevel(x, scale) - 0.5, 0.0, double(levelLength - 1));
    auto k = static_cast<uint32_t>(std::floor(p));
    double f = p - k;
    addTap(t, k, 1.0 - f);
    if (f > 1e-9 && k + 1 < levelLength) addTap(t, k + 1, f);
}

void finish(AxisTaps& t) {
    t.begin = t.first.empty() ? 0 : t.first.front();
    t.end = t.begin;
    bool identity = true;
    for (size_t j = 0; j < t.first.size(); ++j) {
        t.begin = std::min(t.begin, t.first[j]);
        t.end = std::max(t.end, t.first[j] + t.count[j]);
        identity = identity && t.count[j] == 1 && t.first[j] == t.first.front() + j;
    }
    t.identity = identity;
}

}  // namespace

AxisTaps makeAxisTaps(uint32_t start, uint32_t length, uint32_t outLength, uint32_t reduce,
                      uint32_t levelLength) {
    AxisTaps t;
    t.first.reserve(outLength);
    t.count.reserve(outLength);
    t.offset.reserve(outLength);
    double scale = std::ldexp(1.0, static_cast<int>(reduce));
    double step = double(length) / outLength;
    bool enlarge = double(length) < double(outLength) * scale;
    for (uint32_t j = 0; j < outLength; ++j) {
        beginOutput(t);
        if (enlarge) {
            addLinear(t, start + (j + 0.5) * step, scale, levelLength);
        } else {
            addBox(t, toLevel(start + j * step, scale), toLevel(start + (j + 1) * step, scale),
                   levelLength);
        }
        normaliseLast(t);
        compactLast(t);
    }
    finish(t);
    return t;
}

}  // namespace ncs

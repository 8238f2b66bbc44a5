// The marker segments of a tile's codestream, checked against the container before
// OpenJPEG sees a byte of it: OpenJPEG allocates for whatever SIZ and COD claim
// while it reads the header, so only the tiling, code blocks and levels that our
// compressor writes may reach it.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"

namespace ncs {

// Code blocks of 64 x 64 samples: OpenJPEG's default, and the only size we write.
constexpr uint8_t kCodeBlockExponent = 6;

// Sub-bands of a tile: LL and three a level, at most 32 levels.
constexpr uint32_t kMaxSubbands = 97;

// The quantiser steps of a 9/7 tile's QCD, one a sub-band (LL first, then HL, LH, HH
// a level, coarsest first), each as written: exponent in the top 5 bits, mantissa in
// the low 11. Empty where the check itself holds the QCD: a 5/3 tile's exponents, a
// high-throughput tile's steps.
struct TileSteps {
    uint32_t count = 0;
    uint16_t value[kMaxSubbands] = {};
};

// NCS_SUCCESS when bytes are one codestream as our compressor writes it for tile:
// SOC, SIZ, CAP (high-throughput block coding only), COD, QCD, at most one COM, one
// tile-part (SOT, SOD) and EOC at the end. A lossy file's tiles are 9/7 (classic or
// high-throughput) or 5/3 (classic), a lossless file's 5/3. A classic 9/7 tile's
// steps depend on how coarse the compressor went, so they are handed out in steps
// for the caller to check against the quantiser.
NCSError checkTileCodestream(const ContainerHeader& header, const TileRect& tile,
                             uint64_t tileIndex, const std::vector<uint8_t>& bytes,
                             TileSteps& steps);
// The same, for a caller that leaves the 9/7 steps unchecked.
inline NCSError checkTileCodestream(const ContainerHeader& header, const TileRect& tile,
                                    uint64_t tileIndex, const std::vector<uint8_t>& bytes) {
    TileSteps steps;
    return checkTileCodestream(header, tile, tileIndex, bytes, steps);
}

// The gain of the 9/7 synthesis at a level (1 the finest) for a sub-band of a kind
// (0 LL, 1 HL and LH, 2 HH): a base step divided by it is that sub-band's step.
double synthesisGain(unsigned level, unsigned kind);

// Whether a 9/7 tile's steps (as TileSteps holds them) are one base step, within the
// steering's range, divided by each sub-band's synthesis gain.
bool stepsFollowOneBase(unsigned levels, const uint16_t* steps);

}  // namespace ncs

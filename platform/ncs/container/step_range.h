// The quantisation steps a lossy file's tiles are coded at, as a fraction of the
// samples' range: the compressor keeps within them and the codestream check refuses
// tiles outside them.
#pragma once

namespace ncs {

// Below the finest, a step changes nothing an 8-bit sample holds; above the coarsest,
// a tile is a blur of its mean.
constexpr float kFinestStep = 1.0f / 4096;
constexpr float kCoarsestStep = 0.25f;

}  // namespace ncs

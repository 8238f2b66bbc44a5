/*
 * Refuses a stripe load whose output height does not divide the file's, with a message that offers
 * the nearest heights that do.
 */
#include "tools/ecwhost/stripe_sizes.h"

#include <cstdint>

#include "tools/ecwhost/errors.h"

namespace {

// The divisors of height nearest to wanted from below and from above (0 for none).
void nearestDivisors(uint32_t height, uint32_t wanted, uint32_t& below, uint32_t& above) {
    below = 0;
    above = 0;
    // Divisors come in pairs, d and height / d, so trying d up to the square root finds them all;
    // d is 64-bit so that d * d cannot wrap. Height 1000 with 300 wanted gives 250 and 500.
    for (uint64_t d = 1; d * d <= height; ++d) {
        if (height % d != 0) continue;
        for (uint64_t divisor : {d, height / d}) {
            if (divisor < wanted && divisor > below) below = static_cast<uint32_t>(divisor);
            if (divisor > wanted && (above == 0 || divisor < above)) above = static_cast<uint32_t>(divisor);
        }
    }
}

std::string heightChoice(uint32_t height, uint32_t fileHeight) {
    return std::to_string(height) + (height == fileHeight ? " (the full size)" : " (--size x" + std::to_string(height) + ")");
}

}  // namespace

void checkStripeHeight(const std::string& name, hostdriver::ImageSize file, hostdriver::ImageSize output) {
    // An output height of 0 passes before the remainder is taken, which would otherwise divide by
    // zero.
    if (output.height == 0 || file.height % output.height == 0) return;
    uint32_t below = 0, above = 0;
    nearestDivisors(file.height, output.height, below, above);
    std::string choices = below != 0 ? heightChoice(below, file.height) : "";
    // When the output is taller than the file, above stays 0 and the file's own height is the one
    // choice.
    if (above != 0) choices += (choices.empty() ? "" : " or ") + heightChoice(above, file.height);
    // With 1000 file rows and 300 output rows this is 3, so 900 rows are read and the last 100
    // missed.
    const uint32_t rowsPer = file.height / output.height;
    throw UsageError(name + ": stripes " + std::to_string(output.height) + " rows high would read " +
                         std::to_string(rowsPer) + " of its " + std::to_string(file.height) +
                         " rows for each and miss its last " + std::to_string(file.height - rowsPer * output.height) +
                         ", unlike the whole load; stripes need a height that divides " +
                         std::to_string(file.height) + ", the nearest " + choices +
                         ", or load it without --stripes",
                     "load");
}

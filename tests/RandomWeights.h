#pragma once

#include <bit>
#include <cstdint>
#include <iterator>
#include <random>

// Random doubles built from bits, without arithmetic that flags could change:
// mostly ordinary magnitudes of either sign (1/16 .. 16), some just above the
// subnormals (so that products round into them), and now and then 0, -0, a
// subnormal, an infinity or NaN.
inline double anyWeight(std::mt19937_64& random) {
    static constexpr std::uint64_t kSpecial[] = {
        0x0000000000000000,  // 0
        0x8000000000000000,  // -0
        0x0000000000000001,  // the smallest subnormal
        0x800fffffffffffff,  // the largest negative subnormal
        0x7ff0000000000000,  // inf
        0xfff0000000000000,  // -inf
        0x7ff8000000000000,  // NaN
        0x3ff0000000000000,  // 1
    };
    const std::uint64_t pick = random();
    if (pick % 8 == 0) {
        return std::bit_cast<double>(kSpecial[(pick >> 3) % std::size(kSpecial)]);
    }
    const std::uint64_t sign = (pick >> 63) << 63;
    const std::uint64_t biased = (pick >> 16) % 8 == 0 ? 1 + (pick >> 8) % 4 : 1023 - 4 + (pick >> 8) % 9;
    const std::uint64_t exponent = biased << 52;
    const std::uint64_t mantissa = random() & 0x000fffffffffffff;
    return std::bit_cast<double>(sign | exponent | mantissa);
}

#pragma once

// Runs of decimal digits read a word at a time, and the exact powers of ten:
// the arithmetic under every number reading and writing of the edge lines
// (NumberText.cpp, EdgeLineParse.cpp). Internal: no header outside src/
// includes it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace coarsen {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The eight bytes at position, the first in the lowest byte; bytes past end
// read as zero, which is no digit and no blank, so that a field ends at the
// end of the text as it ends at any other byte.
inline std::uint64_t loadWord(const char* position, const char* end) {
    std::uint64_t word = 0;
    if (end - position >= 8) {
        std::memcpy(&word, position, sizeof word);
    } else {
        std::memcpy(&word, position, static_cast<std::size_t>(end - position));
    }
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// How many of the eight bytes of word (the first in its lowest byte) are
// digits before the first that is not. Bytes of seven bits are compared with
// '0' and ':' by adding so that bit 7 tells; no carry crosses a byte.
inline unsigned leadingDigits(std::uint64_t word) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t atLeastZero = low + 0x5050505050505050ULL;
    const std::uint64_t aboveNine = low + 0x4646464646464646ULL;
    const std::uint64_t notDigit = ~(atLeastZero & ~aboveNine & ~word) & kHighBits;
    return notDigit == 0 ? 8 : static_cast<unsigned>(std::countr_zero(notDigit)) / 8;
}

// The value of the first count (1 to 8) bytes of word, all digits: moved to
// the top, the bytes below read as leading zeros, and pairs, quads and
// halves combine in three multiplications.
inline std::uint64_t digitsValue(std::uint64_t word, unsigned count) {
    word = (word << (8 * (8 - count))) & 0x0F0F0F0F0F0F0F0FULL;
    word = (word * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    word = ((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
    return word;
}

inline constexpr std::uint64_t kPowersOfTenInteger[] = {1,
                                                        10,
                                                        100,
                                                        1000,
                                                        10000,
                                                        100000,
                                                        1000000,
                                                        10000000,
                                                        100000000,
                                                        1000000000,
                                                        10000000000,
                                                        100000000000,
                                                        1000000000000,
                                                        10000000000000,
                                                        100000000000000,
                                                        1000000000000000,
                                                        10000000000000000,
                                                        100000000000000000,
                                                        1000000000000000000,
                                                        10000000000000000000ULL};

// Runs longer than this are left to the general reading: up to it the value
// fits in 64 bits.
inline constexpr unsigned kMaxDigitRun = 19;

// The run of digits at position, read a word at a time without a branch per
// digit: returns its length, and its value when the length is at most
// kMaxDigitRun; a longer run returns kMaxDigitRun + 1 and no value.
inline unsigned readDigits(const char* position, const char* end, std::uint64_t* value) {
    std::uint64_t word = loadWord(position, end);
    unsigned count = leadingDigits(word);
    if (count < 8) {
        *value = count == 0 ? 0 : digitsValue(word, count);
        return count;
    }
    std::uint64_t digits = digitsValue(word, 8);
    for (unsigned done = 8; done < 24; done += 8) {
        word = loadWord(position + done, end);
        count = leadingDigits(word);
        if (count == 0) {
            *value = digits;
            return done;
        }
        if (done + count > kMaxDigitRun) {
            return kMaxDigitRun + 1;
        }
        digits = digits * kPowersOfTenInteger[count] + digitsValue(word, count);
        if (count < 8) {
            *value = digits;
            return done + count;
        }
    }
    return kMaxDigitRun + 1;
}

// Exact doubles: 5^22 still fits in the 53 bits of a significand.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kMaxExactPower = 22;

// magnitude * 10^power in one rounding: the power itself is exact.
inline double scaleByPowerOfTen(double magnitude, int power) {
    return power >= 0 ? magnitude * kPowersOfTen[power] : magnitude / kPowersOfTen[-power];
}

// A decimal weight at position (an optional minus, digits, an optional point
// and digits, an optional exponent) whose digits make an integer of at most
// 2^53 and whose power of ten is at most 22 either way: both are exact
// doubles, so one multiplication or division rounds once, to the correctly
// rounded value that strtod gives. Sets *value and returns the end of the
// number; nullptr for any other text, which the exact readings take.
inline const char* readExactDecimal(const char* position, const char* end, double* value) {
    const bool negative = *position == '-';
    position += negative ? 1 : 0;
    std::uint64_t integer = 0;
    const unsigned integerDigits = readDigits(position, end, &integer);
    if (integerDigits == 0 || integerDigits > kMaxDigitRun) {
        return nullptr;
    }
    position += integerDigits;
    std::uint64_t fraction = 0;
    unsigned fractionDigits = 0;
    if (position < end && *position == '.') {
        ++position;
        fractionDigits = readDigits(position, end, &fraction);
        position += fractionDigits;
    }
    if (integerDigits + fractionDigits > kMaxDigitRun) {
        return nullptr;
    }
    int power = -static_cast<int>(fractionDigits);
    if (position < end && (*position == 'e' || *position == 'E')) {
        const char* exponentText = position + 1;
        const bool negativeExponent = exponentText < end && *exponentText == '-';
        exponentText += exponentText < end && (*exponentText == '-' || *exponentText == '+') ? 1 : 0;
        std::uint64_t exponent = 0;
        const unsigned exponentDigits = readDigits(exponentText, end, &exponent);
        if (exponentDigits == 0 || exponentDigits > 4) {
            return nullptr;
        }
        power += negativeExponent ? -static_cast<int>(exponent) : static_cast<int>(exponent);
        position = exponentText + exponentDigits;
    }
    const std::uint64_t digits = integer * kPowersOfTenInteger[fractionDigits] + fraction;
    if (digits > (std::uint64_t{1} << 53) || power > kMaxExactPower || power < -kMaxExactPower) {
        return nullptr;
    }
    const double magnitude = scaleByPowerOfTen(static_cast<double>(digits), power);
    *value = negative ? -magnitude : magnitude;
    return position;
}

}  // namespace coarsen

#pragma once

#include <cstdint>
#include <vector>

// combinationBits() of CombinationBits.h as seen by a consumer built with
// -O2 -march=native (where GCC fuses a * b + c * d into one multiply-add) and
// by one built with -O2 -ffp-contract=off, as the library is.
std::vector<std::uint64_t> combinationBitsUnderNativeFlags(std::uint64_t seed, int count);
std::vector<std::uint64_t> combinationBitsUnderStrictFlags(std::uint64_t seed, int count);

/*
 * Compiles combinationBits under this unit's own flags for callers elsewhere.
 */
#include "CombinationBits.h"
#include "CombinationFlags.h"

std::vector<std::uint64_t> combinationBitsUnderNativeFlags(std::uint64_t seed, int count) {
    return combinationBits(seed, count);
}

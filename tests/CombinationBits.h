#pragma once

#include "Combination.h"

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "RandomWeights.h"

// Included by translation units built with different floating-point flags:
// each has its own copy of this function (internal linkage), so each call to
// combine() below is compiled under its unit's flags, as a consumer's would be.
namespace {

// The bits of every result of count random combinations, the keep flags in
// the lowest bit of a third word.
std::vector<std::uint64_t> combinationBits(std::uint64_t seed, int count) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> bits;
    bits.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        const coarsen::CombinationRule rule{anyWeight(random), anyWeight(random), random() % 2 == 0,
                                            random() % 4 == 0 ? anyWeight(random) : 0.0};
        const coarsen::PairLinks links{anyWeight(random), anyWeight(random), anyWeight(random),
                                       anyWeight(random)};
        const coarsen::Relink relink = coarsen::combine(rule, links);
        bits.push_back(std::bit_cast<std::uint64_t>(relink.toSurvivor));
        bits.push_back(std::bit_cast<std::uint64_t>(relink.fromSurvivor));
        bits.push_back((relink.keepTo ? 2U : 0U) | (relink.keepFrom ? 1U : 0U));
    }
    return bits;
}

}  // namespace

#include <coarsen/Combination.h>

#include <gtest/gtest.h>

#include "CombinationFlags.h"
#include "CombinationRule.h"
#include "RandomWeights.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace coarsen;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double w) {
    return std::bit_cast<std::uint64_t>(w);
}

// r1 --w12--> r2 is contracted, r1 survives; x joins r1 with in1 = W(x, r1)
// and r2 with in2 = W(x, r2), the same weights both ways.
TEST(Combination, EachSideWithAnEdgeAddsItsScaledWeightAndASideWithoutOneAddsNothing) {
    struct Case {
        const char* label;
        double w12;
        double w21;
        double in1;
        double in2;
        double in;   // W(x, survivor) afterwards
        double out;  // W(survivor, x) afterwards: the factors change places
    };
    const Case cases[] = {
        {"both sides positive: halved twice", 3, 3, 2, 1, ((1 + 3) * 2.0 + (1 + 3) * 1.0) / 4,
         ((1 + 3) * 2.0 + (1 + 3) * 1.0) / 4},
        {"first side only", 3, 1, 2, 0, (1 + 3) * 2.0 / 2, (1 + 1) * 2.0 / 2},
        {"second side only", 3, 1, 0, 2, (1 + 1) * 2.0 / 2, (1 + 3) * 2.0 / 2},
        {"no side", 3, 3, 0, 0, 0.0, 0.0},
        {"a negative side keeps the single halving", 1, 1, -2, 4, ((1 + 1) * -2.0 + (1 + 1) * 4.0) / 2,
         ((1 + 1) * -2.0 + (1 + 1) * 4.0) / 2},
        {"an infinite factor meets no empty side", kInf, kInf, 1, 0, kInf, kInf},
        {"an infinite factor on the other side only", kInf, 1, 0, 0.5, 0.5, kInf},
        {"a huge weight overflows", 1e300, 1e300, 1e300, 0, kInf, kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CombinationRule rule{c.w12, c.w21, true, 0.0};
        const Relink relink = combine(rule, PairLinks{c.in2, c.in2, c.in1, c.in1});
        EXPECT_EQ(bits(relink.toSurvivor), bits(c.in));
        EXPECT_EQ(bits(relink.fromSurvivor), bits(c.out));
        EXPECT_EQ(relink.keepTo, c.in > 0.0);
        EXPECT_EQ(relink.keepFrom, c.out > 0.0);
        // The same contraction with r2 surviving gives the same weights.
        const Relink swapped =
            combine(CombinationRule{c.w12, c.w21, false, 0.0}, PairLinks{c.in1, c.in1, c.in2, c.in2});
        EXPECT_EQ(bits(swapped.toSurvivor), bits(c.in));
        EXPECT_EQ(bits(swapped.fromSurvivor), bits(c.out));
    }
}

TEST(Combination, TheThresholdIsStrictAndNaNNeverPasses) {
    const CombinationRule atThreshold{1, 1, true, 2.0};
    EXPECT_FALSE(combine(atThreshold, PairLinks{0, 0, 2, 2}).keepTo);  // (1 + 1) * 2 / 2 = 2
    const CombinationRule below{1, 1, true, 1.9};
    EXPECT_TRUE(combine(below, PairLinks{0, 0, 2, 2}).keepFrom);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Relink fromNaN = combine(CombinationRule{nan, nan, true, -kInf}, PairLinks{0, 0, 1, 1});
    EXPECT_FALSE(fromNaN.keepTo);
    EXPECT_FALSE(fromNaN.keepFrom);
}

// The merge kernel's fast path for a neighbour of the survivor alone takes
// exactly the slots whose weights stay finite edges both ways, and writes
// combine()'s bits; every other slot is left as it was.
TEST(Combination, TheSurvivorsFastPathGivesCombinesBitsOrLeavesTheSlot) {
    std::mt19937_64 random(7);
    int applied = 0;
    int subnormal = 0;
    for (int i = 0; i < 200000; ++i) {
        const CombinationRule rule{anyWeight(random), anyWeight(random), random() % 2 == 0,
                                   random() % 4 == 0 ? anyWeight(random) : 0.0};
        const double survivorToX = anyWeight(random);
        const double xToSurvivor = anyWeight(random);
        const Relink expected = combine(rule, PairLinks{0.0, 0.0, survivorToX, xToSurvivor});
        const bool common = survivorToX != 0.0 && xToSurvivor != 0.0 && expected.keepTo &&
                            expected.keepFrom && std::isfinite(expected.toSurvivor) &&
                            std::isfinite(expected.fromSurvivor);
        double weights[2] = {survivorToX, xToSurvivor};
        const bool taken = detail::SurvivorRescale(rule).apply(weights);
        const std::uint64_t wantFirst = bits(common ? expected.fromSurvivor : survivorToX);
        const std::uint64_t wantSecond = bits(common ? expected.toSurvivor : xToSurvivor);
        if (taken != common || bits(weights[0]) != wantFirst || bits(weights[1]) != wantSecond) {
            ADD_FAILURE() << "case " << i << std::hexfloat << ": w12 " << rule.w12 << ", w21 " << rule.w21
                          << (rule.survivorIsFirst ? ", survivor first" : ", survivor second")
                          << ", threshold " << rule.threshold << ", weights " << survivorToX << ", "
                          << xToSurvivor << (taken ? " taken" : " left") << " giving " << weights[0] << ", "
                          << weights[1];
            return;
        }
        applied += taken ? 1 : 0;
        subnormal += taken && std::fpclassify(weights[0]) == FP_SUBNORMAL ? 1 : 0;
    }
    // Both outcomes, and rounding into the subnormals, were met.
    EXPECT_GT(applied, 10000);
    EXPECT_LT(applied, 190000);
    EXPECT_GT(subnormal, 100);
}

// Random rules and weights, specials among them, combined by code built with
// -march=native and by code built without contraction: the same bits, since
// the rule is compiled once, in the library.
TEST(Combination, GivesTheLibrarysBitsWhateverTheCallersFlags) {
    constexpr int kCount = 200000;
    const std::vector<std::uint64_t> native = combinationBitsUnderNativeFlags(20251221, kCount);
    const std::vector<std::uint64_t> strict = combinationBitsUnderStrictFlags(20251221, kCount);
    ASSERT_EQ(native.size(), strict.size());
    std::size_t differing = 0;
    std::size_t first = native.size();
    for (std::size_t i = 0; i < native.size(); ++i) {
        if (native[i] != strict[i]) {
            first = std::min(first, i);
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0U) << "first at combination " << first / 3 << ": 0x" << std::hex << native[first]
                             << " against 0x" << strict[first];
}

}  // namespace

#include "Combination.h"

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
        const bool taken = detail::SurvivorRescale(rule).apply(weights[0], weights[1]);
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

// A positive or negative weight of any exponent, subnormals included.
double weightOfAnyExponent(std::mt19937_64& random) {
    std::uniform_int_distribution<int> exponent(-1074, 200);
    const double significand = 1.0 + static_cast<double>(random() >> 12) * 0x1p-52;
    const double w = std::ldexp(significand, exponent(random));
    return random() % 4 == 0 ? -w : w;
}

// Halvings pending on a weight are applied at once; below the normal range
// each step rounds to even on its own, which one rounding of the whole
// would not match: 11 units of the smallest subnormal halved three times
// become 6, 3 and 2 units, where 11 / 8 rounds to 1.
TEST(Combination, HalvingsTakenAtOnceEqualHalvingOneByOne) {
    EXPECT_EQ(bits(detail::halvedTimes(11 * 0x1p-1074, 3)), bits(2 * 0x1p-1074));
    EXPECT_EQ(bits(detail::halvedTimes(-0x1p-1022, 1)), bits(-0x1p-1023));
    EXPECT_EQ(bits(detail::halvedTimes(0x1p-1074, 1)), bits(0.0));
    EXPECT_EQ(bits(detail::halvedTimes(kInf, 40)), bits(kInf));
    std::mt19937_64 random(11);
    for (int i = 0; i < 300000; ++i) {
        const double w = weightOfAnyExponent(random);
        const auto times = static_cast<unsigned>(random() % 140);
        volatile double stepwise = w;
        for (unsigned step = 0; step < times; ++step) {
            stepwise = stepwise * 0.5;
        }
        const double atOnce = detail::halvedTimes(w, times);
        if (bits(atOnce) != bits(stepwise)) {
            ADD_FAILURE() << std::hexfloat << w << " halved " << times << " times: " << atOnce << " against "
                          << stepwise;
            return;
        }
    }
}

// The kernel's shortcuts on the bits of a weight against the arithmetic they
// stand for: scaling a weight up by its halvings (exact, so one
// multiplication is the reference), and the rescale of a neighbour of the
// survivor alone against combine(), for weights of any exponent, factors
// near 1 and of any size, the special values, and several thresholds.
TEST(Combination, TheBitwiseScalingAndRescaleGiveTheArithmeticsBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {
        0.0, -0.0, kInf, -kInf, nan, 0x1p-1074, -0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp-1023};
    const double thresholds[] = {0.0, -1.0, 1e-310, 1e-20};
    std::mt19937_64 random(13);
    int subnormal = 0;
    for (int i = 0; i < 400000; ++i) {
        const double w = i < 9 ? specials[i] : weightOfAnyExponent(random);
        const double other = random() % 8 == 0 ? specials[random() % 9] : weightOfAnyExponent(random);
        const auto halvings = static_cast<unsigned>(1 + random() % 40);
        volatile double scale = std::ldexp(1.0, static_cast<int>(halvings));
        const double scaled = w * scale;
        const double factorWeights[] = {0.0, 0x1p-60, 0.5, 1.0, -0.75, -1.0, 1e300, -3.0};
        const double w12 = random() % 3 == 0 ? weightOfAnyExponent(random) : factorWeights[random() % 8];
        const double w21 = random() % 3 == 0 ? weightOfAnyExponent(random) : factorWeights[random() % 8];
        const CombinationRule rule{w12, w21, true, thresholds[random() % 4]};
        const Relink want = combine(rule, PairLinks{0.0, 0.0, w, other});
        const Relink got = detail::rescaleSurvivorSide(rule, w, other);
        if (bits(detail::storedWithHalvings(w, halvings)) != bits(scaled) ||
            bits(got.fromSurvivor) != bits(want.fromSurvivor) ||
            bits(got.toSurvivor) != bits(want.toSurvivor) || got.keepFrom != want.keepFrom ||
            got.keepTo != want.keepTo) {
            ADD_FAILURE() << "case " << i << std::hexfloat << ": " << w << " scaled by 2^" << halvings
                          << " gives " << detail::storedWithHalvings(w, halvings) << " against " << scaled
                          << "; rescaled with " << other << " by " << w12 << ", " << w21 << " under "
                          << rule.threshold << " gives " << got.fromSurvivor << ", " << got.toSurvivor
                          << " against " << want.fromSurvivor << ", " << want.toSurvivor;
            return;
        }
        subnormal += std::fpclassify(want.fromSurvivor) == FP_SUBNORMAL ? 1 : 0;
    }
    // Rounding into the subnormals was met often.
    EXPECT_GT(subnormal, 10000);
}

// With halvings pending, the fast path reads and writes stored weights: it
// takes a slot only where the general path (the true weights read through
// the counts, combine(), the result stored through them) keeps both
// directions, and then writes that path's bits, whatever the neighbour's
// own count up to the bound it is given.
TEST(Combination, TheSurvivorsFastPathWithPendingHalvingsGivesTheGeneralPathsBits) {
    constexpr unsigned kNeighborAtMost = 16;
    const double bound = 0x1p500;
    std::mt19937_64 random(5);
    int taken = 0;
    int takenNearSubnormal = 0;
    for (int i = 0; i < 300000; ++i) {
        const double thresholds[] = {0.0, 1e-300, 1e-20};
        const double threshold = thresholds[random() % 3];
        const double tiny[] = {0.0, 0x1p-60, 0.5, 3.0};
        const CombinationRule rule{tiny[random() % 4], tiny[random() % 4], random() % 2 == 0, threshold};
        detail::PendingHalvings pending;
        pending.survivorBefore = static_cast<unsigned>(random() % (kNeighborAtMost + 1));
        pending.survivorAfter = random() % 2 == 0 ? 0U : pending.survivorBefore + 1;
        pending.neighborHalvingsAtMost = kNeighborAtMost;
        pending.weightBound = bound;
        const auto ofNeighbor = static_cast<unsigned>(random() % (kNeighborAtMost + 1));
        const double stored[2] = {std::fabs(weightOfAnyExponent(random)),
                                  std::fabs(weightOfAnyExponent(random))};

        const detail::SurvivorRescale rescale(rule, pending);
        const unsigned readHalvings = pending.survivorBefore + ofNeighbor;
        const double survivorToX = detail::pendingWeight(stored[0], readHalvings, threshold);
        const double xToSurvivor = detail::pendingWeight(stored[1], readHalvings, threshold);
        const Relink relink = combine(rescale.rule(), PairLinks{0.0, 0.0, survivorToX, xToSurvivor});
        const bool common = survivorToX != 0.0 && xToSurvivor != 0.0 && relink.keepTo && relink.keepFrom &&
                            relink.toSurvivor < bound && relink.fromSurvivor < bound;
        const unsigned storeHalvings = pending.survivorAfter + ofNeighbor;
        double weights[2] = {stored[0], stored[1]};
        const bool applied = rescale.apply(weights[0], weights[1]);
        const double want[2] = {
            applied ? detail::storedWithHalvings(relink.fromSurvivor, storeHalvings) : stored[0],
            applied ? detail::storedWithHalvings(relink.toSurvivor, storeHalvings) : stored[1]};
        if ((applied && !common) || bits(weights[0]) != bits(want[0]) || bits(weights[1]) != bits(want[1])) {
            ADD_FAILURE() << "case " << i << std::hexfloat << ": w12 " << rule.w12 << ", w21 " << rule.w21
                          << ", threshold " << threshold << ", halvings " << pending.survivorBefore << " -> "
                          << pending.survivorAfter << ", neighbour " << ofNeighbor << ", stored " << stored[0]
                          << ", " << stored[1] << (applied ? " taken" : " left") << " giving " << weights[0]
                          << ", " << weights[1] << " against " << want[0] << ", " << want[1];
            return;
        }
        taken += applied ? 1 : 0;
        takenNearSubnormal += applied && std::fabs(survivorToX) < 0x1p-1000 ? 1 : 0;
    }
    // The fast path takes most slots, some of them just above the subnormals.
    EXPECT_GT(taken, 100000);
    EXPECT_GT(takenNearSubnormal, 10);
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

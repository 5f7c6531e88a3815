#include <coarsen/Combination.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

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

}  // namespace

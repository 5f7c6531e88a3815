#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Combination.h"

// The one text of the combination rule, inline for the merge kernel's loops
// and for the public functions in Combination.cpp. Only code of the library
// includes it: the library is built with -ffp-contract=off, and a caller
// built with other flags (a multiply-add fused by -march=native) would get
// other bits from the same text.
namespace coarsen::detail {

// 1 for a weight that is an edge, 0 for none: the edge counter's step.
inline int nonZero(double w) {
    return w != 0.0 ? 1 : 0;
}

inline double combineSides(double factor1, double weight1, double factor2, double weight2) {
    double combined = 0.0;
    if (weight1 != 0.0 && weight2 != 0.0) {
        combined = (factor1 * weight1 + factor2 * weight2) / 2;
    } else if (weight1 != 0.0) {
        combined = (factor1 * weight1) / 2;
    } else if (weight2 != 0.0) {
        combined = (factor2 * weight2) / 2;
    }
    if (weight1 > 0 && weight2 > 0) {
        combined = combined / 2;
    }
    return combined;
}

inline Relink combine(const CombinationRule& rule, const PairLinks& links) {
    const double out1 = rule.survivorIsFirst ? links.fromSurvivor : links.fromAbsorbed;  // W(r1, x)
    const double in1 = rule.survivorIsFirst ? links.toSurvivor : links.toAbsorbed;       // W(x, r1)
    const double out2 = rule.survivorIsFirst ? links.fromAbsorbed : links.fromSurvivor;  // W(r2, x)
    const double in2 = rule.survivorIsFirst ? links.toAbsorbed : links.toSurvivor;       // W(x, r2)
    const double inWeight = combineSides(1 + rule.w12, in1, 1 + rule.w21, in2);
    const double outWeight = combineSides(1 + rule.w21, out1, 1 + rule.w12, out2);
    // Strict: a weight equal to the threshold is dropped, and NaN never passes.
    return Relink{inWeight, inWeight > rule.threshold, outWeight, outWeight > rule.threshold};
}

// 2^exponent for exponents of normal numbers, built from its bits.
inline double powerOfTwo(int exponent) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + exponent) << 52);
}

// weight halved times times, one correctly rounded halving after another, as
// contractions whose factors are all 1 halve it one at a time. Exact while
// the result stays normal, so one multiplication gives it; below that each
// step may round to even, and the steps are taken one by one on the
// significand in units of the smallest subnormal (arithmetic on subnormal
// doubles is slow on many processors).
inline double halvedTimes(double weight, unsigned times) {
    if (times == 0) {
        return weight;
    }
    const double halved = weight * powerOfTwo(-static_cast<int>(std::min(times, 1022U)));
    if (std::fabs(halved) >= std::numeric_limits<double>::min() || weight == 0.0 || !std::isfinite(weight)) {
        return halved;
    }
    // The exact part: down to the smallest normal exponent, or none for a
    // weight that is subnormal already.
    const auto exponentField = static_cast<int>((std::bit_cast<std::uint64_t>(weight) >> 52) & 0x7ff);
    const int exact = std::clamp(exponentField - 1, 0, static_cast<int>(times));
    const auto bits = std::bit_cast<std::uint64_t>(weight * powerOfTwo(-exact));
    const std::uint64_t sign = bits & (std::uint64_t{1} << 63);
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
    // The value is units * 2^-1074; a normal one has its leading bit back.
    std::uint64_t units = (bits & kFraction) | ((bits & ~sign) > kFraction ? std::uint64_t{1} << 52 : 0);
    for (auto step = static_cast<unsigned>(exact); step < times && units != 0; ++step) {
        const std::uint64_t half = units >> 1;
        units = half + (units & half & 1U);
    }
    // At least one step was taken, so units is below 2^52: a subnormal or zero.
    return std::bit_cast<double>(sign | units);
}

// What a stored weight with halvings pending on it stands for: its halved
// weight, or no edge (0) once that is at the threshold or below. A weight
// is stored only above the threshold, and halving never raises it, so the
// first halving that took it there removed it.
inline double pendingWeight(double stored, unsigned halvings, double threshold) {
    if (halvings == 0) {
        return stored;
    }
    const double halved = halvedTimes(stored, halvings);
    return halved > threshold ? halved : 0.0;
}

// A combined weight as it is stored with halvings pending on it: exact, as
// the weights are kept far enough from overflow.
inline double storedWithHalvings(double weight, unsigned halvings) {
    return halvings == 0 ? weight : weight * powerOfTwo(static_cast<int>(halvings));
}

// Where the weights of a survivor's pairs stand: each stored pair holds its
// weights doubled as often as halvings are pending at its two ends. The
// survivor's own count is read before the contraction and stored after it;
// its neighbours' counts are at most neighborHalvingsAtMost.
struct PendingHalvings {
    unsigned survivorBefore = 0;
    unsigned survivorAfter = 0;
    unsigned neighborHalvingsAtMost = 0;
    // Combined weights at or above it leave the fast path (infinity: none).
    double weightBound = std::numeric_limits<double>::infinity();
    bool any() const { return survivorBefore != 0 || survivorAfter != 0 || neighborHalvingsAtMost != 0; }
};

// combine() for a neighbour x of the survivor alone, in its common case:
// both directions edges before and after, and finite. The absorbed side is
// empty, so each direction is one product, halved; with SSE2 both directions
// of a slot go through one register. A fast path beside combine(), checked
// against it bit for bit.
//
// With halvings pending, the stored weights are read and written in their
// scaled form: while every value on the way is normal, scaling by powers of
// two commutes with the rounding of the product, so one multiplier does
// both. Bounds on the stored values keep the true ones normal and above the
// threshold, whatever the neighbour's own count; anything else is left to
// the general path.
class SurvivorRescale {
public:
    explicit SurvivorRescale(const CombinationRule& rule, const PendingHalvings& pending = {})
        // The rule as if the survivor were r1: with the absorbed side empty,
        // the one term of each direction is the same either way.
        : m_rule{rule.survivorIsFirst ? rule.w12 : rule.w21, rule.survivorIsFirst ? rule.w21 : rule.w12, true,
                 rule.threshold},
          m_pending(pending) {
        if (pending.any()) {
            const double floor = std::max(rule.threshold, std::numeric_limits<double>::min());
            m_multiplier = 0.5 * powerOfTwo(static_cast<int>(pending.survivorAfter) -
                                            static_cast<int>(pending.survivorBefore));
            m_minBefore =
                floor * powerOfTwo(static_cast<int>(pending.survivorBefore + pending.neighborHalvingsAtMost));
            m_minCombined =
                floor * powerOfTwo(static_cast<int>(pending.survivorAfter + pending.neighborHalvingsAtMost));
        } else {
            m_minCombined = rule.threshold;
        }
    }

    // The rule with the survivor first, for the general path.
    const CombinationRule& rule() const { return m_rule; }
    const PendingHalvings& pending() const { return m_pending; }

    // survivorToX is W(survivor, x), xToSurvivor W(x, survivor), as stored.
    // Writes their combined weights and returns true in the common case;
    // otherwise leaves them as they are and returns false. Two references,
    // not a pointer to the first: the compiler still loads and stores two
    // adjacent weights as one pair.
    bool apply(double& survivorToX, double& xToSurvivor) const {
#if defined(__SSE2__)
        const __m128d before = _mm_set_pd(xToSurvivor, survivorToX);
        // x * 0.5 and x / 2 are the same correctly rounded halving.
        const __m128d combined = _mm_mul_pd(_mm_mul_pd(m_factors, before), _mm_set1_pd(m_multiplier));
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), before);
        // |before| > 0 is before != 0 but for NaN, which fails the next test.
        const __m128d common = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(magnitude, _mm_set1_pd(m_minBefore)),
                                                     _mm_cmpgt_pd(combined, _mm_set1_pd(m_minCombined))),
                                          _mm_cmplt_pd(combined, _mm_set1_pd(m_pending.weightBound)));
        if (_mm_movemask_pd(common) != 3) {
            return false;
        }
        _mm_storel_pd(&survivorToX, combined);
        _mm_storeh_pd(&xToSurvivor, combined);
        return true;
#else
        if (m_pending.any()) {
            return false;
        }
        const Relink relink = combine(m_rule, PairLinks{0.0, 0.0, survivorToX, xToSurvivor});
        const bool common = (survivorToX != 0.0) & (xToSurvivor != 0.0) & relink.keepTo & relink.keepFrom &
                            (relink.toSurvivor < m_pending.weightBound) &
                            (relink.fromSurvivor < m_pending.weightBound);
        if (common) {
            survivorToX = relink.fromSurvivor;
            xToSurvivor = relink.toSurvivor;
        }
        return common;
#endif
    }

private:
    CombinationRule m_rule;
    PendingHalvings m_pending;
    double m_multiplier = 0.5;
    double m_minBefore = 0.0;
    double m_minCombined = 0.0;
#if defined(__SSE2__)
    // W(survivor, x) leaves the survivor (r1): 1 + W(r2, r1); W(x, survivor)
    // enters it: 1 + W(r1, r2).
    __m128d m_factors = _mm_set_pd(1 + m_rule.w12, 1 + m_rule.w21);
#endif
};

}  // namespace coarsen::detail

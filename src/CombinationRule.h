#pragma once

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <coarsen/Combination.h>

// The one text of the combination rule, inline for the merge kernel's loops
// and for the public functions in Combination.cpp. Only code of the library
// includes it: the library is built with -ffp-contract=off, and a caller
// built with other flags (a multiply-add fused by -march=native) would get
// other bits from the same text.
namespace coarsen::detail {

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

// combine() for a neighbour x of the survivor alone, in its common case:
// both directions edges before and after, and finite. The absorbed side is
// empty, so each direction is one product, halved; with SSE2 both directions
// of a slot go through one register. A fast path beside combine(), checked
// against it bit for bit.
class SurvivorRescale {
public:
    explicit SurvivorRescale(const CombinationRule& rule)
        // The rule as if the survivor were r1: with the absorbed side empty,
        // the one term of each direction is the same either way.
        : m_rule{rule.survivorIsFirst ? rule.w12 : rule.w21, rule.survivorIsFirst ? rule.w21 : rule.w12, true,
                 rule.threshold} {}

    // The rule with the survivor first, for the general path.
    const CombinationRule& rule() const { return m_rule; }

    // weights[0] is W(survivor, x), weights[1] W(x, survivor). Writes their
    // combined weights and returns true in the common case; otherwise leaves
    // them as they are and returns false.
    bool apply(double* weights) const {
#if defined(__SSE2__)
        const __m128d before = _mm_loadu_pd(weights);
        // x * 0.5 and x / 2 are the same correctly rounded halving.
        const __m128d combined = _mm_mul_pd(_mm_mul_pd(m_factors, before), _mm_set1_pd(0.5));
        const __m128d common = _mm_and_pd(
            _mm_and_pd(_mm_cmpneq_pd(before, _mm_setzero_pd()), _mm_cmpgt_pd(combined, m_thresholds)),
            _mm_cmplt_pd(combined, _mm_set1_pd(kInfinity)));
        if (_mm_movemask_pd(common) != 3) {
            return false;
        }
        _mm_storeu_pd(weights, combined);
        return true;
#else
        const Relink relink = combine(m_rule, PairLinks{0.0, 0.0, weights[0], weights[1]});
        const bool common = (weights[0] != 0.0) & (weights[1] != 0.0) & relink.keepTo & relink.keepFrom &
                            (relink.toSurvivor < kInfinity) & (relink.fromSurvivor < kInfinity);
        if (common) {
            weights[0] = relink.fromSurvivor;
            weights[1] = relink.toSurvivor;
        }
        return common;
#endif
    }

private:
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();
    CombinationRule m_rule;
#if defined(__SSE2__)
    // W(survivor, x) leaves the survivor (r1): 1 + W(r2, r1); W(x, survivor)
    // enters it: 1 + W(r1, r2).
    __m128d m_factors = _mm_set_pd(1 + m_rule.w12, 1 + m_rule.w21);
    __m128d m_thresholds = _mm_set1_pd(m_rule.threshold);
#endif
};

}  // namespace coarsen::detail

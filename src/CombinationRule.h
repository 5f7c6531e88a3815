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
// significand in units of the smallest subnormal. No subnormal double goes
// through the floating-point unit, where each operation on one costs a
// hundred cycles or more (a third of a run on R-MAT 10^7 at one thread).
inline double halvedTimes(double weight, unsigned times) {
    if (times == 0) {
        return weight;
    }
    const auto bits = std::bit_cast<std::uint64_t>(weight);
    const auto exponentField = static_cast<unsigned>((bits >> 52) & 0x7ff);
    if (exponentField > times || exponentField == 0x7ff) {
        // A normal result, or infinity or NaN.
        if (times > 1022) {
            return halvedTimes(weight * powerOfTwo(-1022), times - 1022);
        }
        return weight * powerOfTwo(-static_cast<int>(times));
    }
    const std::uint64_t sign = bits & (std::uint64_t{1} << 63);
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
    // The value is units * 2^-1074. A normal weight has its leading bit back,
    // and its halvings down to the smallest normal exponent are exact.
    std::uint64_t units = bits & kFraction;
    unsigned steps = times;
    if (exponentField != 0) {
        units |= std::uint64_t{1} << 52;
        steps -= exponentField - 1;
    }
    for (; steps != 0 && units != 0; --steps) {
        const std::uint64_t half = units >> 1;
        units = half + (units & half & 1U);
    }
    // A subnormal or zero, or the smallest normal when the one step from
    // the exponent above rounded up to it.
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
// the weights are kept far enough from overflow. A subnormal weight is
// scaled on its bits, as halvedTimes does.
inline double storedWithHalvings(double weight, unsigned halvings) {
    if (halvings == 0) {
        return weight;
    }
    const auto bits = std::bit_cast<std::uint64_t>(weight);
    const std::uint64_t sign = bits & (std::uint64_t{1} << 63);
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
    const std::uint64_t units = bits & ~sign;
    if (units > kFraction || units == 0) {
        return weight * powerOfTwo(static_cast<int>(halvings));
    }
    // units * 2^-1074 with its leading bit at lead.
    const auto lead = static_cast<unsigned>(std::bit_width(units)) - 1;
    if (lead + halvings < 52) {
        return std::bit_cast<double>(sign | (units << halvings));
    }
    const std::uint64_t exponentField = lead + halvings - 51;
    return std::bit_cast<double>(sign | (exponentField << 52) | ((units << (52 - lead)) & kFraction));
}

// factor * w rounded to nearest even, both finite and non-zero, from their
// significands: for products that are subnormal, or of a subnormal weight,
// where the floating-point unit is slow.
inline double productOnBits(double factor, double w) {
    __extension__ using Wide = unsigned __int128;
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
    const auto fb = std::bit_cast<std::uint64_t>(factor);
    const auto wb = std::bit_cast<std::uint64_t>(w);
    const std::uint64_t sign = (fb ^ wb) & kSign;
    // Each is significand * 2^exponent.
    const auto split = [](std::uint64_t b, std::uint64_t* significand) {
        const auto field = static_cast<int>((b >> 52) & 0x7ff);
        *significand = (b & kFraction) | (field != 0 ? std::uint64_t{1} << 52 : 0);
        return field != 0 ? field - 1075 : -1074;
    };
    std::uint64_t fs = 0;
    std::uint64_t ws = 0;
    const int exponent = split(fb, &fs) + split(wb, &ws);
    const Wide exact = static_cast<Wide>(fs) * ws;
    const auto high = static_cast<std::uint64_t>(exact >> 64);
    const int lead = high != 0 ? 64 + static_cast<int>(std::bit_width(high)) - 1
                               : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(exact))) - 1;
    const bool normal = lead + exponent >= -1022;
    // Bits to drop: down to 53 significant ones, or to units of 2^-1074.
    const int drop = normal ? lead - 52 : -1074 - exponent;
    std::uint64_t kept = 0;
    if (drop <= 0) {
        kept = static_cast<std::uint64_t>(exact << -drop);
    } else if (drop < 120) {
        kept = static_cast<std::uint64_t>(exact >> drop);
        const Wide rest = exact & ((static_cast<Wide>(1) << drop) - 1);
        const Wide half = static_cast<Wide>(1) << (drop - 1);
        if (rest > half || (rest == half && (kept & 1U) != 0)) {
            ++kept;
        }
    }
    if (!normal) {
        // At most 2^52: a subnormal, zero, or the smallest normal.
        return std::bit_cast<double>(sign | kept);
    }
    int top = lead + exponent;
    if (kept == std::uint64_t{1} << 53) {
        kept >>= 1;
        ++top;
    }
    if (top > 1023) {
        return std::bit_cast<double>(sign | (std::uint64_t{0x7ff} << 52));
    }
    return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(top + 1023) << 52) | (kept & kFraction));
}

// (factor * w) / 2, the one term of a direction whose other weight is zero,
// as combineSides computes it; what would be subnormal arithmetic is done on
// the bits.
inline double halfProduct(double factor, double w) {
    if (w == 0.0) {
        return 0.0;
    }
    const auto field = [](double x) {
        return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff);
    };
    const int fieldOfFactor = field(factor);
    const int fieldOfWeight = field(w);
    double product = 0.0;
    if (factor == 1.0) {
        product = w;
    } else if (fieldOfFactor == 0 || fieldOfFactor == 0x7ff || fieldOfWeight == 0x7ff ||
               fieldOfFactor + fieldOfWeight - 1023 > 2) {
        // Specials, or a normal weight whose product stays normal.
        product = factor * w;
    } else {
        product = productOnBits(factor, w);
    }
    return halvedTimes(product, 1);
}

// combine() for a neighbour x of the survivor alone, by rescale's rule (the
// survivor first): fromSurvivor is W(survivor, x), toSurvivor W(x, survivor).
inline Relink rescaleSurvivorSide(const CombinationRule& rule, double fromSurvivor, double toSurvivor) {
    const double in = halfProduct(1 + rule.w12, toSurvivor);
    const double out = halfProduct(1 + rule.w21, fromSurvivor);
    return Relink{in, in > rule.threshold, out, out > rule.threshold};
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

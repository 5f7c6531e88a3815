#pragma once

namespace coarsen {

// The weights between a neighbour x and a pair being merged, all read before
// anything changes.
struct PairLinks {
    double fromAbsorbed;  // W(absorbed, x)
    double toAbsorbed;    // W(x, absorbed)
    double fromSurvivor;  // W(survivor, x)
    double toSurvivor;    // W(x, survivor)
};

// What x gets instead: an edge to the survivor when keepTo, one from it when
// keepFrom.
struct Relink {
    double toSurvivor;
    bool keepTo;
    double fromSurvivor;
    bool keepFrom;
};

// One contraction of r1 and r2: w12 = W(r1, r2), w21 = W(r2, r1), read before
// the merge, and which of the two survives.
struct CombinationRule {
    double w12;
    double w21;
    bool survivorIsFirst;
    double threshold;
};

// One direction's combined weight from its two sides: each side's weight
// scaled by its factor, the two terms summed and halved, and halved once more
// when both come from positive weights. A side whose weight is zero (no edge
// on that side) contributes nothing, so that an infinite factor never meets
// it as inf * 0.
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

// The combined weights of one neighbour x. An edge entering r1 is scaled by
// 1 + W(r1, r2), one entering r2 by 1 + W(r2, r1); edges leaving take the
// other factor. Exchanging r1 and r2 leaves both formulas unchanged.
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

}  // namespace coarsen

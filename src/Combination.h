#pragma once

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

// The combined weights of one neighbour x. An edge entering r1 is scaled by
// 1 + W(r1, r2), one entering r2 by 1 + W(r2, r1); edges leaving take the
// other factor. Exchanging r1 and r2 leaves both formulas unchanged.
inline Relink combine(const CombinationRule& rule, const PairLinks& links) {
    const double out1 = rule.survivorIsFirst ? links.fromSurvivor : links.fromAbsorbed;  // W(r1, x)
    const double in1 = rule.survivorIsFirst ? links.toSurvivor : links.toAbsorbed;       // W(x, r1)
    const double out2 = rule.survivorIsFirst ? links.fromAbsorbed : links.fromSurvivor;  // W(r2, x)
    const double in2 = rule.survivorIsFirst ? links.toAbsorbed : links.toSurvivor;       // W(x, r2)
    double inWeight = ((1 + rule.w12) * in1 + (1 + rule.w21) * in2) / 2;
    double outWeight = ((1 + rule.w21) * out1 + (1 + rule.w12) * out2) / 2;
    // Halved again only when both terms come from positive weights: a
    // negative or missing side keeps the plain average.
    if (in1 > 0 && in2 > 0) {
        inWeight = inWeight / 2;
    }
    if (out1 > 0 && out2 > 0) {
        outWeight = outWeight / 2;
    }
    // Strict: a weight equal to the threshold is dropped, and NaN never passes.
    return Relink{inWeight, inWeight > rule.threshold, outWeight, outWeight > rule.threshold};
}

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

// The rule is defined in the library, which is built without contracting
// a * b + c * d into a fused multiply-add: a caller gets the library's bits
// whatever flags it is built with.

// One direction's combined weight from its two sides: each side's weight
// scaled by its factor, the two terms summed and halved, and halved once more
// when both come from positive weights. A side whose weight is zero (no edge
// on that side) contributes nothing, so that an infinite factor never meets
// it as inf * 0.
double combineSides(double factor1, double weight1, double factor2, double weight2);

// The combined weights of one neighbour x. An edge entering r1 is scaled by
// 1 + W(r1, r2), one entering r2 by 1 + W(r2, r1); edges leaving take the
// other factor. Exchanging r1 and r2 leaves both formulas unchanged. A
// combined weight is kept only strictly above the threshold; NaN never is.
Relink combine(const CombinationRule& rule, const PairLinks& links);

}  // namespace coarsen

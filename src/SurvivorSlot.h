#pragma once

#include <cmath>

#include "Combination.h"
#include "CombinationRule.h"

// How a contraction writes what the rule gives for one neighbour into the
// survivor's slot: the merge kernel and the rounds of reservations differ
// only in how a pair that keeps no direction leaves the lists.
namespace coarsen::detail {

// The directions a relink keeps, each an edge of the counter.
inline int kept(const Relink& relink) {
    return (relink.keepTo ? 1 : 0) + (relink.keepFrom ? 1 : 0);
}

// The weights of a relink that came out infinite or not a number.
inline int nonFinite(const Relink& relink) {
    return (std::isfinite(relink.toSurvivor) ? 0 : 1) + (std::isfinite(relink.fromSurvivor) ? 0 : 1);
}

// Writes relink into the survivor's owning slot for a neighbour (a Graph::Slot), with the
// effect of deleteEdge in both directions followed by the addEdge calls it
// asks for; a pair that keeps no direction goes by removePair(), after
// which slot is not touched again. Returns the change of the edge counter.
template <class Slot, class RemovePair>
long long writeSurvivorSlot(Slot& slot, const Relink& relink, unsigned storeHalvings,
                            RemovePair&& removePair) {
    const double xToSurvivor = slot.fromNeighbor;
    const double survivorToX = slot.toNeighbor;
    if (xToSurvivor == 0.0 && survivorToX == 0.0) {
        // deleteEdge leaves a pair of back-references alone; only what is
        // added changes.
        if (relink.keepTo) {
            slot.fromNeighbor = storedWithHalvings(relink.toSurvivor, storeHalvings);
        }
        if (relink.keepFrom) {
            slot.toNeighbor = storedWithHalvings(relink.fromSurvivor, storeHalvings);
        }
        return kept(relink);
    }
    const long long change = kept(relink) - nonZero(xToSurvivor) - nonZero(survivorToX);
    if (!relink.keepTo && !relink.keepFrom) {
        removePair();
        return change;
    }
    // The pair was removed and is made anew by the additions.
    slot.fromNeighbor = relink.keepTo ? storedWithHalvings(relink.toSurvivor, storeHalvings) : 0.0;
    slot.toNeighbor = relink.keepFrom ? storedWithHalvings(relink.fromSurvivor, storeHalvings) : 0.0;
    return change;
}

}  // namespace coarsen::detail

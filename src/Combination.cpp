/*
 * Forwards both public calls, arguments unchanged, to the inline rule.
 */
#include "Combination.h"

#include "CombinationRule.h"

namespace coarsen {

double combineSides(double factor1, double weight1, double factor2, double weight2) {
    // Unqualified, the name would find this function itself and recurse.
    return detail::combineSides(factor1, weight1, factor2, weight2);
}

Relink combine(const CombinationRule& rule, const PairLinks& links) {
    return detail::combine(rule, links);
}

}  // namespace coarsen

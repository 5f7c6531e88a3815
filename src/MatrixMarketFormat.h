#pragma once

// Matrix Market's coordinate matrices: the banner "%%MatrixMarket matrix
// coordinate real|integer|pattern general|symmetric", comments ('%'), the
// size line "M N L", then L entries "i j [value]", 1-based.

#include <string_view>

#include "GraphFormat.h"

namespace coarsen {

// Whether the first line is a %%MatrixMarket banner (in any case) of five
// fields.
bool hasMatrixMarketBanner(std::string_view text);

// Each entry as one line "i j value" of an edge list (a pattern entry weighs
// 1): an undirected edge whose later line wins, so that in a general matrix
// the later of a(i, j) and a(j, i) gives both directions.
FormattedGraph readMatrixMarket(std::string_view text);

}  // namespace coarsen

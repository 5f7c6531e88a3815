#pragma once

// METIS's graph format: a header "n m [fmt [ncon]]", then one line per
// vertex 1..n listing its neighbours (1-based), with edge weights when fmt's
// last digit is 1, ncon vertex weights first when its middle digit is 1, and
// a vertex size before them when its first digit is 1. Lines starting with
// '%' are comments.

#include <string_view>

#include "GraphFormat.h"

namespace coarsen {

// Whether the text's first line that is no comment is a METIS header and
// exactly that many vertex lines follow it (blank lines at the end aside),
// each of unsigned integers in the shape fmt gives, its neighbours from 1
// to n.
bool looksLikeMetis(std::string_view text);

// Every edge once, as the line "u v w" of an edge list (u < v, in the order
// of u's line); an unweighted file weighs each edge 1. The edge count, the
// symmetry of the lists and of their weights are checked.
FormattedGraph readMetis(std::string_view text);

}  // namespace coarsen

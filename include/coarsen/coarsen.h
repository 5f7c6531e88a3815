#pragma once

// The library's public face: a weighted graph from a file, arrays or edge
// lines; one contraction; a hierarchy of levels; their results and errors.

#include <coarsen/Contract.h>
#include <coarsen/Error.h>
#include <coarsen/Levels.h>
#include <coarsen/WeightedGraph.h>

#pragma once

#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Graph.h"
#include "MergeList.h"

using namespace coarsen;

using Lines = std::vector<std::tuple<int, int, double>>;
using IdPairs = std::vector<std::pair<int, int>>;

Graph graphOf(const Lines& lines);
std::string textOf(const Lines& lines);
// The entries by the graph's ids.
IdPairs idsOf(const Graph& graph, const std::vector<MergeEntry>& entries);

// A random graph with sparse and negative ids, repeated pairs in either order,
// self-loops and weights that %g spells exactly, so that the text of its lines
// loads to the same graph.
Lines randomLines(std::mt19937& random, int maxVertices, int maxLines);

// The same shape with weights of every kind, most of which %g does not spell
// exactly: NaN of both signs, infinities, zero, negative, subnormal, huge,
// many-digit ones, and a few values repeated often, so that orders tie.
Lines randomLinesOfAnyWeight(std::mt19937& random, int maxVertices, int maxLines);

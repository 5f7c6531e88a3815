#pragma once

#include <list>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "DisjointSets.h"

// Representative -> the input vertices of its set, in the order appended.
using ClusterMap = std::unordered_map<int, std::list<int>>;

// Appends every vertex of the initial vertex set to the list of its representative.
void buildClusterMap(const std::unordered_set<int>& initialVertices, const DisjointSets& forest,
                     ClusterMap* clusters);

// One line per surviving vertex: "v : " and every member followed by ",".
void writeMapFile(std::ostream& out, const std::unordered_set<int>& survivingVertices,
                  const ClusterMap& clusters);

#include "ClusterMap.h"

#include "EdgeLine.h"

void buildClusterMap(const std::unordered_set<int>& initialVertices, const DisjointSets& forest,
                     ClusterMap* clusters) {
    for (const int vertex : initialVertices) {
        (*clusters)[forest.FindSet(vertex)].push_back(vertex);
    }
}

void writeMapFile(std::ostream& out, const std::unordered_set<int>& survivingVertices,
                  const ClusterMap& clusters) {
    LineWriter line(out);
    for (const int vertex : survivingVertices) {
        line.id(vertex).text(" : ");
        if (const auto cluster = clusters.find(vertex); cluster != clusters.end()) {
            for (const int member : cluster->second) {
                line.id(member).text(",");
            }
        }
        line.endLine();
    }
}

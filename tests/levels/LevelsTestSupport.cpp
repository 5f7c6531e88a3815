#include "LevelsTestSupport.h"

#include "EdgeLine.h"

Graph graphOf(const Lines& lines) {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    for (const auto& [u, v, w] : lines) {
        first.push_back(u);
        second.push_back(v);
        weight.push_back(w);
    }
    return Graph::fromEdges(first, second, weight);
}

std::string textOf(const Lines& lines) {
    std::string text;
    for (const auto& [u, v, w] : lines) {
        text += std::to_string(u) + "\t" + std::to_string(v) + "\t" + formatWeight(w) + "\n";
    }
    return text;
}

IdPairs idsOf(const Graph& graph, const std::vector<MergeEntry>& entries) {
    IdPairs pairs;
    for (const MergeEntry& entry : entries) {
        pairs.emplace_back(graph.idOf(entry.first), graph.idOf(entry.second));
    }
    return pairs;
}

Lines randomLines(std::mt19937& random, int maxVertices, int maxLines) {
    static constexpr double kWeights[] = {0.125, 0.25, 0.5, 0.75, 1.0, 0.0625, 0.375};
    const int range = 2 + static_cast<int>(random() % static_cast<unsigned>(maxVertices));
    // Ids spread over negative and positive values with gaps between them.
    const auto id = [&random, range] {
        return static_cast<int>(random() % static_cast<unsigned>(range)) * 37 - 500;
    };
    Lines lines;
    for (int i = static_cast<int>(random() % static_cast<unsigned>(maxLines)); i >= 0; --i) {
        lines.emplace_back(id(), id(), kWeights[random() % std::size(kWeights)]);
    }
    return lines;
}

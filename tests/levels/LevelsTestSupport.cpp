/*
 * Makes graphs and their text for the tests, and turns merge lists into a comparable form. Random
 * lines are drawn from the caller's generator, whose state advances with each call. The same lines
 * can become a Graph or tab-separated text, and merge entries are mapped from a graph's indices to
 * ids, which still match when two graphs lay out the same vertices differently.
 */
#include "LevelsTestSupport.h"

#include "EdgeLine.h"

#include <iterator>
#include <limits>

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
    // Gives 2 to maxVertices + 1 possible ids; maxVertices is a divisor here and must be positive.
    const int range = 2 + static_cast<int>(random() % static_cast<unsigned>(maxVertices));
    // Ids spread over negative and positive values with gaps between them.
    const auto id = [&random, range] {
        // With a range of 41, ids run from -500 to 40 * 37 - 500 = 980.
        return static_cast<int>(random() % static_cast<unsigned>(range)) * 37 - 500;
    };
    Lines lines;
    // Counts down through 0, so there are 1 to maxLines lines, never none.
    for (int i = static_cast<int>(random() % static_cast<unsigned>(maxLines)); i >= 0; --i) {
        lines.emplace_back(id(), id(), kWeights[random() % std::size(kWeights)]);
    }
    return lines;
}

Lines randomLinesOfAnyWeight(std::mt19937& random, int maxVertices, int maxLines) {
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    static const double kWeights[] = {
        kNaN,    -kNaN,  kInf,       -kInf,     0.0,        -0.5,
        -2.75,   1e-320, 5e-324,     2.5e-308,  1e300,      1.7976931348623157e308,
        1.0 / 3, 0.1,    123456.789, 0.25,      0.25,       0.25,
        1.0,     1.0,    -1e-7 / 3,  7.0 / 9e5, 3.14159265, 2.0 / 3};
    Lines lines = randomLines(random, maxVertices, maxLines);
    // Only the weights are replaced; 0.25 fills 3 of the 24 places, so ties are common.
    for (auto& line : lines) {
        std::get<2>(line) = kWeights[random() % std::size(kWeights)];
    }
    return lines;
}

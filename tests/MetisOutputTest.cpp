// The METIS writer's rules: the words of its options, the integer edge
// weights, the automatic scale, a graph whose two directions differ, and the
// vertex weights a METIS file hands to the library's levels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include <coarsen/coarsen.h>

#include "MetisOutput.h"
#include "TestSupport.h"

namespace {

TEST(MetisOutput, OptionWords) {
    struct Row {
        const char* label;
        const char* text;
        bool valid;
        bool edges;
        bool metis;
    };
    const Row rows[] = {
        {"edges", "edges", true, true, false},
        {"metis", "metis", true, false, true},
        {"both", "edges,metis", true, true, true},
        {"both, other order", "metis,edges", true, true, true},
        {"twice", "metis,metis", false, false, false},
        {"empty", "", false, false, false},
        {"trailing comma", "metis,", false, false, false},
        {"other name", "tsv", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::optional<WriteFormats> formats = parseWriteFormats(row.text);
        // The ASSERT ends the whole test at the first wrong row, so the rows after it are not
        // tried.
        ASSERT_EQ(formats.has_value(), row.valid);
        if (formats) {
            EXPECT_EQ(formats->edges, row.edges);
            EXPECT_EQ(formats->metis, row.metis);
        }
    }
    struct ScaleRow {
        const char* label;
        const char* text;
        std::optional<double> scale;
    };
    // "auto" is returned as the value 0.0, not as an empty optional. A typed "0" therefore has to
    // be refused, or it would be taken for the automatic scale.
    const ScaleRow scales[] = {
        {"auto", "auto", 0.0},        {"integer", "1000", 1000.0},   {"fraction", "0.5", 0.5},
        {"exponent", "1e6", 1e6},     {"zero", "0", std::nullopt},   {"negative", "-3", std::nullopt},
        {"inf", "inf", std::nullopt}, {"word", "big", std::nullopt}, {"trailing", "10x", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const ScaleRow& row : scales) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(parseMetisScale(row.text), row.scale);
    }
}

// The mean of the two directions is scaled, rounded and raised to at least 1: 0.3 and 0.1 at scale
// 10 give 0.2 x 10 = 2.
TEST(MetisOutput, EdgeWeightIsTheRoundedScaledMeanAndAtLeastOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* label;
        double forward;
        double backward;
        double scale;
        long long weight;
    };
    // Halves go up, not to the even neighbour: 0.625 x 4 = 2.5 gives 3. An infinite weight takes
    // the heaviest finite mean, 0.25 x 10 = 2.5, so also 3. The last row rounds to six significant
    // digits before scaling, hence 1234570 and not 1234567.
    const Row rows[] = {
        {"symmetric", 0.5, 0.5, 100, 50},
        {"asymmetric: the mean", 0.3, 0.1, 10, 2},
        {"one direction: half of it", 0.5, 0.0, 100, 25},
        {"tiny: 1", 1e-9, 1e-9, 1000, 1},
        {"a half rounds up", 0.375, 0.375, 4, 2},
        {"another half rounds up", 0.625, 0.625, 4, 3},
        {"below a half rounds down", 0.374, 0.374, 4, 1},
        {"negative: 1", -2.0, -2.0, 10, 1},
        {"cancelling directions: 1", 0.5, -0.5, 10, 1},
        {"NaN: 1", nan, 0.5, 10, 1},
        {"infinite: as the heaviest finite edge", inf, 0.5, 10, 3},
        {"beyond 32 bits: the most a sum may be", 1e300, 1e300, 1, kMaxMetisSum},
        {"as written: 0.1234567 reads as 0.123457", 0.1234567, 0.1234567, 1e7, 1234570},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The heaviest finite mean of the graph, for an infinite one: 0.25.
        EXPECT_EQ(metisEdgeWeight(row.forward, row.backward, row.scale, 0.25), row.weight);
        // An edge is listed from both of its ends with one weight, so swapping the directions must
        // change nothing.
        EXPECT_EQ(metisEdgeWeight(row.backward, row.forward, row.scale, 0.25), row.weight);
    }
}

// The scale is the largest power of ten that both limits allow. A heaviest weight of 0.5 gives
// 1e6, since 1e7 would scale it to 5e6, past the million that the other rows reach at most. With a
// sum of 1e7 the scale stops at 10, although a heaviest weight of 1 would by itself allow 1e6.
// Without edges nothing limits it and it is 1.
TEST(MetisOutput, AutomaticScaleIsThePowerOfTenWithinBothBounds) {
    struct Row {
        const char* label;
        double heaviest;
        double sum;
        double scale;
    };
    const Row rows[] = {
        {"weights in (0, 1], few edges: the heaviest bounds", 0.5, 100, 1e6},
        {"heaviest exactly 1", 1.0, 100, 1e6},
        {"many edges: the sum bounds", 1.0, 1e7, 10},
        {"heavy weights: below 1", 1e9, 1e9, 1e-3},
        {"no edge", 0.0, 0.0, 1},
        {"heaviest 1e6", 1e6, 1e6, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_DOUBLE_EQ(automaticMetisScale(row.heaviest, row.sum), row.scale);
    }
}

std::string graphText(const MetisFile& file) {
    std::ostringstream out;
    file.writeGraph(out);
    return out.str();
}

std::string idsText(const MetisFile& file) {
    std::ostringstream out;
    file.writeIds(out);
    return out.str();
}

// A store whose pairs differ by direction, as contractions leave them: each
// edge is the mean of its two, listed from both ends; the self-loop goes.
TEST(MetisOutput, DirectionsAreAveragedAndSelfLoopsLeftOut) {
    // Indices follow the order in which ids first appear, while the file lists vertices by
    // ascending id. The vertex weights are given by index and must be reordered with them: id 10
    // has index 1 and so weight 6, on the first vertex line.
    Graph graph;
    graph.addEdge(30, 10, 0.4);
    graph.addEdge(10, 30, 0.2);
    graph.addEdge(20, 30, 0.6);  // one direction only
    graph.addEdge(20, 20, 1.0);
    graph.addEdge(40, 50, 0.0);                                 // no line either way: no edge
    const std::vector<std::int64_t> weights = {5, 6, 7, 8, 9};  // by index: 30, 10, 20, 40, 50
    const MetisFile file(graph, weights, 10);
    EXPECT_EQ(file.fault(), "");
    // The header counts five vertices and two edges. Neighbours are positions from 1, not ids: "6
    // 3 3" is vertex 10 with weight 6, joined to the third vertex, id 30, at (0.2 + 0.4) / 2 x 10
    // = 3. Vertices 40 and 50 keep lines holding just their weights.
    EXPECT_EQ(graphText(file),
              "% coarsen: edge weight = max(1, round(S x (w(u,v) + w(v,u)) / 2)), S = 10\n"
              "5 2 011\n"
              "6 3 3\n"
              "7 3 3\n"
              "5 1 3 2 3\n"
              "8\n"
              "9\n");
    // Line k holds the id of the file's vertex k, which is what leads from a position back to the
    // graph.
    EXPECT_EQ(idsText(file), "10\n20\n30\n40\n50\n");
}

TEST(MetisOutput, SumsBeyondThirtyTwoBitsAreAFault) {
    Graph graph;
    graph.addEdge(1, 2, 1.0);
    graph.addEdge(2, 1, 1.0);
    // The edge weighs 1e9 and counts once from each end, so the sum is 2e9, still under
    // 2147483647. At 2e9 each weight alone would fit, but the sum is 4e9.
    EXPECT_EQ(MetisFile(graph, {}, 1e9).fault(), "");
    EXPECT_EQ(MetisFile(graph, {}, 2e9).fault(),
              "its edge weights, over both ends of each edge, sum beyond 2147483647 at scale 2e+09, more "
              "than METIS's 32-bit idx_t holds: give a smaller --metis-scale");
    const std::vector<std::int64_t> heavy = {2000000000, 2000000000};
    // Scale 1 keeps the edge sum at 2, so the vertex weights alone cause this fault.
    EXPECT_EQ(MetisFile(graph, heavy, 1).fault(),
              "its vertex weights sum beyond 2147483647, more than METIS's 32-bit idx_t holds");
}

// The library reads a METIS file's vertex weights and its levels sum them
// per cluster; the first of ncon weights is the one taken.
TEST(MetisOutput, TheLibrarysLevelsWeighVerticesAsTheMetisFileDoes) {
    TempDir dir;
    // Each vertex line starts with two weights, then pairs of neighbour and edge weight. The
    // second vertex weight is 9 throughout, a value no first weight has, so reading the wrong
    // column shows.
    const std::string path = dir.write("weighted.graph",
                                       "6 8 011 2\n"
                                       "2 9 2 3 3 1\n"
                                       "1 9 1 3 3 1 4 2\n"
                                       "5 9 1 1 2 1 5 1\n"
                                       "1 9 2 2 5 4 6 1\n"
                                       "1 9 3 1 4 4 6 3\n"
                                       "4 9 4 1 5 3\n");
    std::vector<std::string> warnings;
    coarsen::WeightedGraph graph =
        coarsen::WeightedGraph::readFile(path, [&](const std::string& line) { warnings.push_back(line); });
    EXPECT_EQ(warnings, std::vector<std::string>{"warning: the graph file '" + path +
                                                 "' gives 2 weights a vertex (ncon); only the first is "
                                                 "taken as its vertex weight"});
    const std::map<int, long long> input = {{1, 2}, {2, 1}, {3, 5}, {4, 1}, {5, 1}, {6, 4}};
    for (const auto& [id, weight] : input) {
        EXPECT_EQ(graph.vertexWeight(id), weight) << id;
    }
    // An id outside the graph has no weight at all, which differs from a weight of zero.
    EXPECT_EQ(graph.vertexWeight(7), std::nullopt);
    // The copy and the lookups come before buildLevels, because the graph is moved into it.
    const coarsen::WeightedGraph copy = graph;
    EXPECT_EQ(copy.vertexWeight(3), 5);
    const coarsen::Levels levels = coarsen::buildLevels(std::move(graph), {.levels = 1, .maxCluster = 100});
    ASSERT_EQ(levels.levels.size(), 1u);
    long long total = 0;
    // Recomputes each cluster's weight from the input: ids and representatives run in parallel, so
    // entry i names a vertex and the cluster it ended in.
    for (const auto& [representative, weight] : levels.vertexWeights[0]) {
        long long members = 0;
        for (std::size_t i = 0; i < levels.ids.size(); ++i) {
            if (levels.representatives[i] == representative) {
                members += input.at(levels.ids[i]);
            }
        }
        EXPECT_EQ(weight, members) << representative;
        total += weight;
    }
    // 2 + 1 + 5 + 1 + 1 + 4 = 14. The loop checks just the clusters that are listed; the total
    // shows that none was left out.
    EXPECT_EQ(total, 14);
    // At least one merge must have happened, or every cluster would be a single vertex and no sum
    // would have been tested.
    EXPECT_LT(levels.vertexWeights[0].size(), 6u);
}

}  // namespace

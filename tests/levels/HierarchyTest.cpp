#include "Hierarchy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "LevelsTestSupport.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace coarsen;

namespace {

// A text against loading the same bytes from a file, over texts of several
// pieces, with and without a last line feed, and lines that loading skips or
// stops at.
TEST(Hierarchy, GraphOfEdgeTextEqualsLoadingTheFile) {
    std::mt19937 random(29);
    TempDir dir;
    struct Case {
        const char* label;
        std::string text;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"one line", "1\t2\t0.5\n"},
        {"no last line feed", "1\t2\t0.5\n3\t-4\t2"},
        {"comments, blank lines and spaces", "# a comment\n\n1 2  0.5\n% another\n 3\t4\t-1e-320\n"},
        {"stops at an id beyond int", "1\t2\t0.5\n3\t99999999999\t1\n5\t6\t1\n"}};
    Lines big;
    for (int i = 0; i < 120000; ++i) {
        big.emplace_back(static_cast<int>(random() % 50000) - 20000, static_cast<int>(random() % 50000),
                         0.125 * static_cast<double>(1 + random() % 8));
    }
    cases.push_back({"pieces of a MiB", textOf(big)});
    cases.push_back({"pieces, no last line feed", textOf(big).substr(0, textOf(big).size() - 1)});
    for (const Case& c : cases) {
        const Graph fromText = graphOfEdgeText(c.text);
        Graph fromFile(dir.write("g.tsv", c.text));
        ASSERT_EQ(fromText.getNumOfIndices(), fromFile.getNumOfIndices()) << c.label;
        EXPECT_EQ(entriesOf(fromText), entriesOf(fromFile)) << c.label;
        EXPECT_EQ(fromText.getNumOfEdges(), fromFile.getNumOfEdges()) << c.label;
        Graph copy = fromText;
        EXPECT_EQ(coarseGraphText(copy), coarseGraphText(fromFile)) << c.label;
    }
}

// Everything of a store that a later step sees: the ids by index, each list
// in its order with the weights' bits, the counts, the id lookup and the file
// it writes.
void expectSameStore(const Graph& actual, const Graph& expected, const std::string& label) {
    ASSERT_EQ(actual.getNumOfIndices(), expected.getNumOfIndices()) << label;
    EXPECT_EQ(actual.getNumOfVertices(), expected.getNumOfVertices()) << label;
    EXPECT_EQ(actual.getNumOfEdges(), expected.getNumOfEdges()) << label;
    EXPECT_EQ(actual.findBrokenInvariant(), "") << label;
    for (Graph::Index u = 0; u < expected.getNumOfIndices(); ++u) {
        ASSERT_EQ(actual.idOf(u), expected.idOf(u)) << label << ", index " << u;
        EXPECT_EQ(actual.indexOf(expected.idOf(u)), std::optional<Graph::Index>(u)) << label;
        EXPECT_EQ(actual.isVertex(u), expected.isVertex(u)) << label;
        std::vector<std::tuple<Graph::Index, std::uint64_t, std::uint64_t>> got;
        std::vector<std::tuple<Graph::Index, std::uint64_t, std::uint64_t>> want;
        for (const Graph::Neighbor entry : actual.neighborsOf(u)) {
            got.emplace_back(entry.neighbor, bitsOf(entry.toNeighbor), bitsOf(entry.fromNeighbor));
        }
        for (const Graph::Neighbor entry : expected.neighborsOf(u)) {
            want.emplace_back(entry.neighbor, bitsOf(entry.toNeighbor), bitsOf(entry.fromNeighbor));
        }
        EXPECT_EQ(got, want) << label << ", list of id " << expected.idOf(u);
    }
    Graph actualCopy = actual;
    Graph expectedCopy = expected;
    EXPECT_TRUE(coarseGraphText(actualCopy) == coarseGraphText(expectedCopy)) << label;
}

Graph contracted(const Graph& graph, const std::vector<MergeEntry>& list, double percent, double threshold) {
    RunInputs inputs;
    inputs.graph = std::make_unique<Graph>(graph);
    inputs.initialVertices = vertexIndices(*inputs.graph);
    inputs.mergeList = list;
    return std::move(*computeCoarsening(inputs, percent, threshold).graph);
}

// The next level's store made from a store's lists against loading the
// coarse graph file that store writes, under one and several threads: the
// same ids, indices, list order and weight bits, for weights that %g spells
// inexactly or not at all, pairs with one direction only or two different
// ones, ids added out of order, sparse ids, contracted stores whose lists
// have moved and shrunk or that the groups rebuilt, and a hub whose list
// sorts on several threads.
TEST(Hierarchy, ReloadedStoreEqualsLoadingItsCoarseGraphFile) {
    std::mt19937 random(31);
    struct Case {
        std::string label;
        Graph graph;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", Graph()});
    cases.push_back({"only zero weights", graphOf({{1, 2, 0.0}, {3, 3, -0.0}})});
    cases.push_back({"weights of every kind", graphOf(randomLinesOfAnyWeight(random, 200, 3000))});
    {
        // addEdge writes one direction: the other holds zero or another weight.
        Graph directed;
        const Lines lines = randomLinesOfAnyWeight(random, 150, 2000);
        for (const auto& [u, v, w] : lines) {
            directed.addEdge(u, v, w);
        }
        cases.push_back({"one or two directions, ids out of order", std::move(directed)});
    }
    {
        // Ids met in increasing order, every weight positive, lists in the
        // order of the edges added.
        Graph unsorted;
        for (int id = 1; id < 400; ++id) {
            unsorted.addEdge(id, id + 1, 0.5);
        }
        for (int i = 0; i < 3000; ++i) {
            unsorted.addEdge(1 + static_cast<int>(random() % 400), 1 + static_cast<int>(random() % 400),
                             1.0 / static_cast<double>(1 + random() % 7));
        }
        cases.push_back({"lists out of index order, ids in order", std::move(unsorted)});
    }
    {
        Lines sparse;
        for (int i = 0; i < 500; ++i) {
            sparse.emplace_back(static_cast<int>(random() % 2000) * 1000003 - 1000000000,
                                static_cast<int>(random() % 2000) * 999983,
                                1.0 / static_cast<double>(1 + random() % 9));
        }
        cases.push_back({"sparse ids", graphOf(sparse)});
    }
    for (int round = 0; round < 6; ++round) {
        const Graph graph = graphOfEdgeText(textOf(randomLinesOfAnyWeight(random, 2000, 20000)));
        const std::vector<MergeEntry> list =
            round % 2 == 0 ? heavyFirstList(graph) : randomList(graph, static_cast<std::uint64_t>(round));
        const double threshold = round % 3 == 0 ? -0.5 : 0.0;
        cases.push_back(
            {"contracted, round " + std::to_string(round), contracted(graph, list, 60, threshold)});
    }
    {
        // Positive weights contracted by a matching, on several threads by
        // the groups' rebuild: every slot keeps a line.
        const Graph graph = graphOf(randomLines(random, 3000, 30000));
        std::vector<MergeEntry> pairs;
        std::vector<bool> matched(graph.getNumOfIndices(), false);
        for (Graph::Index u = 0; u < graph.getNumOfIndices(); ++u) {
            for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
                if (!matched[u] && entry.neighbor != u && !matched[entry.neighbor]) {
                    matched[u] = matched[entry.neighbor] = true;
                    pairs.push_back({u, entry.neighbor});
                }
            }
        }
        cases.push_back({"contracted by pairs, positive weights", contracted(graph, pairs, 40, 0)});
    }
    {
        // Leaves merged in pairs take the hub's slots out of index order.
        Lines star;
        for (int leaf = 1; leaf <= 70000; ++leaf) {
            star.emplace_back(35000, leaf == 35000 ? 0 : leaf, 1.0 / leaf);
        }
        for (int leaf = 1; leaf + 1 <= 70000; leaf += 2) {
            star.emplace_back(leaf, leaf + 1, 0.5);
        }
        const Graph graph = graphOf(star);
        std::vector<MergeEntry> list;
        for (int leaf = 70000; leaf >= 2; leaf -= 2) {
            if (leaf != 35000 && leaf - 1 != 35000) {
                list.push_back({*graph.indexOf(leaf), *graph.indexOf(leaf - 1)});
            }
        }
        cases.push_back({"a hub of 70,000 slots", contracted(graph, list, 40, 0)});
    }
    TempDir dir;
    for (const Case& c : cases) {
        Graph copy = c.graph;
        const Graph loaded(dir.write("level.tsv", coarseGraphText(copy)));
        for (const int threads : {1, 4}) {
            const ThreadLimit limit(threads);
            expectSameStore(c.graph.reloaded(), loaded,
                            c.label + ", " + std::to_string(threads) + " threads");
        }
    }
}

// Turns a map file around, from head and members to member and head: the cluster 1: {1, 2} becomes
// 1 -> 1 and 2 -> 1.
std::map<int, int> headOfMember(const std::string& mapText) {
    std::map<int, int> head;
    for (const auto& [representative, members] : parseMapFile(mapText).members) {
        for (const int member : members) {
            head[member] = representative;
        }
    }
    return head;
}

// Levels of random graphs through the loop: each level contracts what the
// previous coarse graph file loads to, with its own list; the partition is
// the composition of the maps, a vertex missing from a map staying put.
TEST(Hierarchy, PartitionIsTheCompositionOfTheLevelMaps) {
    std::mt19937 random(31);
    for (int round = 0; round < 60; ++round) {
        // A third of the rounds with weights that %g spells inexactly or not at all.
        const Lines lines =
            round % 3 == 2 ? randomLinesOfAnyWeight(random, 60, 200) : randomLines(random, 60, 200);
        const Graph input = graphOfEdgeText(textOf(lines));
        const double threshold = round % 3 == 0 ? 0.3 : 0.0;
        std::vector<std::string> maps;
        std::string previous = textOf(lines);
        const LevelSink sink = [&](Level& level) {
            EXPECT_EQ(level.number, static_cast<int>(maps.size()) + 1);
            // The level is what coarsen's steps give on the previous file and this list.
            RunInputs inputs;
            inputs.graph = std::make_unique<Graph>(graphOfEdgeText(previous));
            inputs.initialVertices = vertexIndices(*inputs.graph);
            inputs.mergeList = level.mergeList;
            Coarsening expected = computeCoarsening(inputs, 50, threshold);
            const std::string text = coarseGraphText(*level.result.graph);
            EXPECT_TRUE(text == coarseGraphText(*expected.graph)) << round;
            std::ostringstream map;
            writeMapFile(map, *level.result.graph, level.result.clusters);
            std::ostringstream expectedMap;
            writeMapFile(expectedMap, *expected.graph, expected.clusters);
            EXPECT_EQ(linesOf(map.str()), linesOf(expectedMap.str())) << round;
            maps.push_back(map.str());
            previous = text;
        };
        const auto order = static_cast<MergeOrder>(round % 3);
        const Hierarchy hierarchy =
            buildHierarchy(input, 3, 50, threshold, generatedMergeLists(order, 7), sink);
        EXPECT_EQ(hierarchy.levels, static_cast<int>(maps.size()));
        EXPECT_FALSE(hierarchy.failed);
        EXPECT_EQ(hierarchy.stoppedEarly, hierarchy.levels < 3) << round;

        std::map<int, int> top;
        for (const int id : input.getVertices()) {
            top[id] = id;
        }
        for (const std::string& map : maps) {
            const std::map<int, int> head = headOfMember(map);
            for (auto& [id, cluster] : top) {
                if (const auto found = head.find(cluster); found != head.end()) {
                    cluster = found->second;
                }
            }
        }
        const Partition& partition = hierarchy.partition;
        ASSERT_EQ(partition.size(), top.size()) << round;
        std::size_t i = 0;
        for (const auto& [id, cluster] : top) {
            EXPECT_EQ(partition.getIds()[i], id) << round;
            EXPECT_EQ(partition.getRepresentatives()[i], cluster) << "vertex " << id << ", round " << round;
            ++i;
        }
    }
}

// 1 --1-- 2: level 1 merges the pair and leaves no edge, so level 2 has
// nothing to contract and the hierarchy ends after one level.
TEST(Hierarchy, ALevelThatContractsNothingEndsTheHierarchyBeforeIt) {
    int handed = 0;
    // Five levels are allowed, yet the sink is called once: a level that contracts nothing is
    // neither counted nor handed over.
    const Hierarchy hierarchy =
        buildHierarchy(graphOf({{1, 2, 1}}), 5, 50, 0, generatedMergeLists(MergeOrder::matching, 0),
                       [&handed](Level&) { ++handed; });
    EXPECT_EQ(hierarchy.levels, 1);
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(hierarchy.stoppedEarly);
    EXPECT_EQ(hierarchy.partition.representativeOf(2), 1);
}

TEST(Hierarchy, ASourceWithoutAListStopsTheHierarchyAsFailed) {
    std::vector<int> asked;
    const MergeListSource source =
        [&asked](int number, const Graph& graph,
                 std::span<const std::int64_t>) -> std::optional<std::vector<MergeEntry>> {
        asked.push_back(number);
        if (number == 2) {
            return std::nullopt;
        }
        return heavyFirstList(graph);
    };
    const Hierarchy hierarchy =
        buildHierarchy(graphOf({{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}}), 3, 20, 0, source);
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_TRUE(hierarchy.failed);
    EXPECT_EQ(hierarchy.levels, 1);
}

TEST(Hierarchy, MergeListTextNamesEntriesByIdWithTheirWeight) {
    const Graph graph = graphOf({{-3, 7, 0.5}, {7, 9, 2}});
    // Entries hold indices, not ids. The second one has no index for its first vertex and leaves
    // no line in the text; the other two keep their order and direction, so 7 and -3 come out as
    // "7\t-3" although the edge was given as -3, 7.
    const std::vector<MergeEntry> entries{{*graph.indexOf(7), *graph.indexOf(-3)},
                                          {Graph::kNoIndex, *graph.indexOf(9)},
                                          {*graph.indexOf(9), *graph.indexOf(7)}};
    EXPECT_EQ(mergeListText(graph, entries), "7\t-3\t0.5\n9\t7\t2\n");
}

}  // namespace

#include "Hierarchy.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LevelsTestSupport.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

// The text of a coarse graph file against loading the same bytes from a file,
// over texts of several pieces, with and without a last line feed.
TEST(Hierarchy, GraphOfEdgeTextEqualsLoadingTheFile) {
    std::mt19937 random(29);
    TempDir dir;
    struct Case {
        const char* label;
        std::string text;
    };
    std::vector<Case> cases = {
        {"empty", ""}, {"one line", "1\t2\t0.5\n"}, {"no last line feed", "1\t2\t0.5\n3\t-4\t2"}};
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

// The coarse graph file written and loaded piece by piece against the whole
// text and graphOfEdgeText, for files of none, one and several buffers.
TEST(Hierarchy, WritingTheCoarseGraphLoadsWhatItsTextLoads) {
    std::mt19937 random(31);
    struct Case {
        const char* label;
        int lines;
    };
    const Case cases[] = {{"empty", 0}, {"one line", 1}, {"several buffers", 900000}};
    for (const Case& c : cases) {
        Lines lines;
        for (int i = 0; i < c.lines; ++i) {
            // Weights of many digits make long lines.
            lines.emplace_back(static_cast<int>(random() % 400000) - 100000,
                               static_cast<int>(random() % 400000),
                               static_cast<double>(1 + random() % 1000000) / 7.0);
        }
        Graph graph = graphOf(lines);
        Graph copy = graph;
        const std::string text = coarseGraphText(copy);
        std::ostringstream out;
        const Graph loaded = writeCoarseGraphAndLoad(graph, out);
        EXPECT_TRUE(out.str() == text) << c.label;
        const Graph expected = graphOfEdgeText(text);
        ASSERT_EQ(loaded.getNumOfIndices(), expected.getNumOfIndices()) << c.label;
        EXPECT_EQ(entriesOf(loaded), entriesOf(expected)) << c.label;
        if (c.lines > 100000) {
            EXPECT_GT(text.size(), std::size_t{16} << 20) << c.label << ": fewer bytes than two buffers";
        }
    }
}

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
        const Lines lines = randomLines(random, 60, 200);
        const Graph input = graphOf(lines);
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
            EXPECT_EQ(linesOf(level.coarseGraphText), linesOf(coarseGraphText(*expected.graph))) << round;
            std::ostringstream map;
            writeMapFile(map, *level.result.graph, level.result.clusters);
            std::ostringstream expectedMap;
            writeMapFile(expectedMap, *expected.graph, expected.clusters);
            EXPECT_EQ(linesOf(map.str()), linesOf(expectedMap.str())) << round;
            maps.push_back(map.str());
            previous = level.coarseGraphText;
        };
        const MergeOrder order = static_cast<MergeOrder>(round % 3);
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
    const MergeListSource source = [&asked](int number,
                                            const Graph& graph) -> std::optional<std::vector<MergeEntry>> {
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
    const std::vector<MergeEntry> entries{{*graph.indexOf(7), *graph.indexOf(-3)},
                                          {Graph::kNoIndex, *graph.indexOf(9)},
                                          {*graph.indexOf(9), *graph.indexOf(7)}};
    EXPECT_EQ(mergeListText(graph, entries), "7\t-3\t0.5\n9\t7\t2\n");
}

}  // namespace

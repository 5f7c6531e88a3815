/*
 * Checks the public coarsen API by running it beside the internal Graph, contract and
 * buildHierarchy on the same input and expecting equal results. Most tests share one five-line
 * graph: a triangle 1-2-3 and a separate edge 4-5 that is set twice. Input reaches the library as
 * text, as arrays, edge by edge or through files in a TempDir, and edges are compared as unordered
 * lines, so storage order is left open. The later tests pin names, levels, the type and wording of
 * errors, and where warnings go.
 */
#include <coarsen/coarsen.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Hierarchy.h"
#include "MergeOrder.h"
#include "Run.h"
#include "TestSupport.h"

namespace {

using Line = std::tuple<int, int, double>;

// Turns the three parallel arrays into a multiset of lines, so two edge lists are equal whatever
// their order, while a line that occurs twice still counts twice. The ends are not swapped or
// sorted: (1, 2, 0.5) and (2, 1, 0.5) are different lines. Weights are compared exactly.
std::multiset<Line> linesOf(const coarsen::EdgeList& edges) {
    std::multiset<Line> lines;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        lines.emplace(edges.first[i], edges.second[i], edges.weight[i]);
    }
    return lines;
}

//   1 --0.5-- 2 --0.25-- 3
//   |                    |
//   +--------0.75--------+   and 4 --0.125-- 5, whose later line sets 0.375
const char* const kGraphText = "1\t2\t0.5\n2\t3\t0.25\n3\t1\t0.75\n4\t5\t0.125\n5\t4\t0.375\n";
// The same five lines as kGraphText, by column. The order matters for the last two: 5-4 has to
// come after 4-5 for 0.375 to replace 0.125.
const std::vector<int> kFirst = {1, 2, 3, 4, 5};
const std::vector<int> kSecond = {2, 3, 1, 5, 4};
const std::vector<double> kWeight = {0.5, 0.25, 0.75, 0.125, 0.375};

TEST(PublicFace, EveryWayOfMakingAGraphMeansWhatTheGraphFileMeans) {
    TempDir dir;
    const std::string path = dir.write("graph.tsv", kGraphText);
    coarsen::WeightedGraph added;
    for (std::size_t i = 0; i < kFirst.size(); ++i) {
        added.addEdge(kFirst[i], kSecond[i], kWeight[i]);
    }
    // Each graph is made inside the loop, under the trace of its label, so a failure names the way
    // of making it. The lambda for "added" returns a copy.
    const struct {
        const char* label;
        std::function<coarsen::WeightedGraph()> make;
    } cases[] = {
        {"file", [&] { return coarsen::WeightedGraph::readFile(path); }},
        {"arrays", [] { return coarsen::WeightedGraph::fromEdges(kFirst, kSecond, kWeight); }},
        {"text", [] { return coarsen::WeightedGraph::fromText(kGraphText); }},
        {"added", [&] { return added; }},
    };
    // The internal Graph reads the very file that the "file" case reads, and its lines are the
    // measure for all four cases.
    const Graph reference(path);
    const Graph::EdgeLines expected = reference.getEdgeLines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const coarsen::WeightedGraph graph = c.make();
        EXPECT_EQ(linesOf(graph.edges()),
                  linesOf(coarsen::EdgeList{expected.first, expected.second, expected.weight}));
        EXPECT_EQ(graph.vertices(), (std::vector<int>{1, 2, 3, 4, 5}));
        // One undirected edge with the last weight given: 4-5 came with 0.125 and 5-4 with 0.375,
        // and both directions must now answer 0.375.
        EXPECT_EQ(graph.weight(4, 5), 0.375);
        EXPECT_EQ(graph.weight(5, 4), 0.375);
        // No edge is an empty optional and not a weight of 0, both between two known vertices (1
        // and 4) and for an id that the graph lacks (9).
        EXPECT_FALSE(graph.weight(1, 4).has_value());
        EXPECT_FALSE(graph.weight(1, 9).has_value());
    }
}

TEST(PublicFace, AMovedFromGraphIsEmptyAndUsable) {
    coarsen::WeightedGraph graph = coarsen::WeightedGraph::fromText(kGraphText);
    const coarsen::WeightedGraph taken = std::move(graph);
    EXPECT_EQ(taken.numVertices(), 5U);
    EXPECT_EQ(graph.numVertices(), 0U);  // NOLINT(bugprone-use-after-move): defined as empty
    EXPECT_EQ(graph.edges().size(), 0U);
    // The new edge must start from nothing: ids 7 and 8 alone, with no trace of the five vertices
    // that moved to the other graph.
    graph.addEdge(7, 8, 1.0);
    EXPECT_EQ(graph.vertices(), (std::vector<int>{7, 8}));
}

TEST(PublicFace, ContractGivesTheRunsResultFromPairsAndFromAFile) {
    TempDir dir;
    // The same four pairs as in the vector below. 2-3 comes after 1-2, so by then 2 already
    // belongs to a cluster, and 9 is no vertex of the graph, so its pair must change nothing.
    const std::string mergePath = dir.write("merge.tsv", "1\t2\n4\t5\n2\t3\n9\t1\n");
    const std::vector<std::pair<int, int>> pairs = {{1, 2}, {4, 5}, {2, 3}, {9, 1}};
    const Coarsening expected = coarsen::contract(Graph(dir.write("graph.tsv", kGraphText)), pairs, 100, 0.1);
    const coarsen::Contraction fromPairs =
        coarsen::contract(coarsen::WeightedGraph::fromText(kGraphText), pairs, 100, 0.1);
    const coarsen::Contraction fromFile =
        coarsen::contract(coarsen::WeightedGraph::fromText(kGraphText), mergePath, 100, 0.1);
    const Graph::EdgeLines lines = expected.graph->getEdgeLines();
    for (const coarsen::Contraction* result : {&fromPairs, &fromFile}) {
        EXPECT_EQ(result->contractions, expected.stats.contractions);
        EXPECT_EQ(linesOf(result->coarse.edges()),
                  linesOf(coarsen::EdgeList{lines.first, lines.second, lines.weight}));
        // The ids are those of the input graph, absorbed vertices included; the 9 of the merge
        // list does not appear.
        EXPECT_EQ(result->ids, (std::vector<int>{1, 2, 3, 4, 5}));
        const auto clusters = result->clusters();
        ASSERT_EQ(clusters.size(), 2U);
        // The key, the head of the cluster, is left unchecked, so the test does not depend on
        // which member survives. Five vertices in two clusters mean three contractions.
        EXPECT_EQ(clusters.begin()->second, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(clusters.rbegin()->second, (std::vector<int>{4, 5}));
    }
}

TEST(PublicFace, ReadingByNamesNumbersThemByFirstAppearanceAndContractsByThem) {
    TempDir dir;
    // kGraphText's graph with 1..5 named, and 2 and 3 as numbers that are
    // not their ids.
    const std::string path = dir.write("names.txt",
                                       "Valjean 3 0.5\n3 2 0.25\n2 Valjean 0.75\nÉponine Azelma 0.125\n"
                                       "Azelma Éponine 0.375\n");
    // Names map to kGraphText's ids line by line: Valjean is 1, "3" is 2, "2" is 3, Éponine is 4
    // and Azelma is 5. The first line "Valjean 3 0.5" is thus 1-2 with 0.5.
    const coarsen::WeightedGraph graph = coarsen::WeightedGraph::readFile(path, {}, {.names = true});
    ASSERT_TRUE(graph.hasNames());
    EXPECT_FALSE(coarsen::WeightedGraph::fromText(kGraphText).hasNames());
    // By first appearance, whatever a name reads as.
    const std::vector<std::string> names = {"Valjean", "3", "2", "Éponine", "Azelma"};
    // Ids count from 0, so the name "3" gets id 1 and the name "2" gets id 2. Reading the digits
    // as ids would give other vertices.
    EXPECT_EQ(graph.vertices(), (std::vector<int>{0, 1, 2, 3, 4}));
    for (int id = 0; id < 5; ++id) {
        EXPECT_EQ(graph.nameOf(id), names[static_cast<std::size_t>(id)]);
        EXPECT_EQ(graph.idOf(names[static_cast<std::size_t>(id)]), id);
    }
    // 5 is one past the last id. Unknown ids and unknown names both give an empty optional.
    EXPECT_EQ(graph.nameOf(5), std::nullopt);
    EXPECT_EQ(graph.idOf("Javert"), std::nullopt);
    // The graph is kGraphText's, renumbered; a merge list names the vertices.
    const coarsen::Contraction byNames = coarsen::contract(
        graph, dir.write("merge.txt", "Valjean 3\nÉponine Azelma\n3 2\nJavert Valjean\n"), 100, 0.1);
    const coarsen::Contraction byIds = coarsen::contract(coarsen::WeightedGraph::fromText(kGraphText),
                                                         {{{1, 2}, {4, 5}, {2, 3}, {9, 1}}}, 100, 0.1);
    // Only the counts can be compared directly, because the two graphs number their vertices
    // differently. Javert plays the part of 9: a name that the graph lacks.
    EXPECT_EQ(byNames.contractions, byIds.contractions);
    EXPECT_TRUE(byNames.coarse.hasNames());
    // Sets of names drop both the head and the order of the members, neither of which is at issue
    // here.
    std::set<std::set<std::string>> clusters;
    for (const auto& [head, members] : byNames.clusters()) {
        std::set<std::string> named;
        for (const int member : members) {
            // The members include absorbed vertices, so the coarse graph has to keep the names of
            // all input vertices and not just those of the survivors.
            named.insert(*byNames.coarse.nameOf(member));
        }
        clusters.insert(named);
    }
    EXPECT_EQ(clusters, (std::set<std::set<std::string>>{{"Valjean", "3", "2"}, {"Éponine", "Azelma"}}));
    // Formats without names, and the old signatures, which read numbers.
    const std::string metis = dir.write("g.metis", "2 1\n2\n1\n");
    EXPECT_THROW(coarsen::WeightedGraph::readFile(metis, {}, {.names = true}), coarsen::InputError);
    // In METIS text the header gives 2 vertices and 1 edge, and line i after it lists the
    // neighbours of vertex i, counted from 1.
    EXPECT_EQ(coarsen::WeightedGraph::readFile(metis, {}, coarsen::WeightedGraph::Format::metis).vertices(),
              (std::vector<int>{1, 2}));
    EXPECT_FALSE(coarsen::WeightedGraph::readFile(path).hasNames());
}

TEST(PublicFace, LevelsFollowTheHierarchyOfTheTool) {
    coarsen::WeightedGraph graph;
    // A ring of 40 vertices plus chords of step 13, which makes 80 distinct edges, none set twice.
    // The weights repeat with periods 7 and 5, so ratings differ along the ring: i = 6 gives a
    // ring edge of 1/7 and a chord of 0.5/2.
    for (int i = 0; i < 40; ++i) {
        graph.addEdge(i, (i + 1) % 40, 1.0 / (1 + i % 7));
        graph.addEdge(i, (i + 13) % 40, 0.5 / (1 + i % 5));
    }
    const coarsen::EdgeList edges = graph.edges();
    const coarsen::Levels levels = coarsen::buildLevels(graph, {.levels = 3,
                                                                .order = coarsen::MergeOrder::matching,
                                                                .rating = coarsen::Rating::graclus,
                                                                .maxCluster = 6,
                                                                .seed = 5,
                                                                .minShrink = 0});
    // These settings must repeat the options given to buildLevels above, seed included; a change
    // to one side alone makes the two hierarchies differ.
    coarsen::OrderSettings settings;
    settings.order = coarsen::MergeOrder::matching;
    settings.rating = coarsen::Rating::graclus;
    settings.maxCluster = 6;
    settings.seed = 5;
    const coarsen::Hierarchy expected =
        coarsen::buildHierarchy(Graph::fromEdges(edges.first, edges.second, edges.weight), 3, 50, 0,
                                coarsen::generatedMergeLists(settings));
    ASSERT_EQ(levels.levels.size(), static_cast<std::size_t>(expected.levels));
    ASSERT_EQ(levels.mergeLists.size(), levels.levels.size());
    // Compared element by element, so the order of the ids has to agree as well; representatives
    // are parallel to them.
    EXPECT_EQ(levels.ids,
              std::vector<int>(expected.partition.getIds().begin(), expected.partition.getIds().end()));
    EXPECT_EQ(levels.representatives, std::vector<int>(expected.partition.getRepresentatives().begin(),
                                                       expected.partition.getRepresentatives().end()));
    // A matching names each vertex at most once.
    std::set<int> named;
    for (const auto& [u, v] : levels.mergeLists.front()) {
        // The second insertion also fails for a pair of a vertex with itself, since u is in the
        // set by the time v is tried.
        EXPECT_TRUE(named.insert(u).second && named.insert(v).second);
    }
    // Every level's vertices stand for all 40 input vertices, none beyond the bound.
    ASSERT_EQ(levels.vertexWeights.size(), levels.levels.size());
    for (const auto& weights : levels.vertexWeights) {
        // Input vertices weigh 1 each, so merging moves weight without changing the sum. The bound
        // of 6 is the maxCluster set above.
        long long total = 0;
        for (const auto& [id, weight] : weights) {
            total += weight;
            EXPECT_LE(weight, 6) << id;
        }
        EXPECT_EQ(total, 40);
    }
}

TEST(PublicFace, FailuresAreTypedAndInTheToolsWords) {
    TempDir dir;
    const std::string missing = dir.path("missing.tsv");
    const std::string wide = dir.write("wide.tsv", "1\t2\t0.5\n1\t99999999999\t0.5\n");
    // A valid graph, so that the missing merge list is the only thing that can fail in its case.
    const std::string graphPath = dir.write("graph.tsv", kGraphText);
    const struct {
        const char* label;
        std::function<void()> call;
        std::string message;
        int errorNumber;  // -1: not a FileError
    } cases[] = {
        {"missing graph file", [&] { coarsen::WeightedGraph::readFile(missing); },
         "cannot open graph file '" + missing + "': No such file or directory", ENOENT},
        {"missing merge list",
         [&] { coarsen::contract(coarsen::WeightedGraph::readFile(graphPath), missing, 50, 0); },
         "cannot open merge list '" + missing + "': No such file or directory", ENOENT},
        {"id beyond int", [&] { coarsen::WeightedGraph::readFile(wide); },
         "id '99999999999' on line 2 of the graph file '" + wide + "' does not fit in an int", -1},
        {"arrays of two lengths",
         [] {
             // Lengths 2, 1 and 5.
             coarsen::WeightedGraph::fromEdges(std::vector<int>{1, 2}, std::vector<int>{2}, kWeight);
         },
         "Graph::fromEdges: the arrays of first ids, second ids and weights differ in length", -1},
        {"no level", [] { coarsen::buildLevels(coarsen::WeightedGraph{}, {.levels = 0}); },
         "levels 0 is no positive integer", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.call();
            // Reached only if the call returns; an exception of any type other than the two below
            // leaves the test and fails it.
            ADD_FAILURE() << "no error";
        } catch (const coarsen::FileError& error) {
            // The expected message is a std::string, so the comparison is by content and not by
            // pointer.
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.errorNumber(), c.errorNumber);
        } catch (const coarsen::InputError& error) {
            EXPECT_EQ(error.what(), c.message);
            // A case that expects ENOENT fails here if the error arrives as a plain InputError
            // without its number.
            EXPECT_EQ(c.errorNumber, -1);
        }
    }
}

TEST(PublicFace, WarningsReachTheSinkAndNotTheStreams) {
    TempDir dir;
    const std::string path = dir.write("header.tsv", "source target weight\n1\t2\t0.5\n");
    std::vector<std::string> warnings;
    // Must exist before the file is read, so that it catches what the read might print.
    const CapturedStandardError captured;
    const coarsen::WeightedGraph graph =
        coarsen::WeightedGraph::readFile(path, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(graph.numVertices(), 3U);  // the header's fields read as 0
    // Stops the test before warnings[0] is read from an empty vector.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "warning: 1 of 2 lines in the graph file '" + path +
                               "' lack two ids and a weight (first: line 1); such a field reads as 0");
    EXPECT_EQ(captured.text(), "");
}

}  // namespace

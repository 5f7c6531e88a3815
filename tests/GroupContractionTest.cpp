#include "GroupContraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "GroupContractionPasses.h"
#include "RandomWeights.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace coarsen;

namespace {

std::uint64_t casesFromEnvironment(std::uint64_t fallback) {
    const char* text = std::getenv("COARSEN_GROUP_CASES");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

enum class Weights { Positive, Any, Small };
enum class ListKind { Matching, Clusters, Pairs, FewEdges };

struct Row {
    const char* label;
    int vertices;
    int edges;
    int hubs;  // vertices with an edge to about a third of the others
    Weights weights;
    ListKind list;
    std::vector<double> thresholds;
};

struct Input {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    std::vector<std::pair<int, int>> merge;
};

double weightOf(Weights kind, std::mt19937_64& random) {
    switch (kind) {
        case Weights::Positive:
            return std::uniform_real_distribution<double>(0.01, 1.0)(random);
        case Weights::Small:
            // Zeros, negatives and weights whose sums land on the threshold.
            return static_cast<double>(std::uniform_int_distribution<int>(-2, 4)(random)) / 4;
        case Weights::Any:
            break;
    }
    return anyWeight(random);
}

// Ids from 1 with gaps; repeated pairs in either order (the later weight
// wins), self-loops and hubs.
Input randomInput(const Row& row, std::mt19937_64& random) {
    Input input;
    const auto id = [](int v) { return 3 * v + 1; };
    std::uniform_int_distribution<int> vertex(0, row.vertices - 1);
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(static_cast<std::size_t>(row.edges));
    for (int e = 0; e < row.edges; ++e) {
        pairs.emplace_back(vertex(random), vertex(random));
    }
    for (int h = 0; h < row.hubs; ++h) {
        const int hub = vertex(random);
        for (int v = 0; v < row.vertices; ++v) {
            if (v != hub && random() % 3 == 0) {
                pairs.emplace_back(random() % 2 == 0 ? std::pair{hub, v} : std::pair{v, hub});
            }
        }
    }
    for (std::size_t i = 0; i < pairs.size() / 10; ++i) {
        const auto [u, v] = pairs[random() % pairs.size()];
        pairs.emplace_back(v, u);
    }
    std::shuffle(pairs.begin(), pairs.end(), random);
    for (const auto& [u, v] : pairs) {
        input.first.push_back(id(u));
        input.second.push_back(id(v));
        input.weight.push_back(weightOf(row.weights, random));
    }

    std::vector<std::pair<int, int>> merge;
    if (row.list == ListKind::Matching) {
        // Each vertex in at most one pair, mostly edges of the graph.
        std::vector<int> order(static_cast<std::size_t>(row.vertices));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        std::vector<bool> matched(static_cast<std::size_t>(row.vertices), false);
        for (const auto& [u, v] : pairs) {
            if (u != v && !matched[u] && !matched[v] && random() % 4 != 0) {
                matched[u] = matched[v] = true;
                merge.emplace_back(u, v);
            }
        }
        for (std::size_t i = 0; i + 1 < order.size(); i += 2) {
            if (!matched[order[i]] && !matched[order[i + 1]] && random() % 4 == 0) {
                matched[order[i]] = matched[order[i + 1]] = true;
                merge.emplace_back(order[i], order[i + 1]);  // often no edge
            }
        }
    } else if (row.list == ListKind::FewEdges) {
        // Disjoint pairs, one in 16 of them an edge, the rest any two
        // vertices: small groups, but too few contractions for the groups'
        // rebuild to pay.
        std::vector<bool> matched(static_cast<std::size_t>(row.vertices), false);
        for (const auto& [u, v] : pairs) {
            if (u != v && !matched[u] && !matched[v] && random() % 16 == 0) {
                matched[u] = matched[v] = true;
                merge.emplace_back(u, v);
            }
        }
        std::vector<int> rest;
        for (int v = 0; v < row.vertices; ++v) {
            if (!matched[v]) {
                rest.push_back(v);
            }
        }
        std::shuffle(rest.begin(), rest.end(), random);
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
            merge.emplace_back(rest[i], rest[i + 1]);
        }
    } else if (row.list == ListKind::Clusters) {
        // Clusters of up to 8 vertices, each listing its inner edges in
        // random order, a few twice and some in both orientations.
        std::vector<int> clusterOf(static_cast<std::size_t>(row.vertices));
        for (int& c : clusterOf) {
            c = static_cast<int>(random() % static_cast<std::uint64_t>(std::max(1, row.vertices / 5)));
        }
        std::map<int, int> size;
        for (int v = 0; v < row.vertices; ++v) {
            if (++size[clusterOf[v]] > 8) {
                clusterOf[v] = -1 - v;  // alone
            }
        }
        for (const auto& [u, v] : pairs) {
            if (clusterOf[u] == clusterOf[v]) {
                merge.emplace_back(random() % 2 == 0 ? std::pair{u, v} : std::pair{v, u});
                if (random() % 5 == 0) {
                    merge.push_back(merge[random() % merge.size()]);
                }
            }
        }
    } else {
        // Disjoint pairs of any two vertices, repeated.
        for (int v = 0; v + 1 < row.vertices; v += 2) {
            merge.emplace_back(v, v + 1);
        }
        const std::size_t pairsNamed = merge.size();
        for (std::size_t i = 0; i < pairsNamed / 2; ++i) {
            merge.push_back(merge[random() % pairsNamed]);
        }
    }
    std::shuffle(merge.begin(), merge.end(), random);
    for (auto& [u, v] : merge) {
        u = id(u);
        v = id(v);
    }
    // Ids that are no vertex, and an entry of one vertex with itself.
    merge.insert(merge.begin() + static_cast<std::ptrdiff_t>(random() % (merge.size() + 1)), {0, id(0)});
    merge.insert(merge.begin() + static_cast<std::ptrdiff_t>(random() % (merge.size() + 1)), {id(1), id(1)});
    input.merge = std::move(merge);
    return input;
}

// Everything a run shows of a contraction: the coarse graph's lines as a
// multiset with the weights' bits, the vertices, the counters and the
// clusters.
struct Outcome {
    std::multiset<std::tuple<int, int, std::uint64_t>> lines;
    std::set<int> vertices;
    long long edges = 0;
    long long nonFinite = 0;
    long long contractions = 0;
    long long rejected = 0;
    long long statsNonFinite = 0;
    std::vector<int> representatives;  // by index, as ids
    std::string written;               // the coarse graph file's bytes
    // Every list in its order, with its weights' bits: what the next level's
    // store is made from.
    std::vector<std::tuple<Graph::Index, Graph::Index, std::uint64_t, std::uint64_t>> listOrder;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    std::ostringstream out;
    out << o.lines.size() << " lines, " << o.vertices.size() << " vertices, edges " << o.edges
        << ", non-finite " << o.nonFinite << "/" << o.statsNonFinite << ", contractions " << o.contractions
        << ", rejected " << o.rejected << "\n"
        << o.written;
    return out.str();
}

enum class Path { Sequential, Groups };

// then, when given, is contracted by the loop after the first list, on the
// store the first one left.
Outcome run(const Input& input, Path path, int budget, double threshold, bool* tookGroups,
            const std::vector<std::pair<int, int>>& then = {}) {
    Graph graph = Graph::fromEdges(input.first, input.second, input.weight);
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const std::vector<MergeEntry> entries = toMergeEntries(input.merge, graph);
    ContractionStats stats;
    if (path == Path::Sequential) {
        contractSequentially(graph, forest, entries, budget, threshold, &stats);
    } else {
        const std::optional<long long> made = contractGroups(graph, forest, entries, budget, threshold,
                                                             &stats, nullptr, {}, GroupPolicy::Always);
        *tookGroups = made.has_value();
        if (!made) {
            contractSequentially(graph, forest, entries, budget, threshold, &stats);
        }
    }
    expectInvariants(graph);
    if (!then.empty()) {
        ContractionStats more;
        contractSequentially(graph, forest, toMergeEntries(then, graph), static_cast<int>(then.size()),
                             threshold, &more);
        expectInvariants(graph);
        stats.contractions += more.contractions;
        stats.rejected += more.rejected;
        stats.nonFiniteWeights += more.nonFiniteWeights;
    }
    Outcome outcome;
    const Graph::EdgeLines lines = graph.getEdgeLines();
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        outcome.lines.emplace(lines.first[i], lines.second[i], bitsOf(lines.weight[i]));
    }
    const std::unordered_set<int> vertices = graph.getVertices();
    outcome.vertices.insert(vertices.begin(), vertices.end());
    outcome.edges = graph.getNumOfEdges();
    outcome.nonFinite = graph.getNumOfNonFiniteWeights();
    outcome.contractions = stats.contractions;
    outcome.rejected = stats.rejected;
    outcome.statsNonFinite = stats.nonFiniteWeights;
    for (Graph::Index i = 0; i < graph.getNumOfIndices(); ++i) {
        outcome.representatives.push_back(graph.idOf(forest.peekSet(i)));
    }
    for (Graph::Index u = 0; u < graph.getNumOfIndices(); ++u) {
        for (const Graph::Neighbor entry : graph.neighborsOf(u)) {
            outcome.listOrder.emplace_back(u, entry.neighbor, bitsOf(entry.toNeighbor),
                                           bitsOf(entry.fromNeighbor));
        }
    }
    std::ostringstream written;
    graph.writeToFile(written);
    outcome.written = written.str();
    return outcome;
}

// The contraction by groups gives the loop's lines, vertices, counters and
// clusters on every kind of list with small groups, and the same file bytes
// and lists, each in its order, for every number of threads.
TEST(GroupContraction, GivesTheLoopsResultsForEveryThreadCount) {
    const std::vector<Row> rows = {
        {"matching, positive weights", 60, 150, 1, Weights::Positive, ListKind::Matching, {0.0, 0.02}},
        {"matching, any weights", 40, 120, 1, Weights::Any, ListKind::Matching, {0.0, -1.0, 0.3}},
        {"matching, zero and negative weights",
         40,
         150,
         2,
         Weights::Small,
         ListKind::Matching,
         {0.0, -0.25, 0.25}},
        {"clusters, positive weights", 80, 300, 1, Weights::Positive, ListKind::Clusters, {0.0, 0.01}},
        {"clusters, any weights", 50, 250, 2, Weights::Any, ListKind::Clusters, {0.0, -2.0}},
        {"clusters, zero and negative weights",
         50,
         300,
         1,
         Weights::Small,
         ListKind::Clusters,
         {0.0, -0.5, 0.25}},
        {"pairs without edges, repeated", 40, 100, 1, Weights::Positive, ListKind::Pairs, {0.0}},
        {"hubs only", 30, 0, 4, Weights::Positive, ListKind::Clusters, {0.0, 0.05}},
        // Enough groups and lists for the passes to split among threads.
        {"large matching", 6000, 24000, 2, Weights::Any, ListKind::Matching, {0.0, -0.5}},
        {"large clusters", 6000, 24000, 1, Weights::Small, ListKind::Clusters, {0.0}},
    };
    const std::uint64_t cases = casesFromEnvironment(40);
    const int threadCounts[] = {1, 3, 8};
    for (const Row& row : rows) {
        int failures = 0;
        const std::uint64_t rowCases = row.vertices > 1000 ? std::min<std::uint64_t>(cases, 3) : cases;
        for (std::uint64_t seed = 1; seed <= rowCases && failures < 3; ++seed) {
            std::mt19937_64 random(seed * 7919 + static_cast<std::uint64_t>(row.vertices));
            const Input input = randomInput(row, random);
            const double threshold = row.thresholds[seed % row.thresholds.size()];
            // No budget, one that cuts in the middle, and none at all.
            const int budget = seed % 3 == 0 ? row.vertices : seed % 3 == 1 ? row.vertices / 8 : -1;
            bool unused = false;
            const Outcome expected = run(input, Path::Sequential, budget, threshold, &unused);
            Outcome onOne;
            for (const int threads : threadCounts) {
                const ThreadLimit limit(threads);
                bool tookGroups = false;
                const Outcome actual = run(input, Path::Groups, budget, threshold, &tookGroups);
                EXPECT_TRUE(tookGroups) << row.label << ", seed " << seed;
                Outcome comparable = actual;
                comparable.written = expected.written;  // line order may differ
                comparable.listOrder = expected.listOrder;
                if (!(comparable == expected)) {
                    ++failures;
                    ADD_FAILURE() << row.label << ", seed " << seed << ", threshold " << threshold
                                  << ", budget " << budget << ", " << threads << " threads\ngroups:\n"
                                  << describe(actual) << "loop:\n"
                                  << describe(expected);
                }
                if (threads == 1) {
                    onOne = actual;
                } else {
                    EXPECT_EQ(actual.written, onOne.written)
                        << row.label << ", seed " << seed << ", " << threads;
                    EXPECT_TRUE(actual.listOrder == onOne.listOrder)
                        << row.label << ", seed " << seed << ", " << threads
                        << " threads: lists in another order";
                }
            }
        }
    }
}

// The store the groups leave is one the loop goes on contracting: the
// counterparts, owners and weights of the rebuilt lists, which have no room
// left to grow in place, give the loop's results for a second list of every
// edge in random order, as on the store the loop itself left.
TEST(GroupContraction, LeavesAStoreTheLoopContractsFurther) {
    const std::vector<Row> rows = {
        {"matching, any weights", 40, 160, 1, Weights::Any, ListKind::Matching, {0.0, -1.0}},
        {"clusters, zero and negative weights", 50, 300, 1, Weights::Small, ListKind::Clusters, {0.0, 0.25}},
        {"clusters with hubs", 60, 200, 3, Weights::Positive, ListKind::Clusters, {0.0}},
        {"large clusters", 4000, 16000, 1, Weights::Any, ListKind::Clusters, {0.0}},
    };
    for (const Row& row : rows) {
        const std::uint64_t cases = row.vertices > 1000 ? 2 : 12;
        for (std::uint64_t seed = 1; seed <= cases; ++seed) {
            std::mt19937_64 random(seed * 104729 + static_cast<std::uint64_t>(row.vertices));
            const Input input = randomInput(row, random);
            std::vector<std::pair<int, int>> then;
            for (std::size_t i = 0; i < input.first.size(); ++i) {
                then.emplace_back(input.first[i], input.second[i]);
            }
            std::shuffle(then.begin(), then.end(), random);
            const double threshold = row.thresholds[seed % row.thresholds.size()];
            bool unused = false;
            Outcome expected = run(input, Path::Sequential, row.vertices, threshold, &unused, then);
            for (const int threads : {1, 3, 8}) {
                const ThreadLimit limit(threads);
                bool tookGroups = false;
                Outcome actual = run(input, Path::Groups, row.vertices, threshold, &tookGroups, then);
                EXPECT_TRUE(tookGroups) << row.label << ", seed " << seed;
                actual.written = expected.written;  // line order may differ
                actual.listOrder = expected.listOrder;
                EXPECT_TRUE(actual == expected) << row.label << ", seed " << seed << ", " << threads
                                                << " threads\ngroups, then the loop:\n"
                                                << describe(actual) << "the loop twice:\n"
                                                << describe(expected);
            }
        }
    }
}

// contractEdges takes the loop on one thread and the groups on more: the
// coarse graph file is the same bytes either way.
TEST(GroupContraction, OneThreadWritesTheSameBytesAsMore) {
    const Row rows[] = {
        {"matching", 60, 150, 1, Weights::Any, ListKind::Matching, {0.0}},
        {"clusters", 80, 300, 1, Weights::Small, ListKind::Clusters, {-0.25}},
        // Long enough for the rounds, which on more threads take a list
        // whose groups' rebuild does not pay.
        {"few edges", 40000, 40000, 0, Weights::Positive, ListKind::FewEdges, {0.0}},
    };
    for (const Row& row : rows) {
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
            std::mt19937_64 random(seed);
            const Input input = randomInput(row, random);
            std::string written[2];
            for (const int threads : {1, 4}) {
                const ThreadLimit limit(threads);
                Graph graph = Graph::fromEdges(input.first, input.second, input.weight);
                DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
                contractEdges(graph, forest, toMergeEntries(input.merge, graph), row.vertices,
                              row.thresholds[0]);
                expectInvariants(graph);
                std::ostringstream out;
                graph.writeToFile(out);
                written[threads == 1 ? 0 : 1] = out.str();
            }
            // Not EXPECT_EQ: its diff of two large files takes gigabytes.
            const auto differ =
                std::mismatch(written[0].begin(), written[0].end(), written[1].begin(), written[1].end());
            EXPECT_TRUE(written[0] == written[1])
                << row.label << ", seed " << seed << ": from byte " << differ.first - written[0].begin()
                << " of " << written[0].size() << "/" << written[1].size() << ", one thread:\n"
                << std::string(differ.first, std::min(differ.first + 80, written[0].end())) << "\nmore:\n"
                << std::string(differ.second, std::min(differ.second + 80, written[1].end()));
        }
    }
}

// The sort after the loop leaves every list in neighbour order, the weights
// as they were, and the same store on one thread as on more, which pair the
// lists another way: short lists, lists long enough to be sorted by digits
// with neighbours beyond one and two bytes, self-loops, and the pairs whose
// weights the loop left at the larger end.
TEST(GroupContraction, SortsTheListsAlikeOnOneThreadAndMore) {
    const Row rows[] = {
        {"short lists", 300, 1200, 0, Weights::Any, ListKind::Matching, {0.0}},
        {"hubs of over 256 slots", 2000, 4000, 2, Weights::Positive, ListKind::Clusters, {0.0}},
        {"a hub with neighbours beyond 2^16", 80000, 160000, 1, Weights::Small, ListKind::Matching, {-0.25}},
    };
    for (const Row& row : rows) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            std::mt19937_64 random(seed);
            Input input = randomInput(row, random);
            for (int v = 0; v < row.vertices; v += 7) {
                input.first.push_back(3 * v + 1);
                input.second.push_back(3 * v + 1);
                input.weight.push_back(0.5);
            }
            Graph loop = Graph::fromEdges(input.first, input.second, input.weight);
            DisjointSets forest(static_cast<Graph::Index>(loop.getNumOfIndices()));
            contractSequentially(loop, forest, toMergeEntries(input.merge, loop), row.vertices,
                                 row.thresholds[0]);
            Graph sorted[2] = {loop, loop};
            for (const int threads : {1, 4}) {
                const ThreadLimit limit(threads);
                groups::GroupContraction::sortLists(sorted[threads == 1 ? 0 : 1]);
            }
            std::string written[2];
            for (int k = 0; k < 2; ++k) {
                expectInvariants(sorted[k]);
                for (Graph::Index u = 0; u < sorted[k].getNumOfIndices(); ++u) {
                    std::vector<Graph::Index> neighbors;
                    for (const Graph::Neighbor& neighbor : sorted[k].neighborsOf(u)) {
                        neighbors.push_back(neighbor.neighbor);
                    }
                    ASSERT_TRUE(std::is_sorted(neighbors.begin(), neighbors.end()))
                        << row.label << ", seed " << seed << ", list " << u;
                }
                EXPECT_EQ(sorted[k].getAdjacency(), loop.getAdjacency()) << row.label << ", seed " << seed;
                std::ostringstream out;
                sorted[k].writeToFile(out);
                written[k] = out.str();
            }
            EXPECT_TRUE(written[0] == written[1]) << row.label << ", seed " << seed;
        }
    }
}

// A group of more vertices than the bound keeps the list on the loop, and
// the graph as it was.
TEST(GroupContraction, DeclinesALargeGroupWithoutTouchingTheGraph) {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    std::vector<std::pair<int, int>> path;
    for (int v = 1; v <= static_cast<int>(kMaxGroupVertices); ++v) {
        first.push_back(v);
        second.push_back(v + 1);
        weight.push_back(0.5);
        path.emplace_back(v, v + 1);
    }
    Graph graph = Graph::fromEdges(first, second, weight);
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const Entries before = entriesOf(graph);
    const std::vector<MergeEntry> entries = toMergeEntries(path, graph);
    EXPECT_FALSE(
        contractGroups(graph, forest, entries, 1000, 0.0, nullptr, nullptr, {}, GroupPolicy::Always));
    EXPECT_EQ(entriesOf(graph), before);
    EXPECT_EQ(forest.NumSets(), graph.getNumOfIndices());
    // One vertex fewer is within the bound.
    const std::vector<MergeEntry> shorter(entries.begin() + 1, entries.end());
    EXPECT_TRUE(contractGroups(graph, forest, shorter, 1000, 0.0, nullptr, nullptr, {}, GroupPolicy::Always));
}

// A stop request before the first union leaves graph and forest as they
// were, and says so.
TEST(GroupContraction, StopsBeforeChangingAnything) {
    Graph graph =
        Graph::fromEdges(std::vector<int>{1, 3}, std::vector<int>{2, 4}, std::vector<double>{0.5, 0.5});
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const Entries before = entriesOf(graph);
    ContractionStats stats;
    const std::vector<MergeEntry> entries =
        toMergeEntries(std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}, graph);
    EXPECT_EQ(contractGroups(
                  graph, forest, entries, 10, 0.0, &stats, nullptr, [] { return true; }, GroupPolicy::Always),
              0);
    EXPECT_TRUE(stats.stopped);
    EXPECT_EQ(entriesOf(graph), before);
    EXPECT_EQ(forest.NumSets(), 4U);
}

}  // namespace

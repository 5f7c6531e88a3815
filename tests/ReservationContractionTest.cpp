#include "ReservationContraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "GraphModel.h"
#include "GroupContractionPasses.h"
#include "RandomWeights.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace coarsen;

namespace {

std::uint64_t casesFromEnvironment(std::uint64_t fallback) {
    const char* text = std::getenv("COARSEN_RESERVATION_CASES");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

enum class Weights {
    Positive,  // (0, 1]: the halvings of hubs are deferred
    Tiny,      // (0, 1] and below 2^-53, so that many factors are exactly 1
    Small,     // zeros, negatives and quarters that land on the threshold
    Any,       // subnormals, infinities, NaN
};
enum class Order {
    Random,  // every edge in random order: one giant group
    Star,    // a hub absorbs its neighbours first, then the rest at random
};

struct Row {
    const char* label;
    int vertices;
    int edges;
    int hubs;  // vertices with an edge to about half of the others
    Weights weights;
    Order order;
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
        case Weights::Tiny:
            return random() % 3 == 0 ? std::uniform_real_distribution<double>(1e-300, 1e-17)(random)
                                     : std::uniform_real_distribution<double>(0.01, 1.0)(random);
        case Weights::Small:
            return static_cast<double>(std::uniform_int_distribution<int>(-2, 4)(random)) / 4;
        case Weights::Any:
            break;
    }
    return anyWeight(random);
}

// Ids from 1 with gaps, repeated pairs in either order, self-loops, hubs;
// the merge list names every pair, a tenth of them twice, some non-edges,
// an id that is no vertex and a vertex with itself.
Input randomInput(const Row& row, std::mt19937_64& random) {
    Input input;
    const auto id = [](int v) { return 2 * v + 1; };
    std::uniform_int_distribution<int> vertex(0, row.vertices - 1);
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(static_cast<std::size_t>(row.edges) +
                  static_cast<std::size_t>(row.hubs) * static_cast<std::size_t>(row.vertices));
    for (int e = 0; e < row.edges; ++e) {
        pairs.emplace_back(vertex(random), vertex(random));
    }
    std::vector<int> hubs;
    for (int h = 0; h < row.hubs; ++h) {
        hubs.push_back(vertex(random));
        for (int v = 0; v < row.vertices; ++v) {
            if (v != hubs.back() && random() % 2 == 0) {
                pairs.emplace_back(random() % 2 == 0 ? std::pair{hubs.back(), v} : std::pair{v, hubs.back()});
            }
        }
    }
    std::shuffle(pairs.begin(), pairs.end(), random);
    for (const auto& [u, v] : pairs) {
        input.first.push_back(id(u));
        input.second.push_back(id(v));
        input.weight.push_back(weightOf(row.weights, random));
    }
    std::vector<std::pair<int, int>> merge = pairs;
    for (std::size_t i = 0; i < pairs.size() / 10; ++i) {
        const auto [u, v] = pairs[random() % pairs.size()];
        merge.emplace_back(v, u);
        merge.emplace_back(vertex(random), vertex(random));
    }
    std::shuffle(merge.begin(), merge.end(), random);
    if (row.order == Order::Star && !hubs.empty()) {
        std::stable_partition(merge.begin(), merge.end(),
                              [&](const auto& e) { return e.first == hubs[0] || e.second == hubs[0]; });
    }
    for (auto& [u, v] : merge) {
        u = id(u);
        v = id(v);
    }
    merge.insert(merge.begin() + static_cast<std::ptrdiff_t>(random() % (merge.size() + 1)), {0, id(0)});
    merge.insert(merge.begin() + static_cast<std::ptrdiff_t>(random() % (merge.size() + 1)), {id(1), id(1)});
    input.merge = std::move(merge);
    return input;
}

// Everything a run shows: the coarse graph file's bytes, the vertices, the
// counters and the clusters.
struct Outcome {
    std::string written;
    std::set<int> vertices;
    long long edges = 0;
    long long nonFinite = 0;
    long long contractions = 0;
    long long rejected = 0;
    long long visited = 0;
    long long statsNonFinite = 0;
    std::vector<int> representatives;  // by index, as ids
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    std::ostringstream out;
    out << o.vertices.size() << " vertices, edges " << o.edges << ", non-finite " << o.nonFinite << "/"
        << o.statsNonFinite << ", contractions " << o.contractions << ", rejected " << o.rejected
        << ", visited " << o.visited << "\n"
        << o.written;
    return out.str();
}

enum class Path { LoopThenSort, Rounds, RoundsOnly };

Outcome run(const Input& input, Path path, int budget, double threshold, bool* tookRounds = nullptr) {
    Graph graph = Graph::fromEdges(input.first, input.second, input.weight);
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
    const std::vector<MergeEntry> entries = toMergeEntries(input.merge, graph);
    ContractionStats stats;
    if (path == Path::LoopThenSort) {
        contractSequentially(graph, forest, entries, budget, threshold, &stats);
        groups::GroupContraction::sortLists(graph);
    } else {
        const std::optional<long long> made = contractByReservations(
            graph, forest, entries, budget, threshold, &stats, nullptr, {},
            path == Path::Rounds ? ReservationPolicy::Always : ReservationPolicy::RoundsOnly);
        if (tookRounds != nullptr) {
            *tookRounds = made.has_value();
        }
        if (!made) {
            contractSequentially(graph, forest, entries, budget, threshold, &stats);
            groups::GroupContraction::sortLists(graph);
        }
    }
    expectInvariants(graph);
    Outcome outcome;
    std::ostringstream written;
    graph.writeToFile(written);
    outcome.written = written.str();
    const std::unordered_set<int> vertices = graph.getVertices();
    outcome.vertices.insert(vertices.begin(), vertices.end());
    outcome.edges = graph.getNumOfEdges();
    outcome.nonFinite = graph.getNumOfNonFiniteWeights();
    outcome.contractions = stats.contractions;
    outcome.rejected = stats.rejected;
    outcome.visited = stats.visitedNeighbors;
    outcome.statsNonFinite = stats.nonFiniteWeights;
    for (Graph::Index i = 0; i < graph.getNumOfIndices(); ++i) {
        outcome.representatives.push_back(graph.idOf(forest.peekSet(i)));
    }
    return outcome;
}

// The loop of the merge list over the reference model: its union-find by
// rank, and its lines as writeToFile would write them.
std::multiset<std::string> modelLines(const Input& input, int budget, double threshold) {
    std::vector<GraphModel::Line> lines;
    for (std::size_t i = 0; i < input.first.size(); ++i) {
        lines.push_back(GraphModel::Line{input.first[i], input.second[i], input.weight[i]});
    }
    GraphModel model;
    model.load(lines);
    std::map<int, int> parent;
    std::map<int, int> rank;
    const auto find = [&parent](int v) {
        while (parent.at(v) != v) {
            v = parent.at(v);
        }
        return v;
    };
    for (const int v : model.vertices()) {
        parent[v] = v;
        rank[v] = 0;
    }
    long long contractions = 0;
    for (const auto& [u, v] : input.merge) {
        if (contractions > budget) {
            break;
        }
        if (parent.count(u) == 0 || parent.count(v) == 0) {
            continue;
        }
        const int r1 = find(u);
        const int r2 = find(v);
        const double w12 = model.getEdgeWeight(r1, r2);
        if (r1 == r2 || w12 == 0.0) {
            continue;
        }
        ++contractions;
        int survivor = r1;
        if (rank[r1] < rank[r2]) {
            survivor = r2;
        } else if (rank[r1] == rank[r2]) {
            ++rank[r1];
        }
        const int absorbed = survivor == r1 ? r2 : r1;
        parent[absorbed] = survivor;
        model.mergeInto(absorbed, survivor,
                        GraphModel::MergeRule{w12, model.getEdgeWeight(r2, r1), survivor == r1, threshold});
    }
    return model.edgeLines();
}

std::multiset<std::string> linesOf(const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// The rounds give the loop's file, vertices, counters and clusters, once the
// loop's lists are sorted as the rounds leave them, on every kind of weight
// and threshold, budgets that end in the middle of a window, and any
// number of threads; and the model's lines.
TEST(ReservationContraction, GivesTheLoopsResultsForEveryThreadCount) {
    const std::vector<Row> rows = {
        {"positive weights, random order", 300, 1200, 1, Weights::Positive, Order::Random, {0.0, 0.05}},
        {"positive weights, hubs of long lists", 700, 1400, 2, Weights::Positive, Order::Random, {0.0}},
        {"factors of exactly 1 at a hub", 700, 1000, 1, Weights::Tiny, Order::Star, {0.0, 1e-310}},
        {"factors of exactly 1, random order", 600, 2400, 1, Weights::Tiny, Order::Random, {0.0}},
        {"zero and negative weights", 300, 1200, 1, Weights::Small, Order::Random, {0.0, -0.25, 0.25}},
        {"zero and negative weights, star", 600, 1200, 1, Weights::Small, Order::Star, {-0.5}},
        {"special weights", 300, 1000, 1, Weights::Any, Order::Random, {0.0, -1.0}},
        {"no hub", 1000, 3000, 0, Weights::Positive, Order::Random, {0.0}},
        // Winners up to 2^14 slots; lists from 512 slots rescale on a team.
        {"hubs of lists that the team rescales",
         2400,
         3000,
         3,
         Weights::Positive,
         Order::Random,
         {0.0, 0.05}},
    };
    const std::uint64_t cases = casesFromEnvironment(6);
    const int threadCounts[] = {1, 2, 3, 8};
    for (const Row& row : rows) {
        int failures = 0;
        for (std::uint64_t seed = 1; seed <= cases && failures < 3; ++seed) {
            std::mt19937_64 random(seed * 104729 + static_cast<std::uint64_t>(row.vertices));
            const Input input = randomInput(row, random);
            const double threshold = row.thresholds[seed % row.thresholds.size()];
            // Every contraction allowed, a budget that ends early, none.
            const int budget = seed % 3 == 0 ? row.vertices : seed % 3 == 1 ? row.vertices / 5 + 3 : -1;
            const Outcome expected = run(input, Path::LoopThenSort, budget, threshold);
            if (seed == 1) {
                EXPECT_EQ(linesOf(expected.written), modelLines(input, budget, threshold)) << row.label;
            }
            for (const int threads : threadCounts) {
                const ThreadLimit limit(threads);
                bool tookRounds = false;
                // With runs of the loop body after poor rounds, and without.
                const Path path = threads % 2 == 0 ? Path::Rounds : Path::RoundsOnly;
                const Outcome actual = run(input, path, budget, threshold, &tookRounds);
                EXPECT_TRUE(tookRounds) << row.label << ", seed " << seed;
                if (!(actual == expected)) {
                    ++failures;
                    ADD_FAILURE() << row.label << ", seed " << seed << ", threshold " << threshold
                                  << ", budget " << budget << ", " << threads << " threads\nrounds:\n"
                                  << describe(actual) << "loop:\n"
                                  << describe(expected);
                }
            }
        }
    }
}

// Deferred halvings that might have to end in the middle of a round, with
// weights above 1, keep the list on the loop and the graph as it was.
TEST(ReservationContraction, DeclinesWeightsThatCouldEndTheDeferredHalvings) {
    const struct {
        const char* label;
        double weight;
        double threshold;
        bool taken;
    } rows[] = {
        {"weights at most 1", 1.0, 0.0, true},
        {"a weight above 1", 1.5, 0.0, false},
        {"a weight above 1, negative threshold: nothing deferred", 1.5, -1.0, true},
    };
    for (const auto& row : rows) {
        const std::vector<int> first = {1, 2, 3};
        const std::vector<int> second = {2, 3, 4};
        const std::vector<double> weight = {0.5, row.weight, 0.25};
        Graph graph = Graph::fromEdges(first, second, weight);
        const std::string before = [&graph] {
            std::ostringstream out;
            graph.writeToFile(out);
            return out.str();
        }();
        DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
        const std::vector<std::pair<int, int>> merge = {{1, 2}, {3, 4}};
        const std::optional<long long> made =
            contractByReservations(graph, forest, toMergeEntries(merge, graph), 10, row.threshold, nullptr,
                                   nullptr, {}, ReservationPolicy::Always);
        EXPECT_EQ(made.has_value(), row.taken) << row.label;
        if (!made) {
            std::ostringstream out;
            graph.writeToFile(out);
            EXPECT_EQ(out.str(), before) << row.label;
            EXPECT_EQ(forest.NumSets(), 4U) << row.label;
        }
    }
}

// A stop request ends the rounds between two of them, with a store that
// holds together and the contractions made so far counted.
TEST(ReservationContraction, AStopRequestEndsTheRoundsWithTheStoreWhole) {
    const Row row{"stopped", 1000, 4000, 1, Weights::Positive, Order::Random, {0.0}};
    std::mt19937_64 random(5);
    const Input input = randomInput(row, random);
    for (const int asked : {1, 3, 10}) {
        const ThreadLimit limit(4);
        Graph graph = Graph::fromEdges(input.first, input.second, input.weight);
        DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
        int calls = 0;
        const StopRequest stop = [&calls, asked] { return ++calls >= asked; };
        ContractionStats stats;
        const std::optional<long long> made =
            contractByReservations(graph, forest, toMergeEntries(input.merge, graph), row.vertices, 0.0,
                                   &stats, nullptr, stop, ReservationPolicy::RoundsOnly);
        ASSERT_TRUE(made.has_value());
        EXPECT_TRUE(stats.stopped) << asked;
        EXPECT_EQ(*made, stats.contractions);
        EXPECT_EQ(static_cast<long long>(forest.NumSets()),
                  static_cast<long long>(graph.getNumOfIndices()) - stats.contractions);
        EXPECT_EQ(asked == 1, stats.contractions == 0) << asked;
        expectInvariants(graph);
    }
}

// contractEdges takes the loop on one thread and the rounds on more, for a
// list of one giant group that the groups decline: the same bytes.
TEST(ReservationContraction, OneThreadWritesTheSameBytesAsMore) {
    const Row row{"long list", 3000, 20000, 1, Weights::Positive, Order::Random, {0.0}};
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        std::mt19937_64 random(seed);
        const Input input = randomInput(row, random);
        std::string written[2];
        for (const int threads : {1, 4}) {
            const ThreadLimit limit(threads);
            Graph graph = Graph::fromEdges(input.first, input.second, input.weight);
            DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));
            contractEdges(graph, forest, toMergeEntries(input.merge, graph), row.vertices / 2, 0.0);
            expectInvariants(graph);
            std::ostringstream out;
            graph.writeToFile(out);
            written[threads == 1 ? 0 : 1] = out.str();
        }
        EXPECT_FALSE(written[0].empty());
        EXPECT_EQ(written[0], written[1]) << "seed " << seed;
    }
}

}  // namespace

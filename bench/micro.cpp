// Micro-benchmarks of the hot pieces.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Contraction.h"
#include "DisjointSets.h"
#include "EdgeLine.h"
#include "Graph.h"

using namespace coarsen;

namespace {

// A graph file written once per shape, removed at exit.
class ScratchFile {
public:
    // The name has to exist before the stream opens it, so mkstemp creates the file first and its
    // descriptor is closed at once; the content is then written through the path.
    explicit ScratchFile(const std::string& content) {
        // A writable array, since mkstemp replaces the six X's in place.
        char pattern[] = "/tmp/coarsen-micro-XXXXXX";
        const int fd = ::mkstemp(pattern);
        ::close(fd);
        m_path = pattern;
        // The unnamed stream ends with this statement, which flushes and closes the file, so a
        // Graph can read all of it as soon as the constructor returns.
        std::ofstream(m_path) << content;
    }
    ~ScratchFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes `edges` lines with ids in 1..vertices, so `vertices` must be positive. Self-loops and
// repeated pairs can occur, which makes `edges` a count of lines, not of distinct edges. Weights
// run from 0.000001 (remainder 0) to 1 (remainder 999999), never zero.
std::string randomGraph(int vertices, int edges, unsigned seed) {
    std::mt19937 random(seed);
    std::string content;
    for (int i = 0; i < edges; ++i) {
        content += std::to_string(1 + random() % vertices) + "\t" + std::to_string(1 + random() % vertices) +
                   "\t" + formatWeight((1 + random() % 1000000) / 1e6) + "\n";
    }
    return content;
}

void BM_ParseEdgeLine(benchmark::State& state) {
    const std::string line = "1234567\t7654321\t0.123456";
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseEdgeLine(line));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseEdgeLine);

void BM_FormatWeight(benchmark::State& state) {
    std::string out;
    double weight = 0.123456;
    for (auto _ : state) {
        // Clearing keeps the string's buffer, so the loop times formatting and not allocation.
        out.clear();
        appendWeight(&out, weight);
        // A new number each pass: a million passes move it from 0.123456 to about 0.223456.
        weight += 1e-7;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatWeight);

// Pairs are drawn before the loop to keep the generator out of the timing. For 100000 edges the
// ids are 0..10000; the + 1 keeps the modulus above zero when edges < 10. Each pass also times
// making and destroying the graph, and one item is a pair, inserted both ways.
void BM_BuildGraph(benchmark::State& state) {
    const int edges = static_cast<int>(state.range(0));
    const ScratchFile empty("");
    std::mt19937 random(1);
    std::vector<std::pair<int, int>> pairs(static_cast<std::size_t>(edges));
    for (auto& [u, v] : pairs) {
        u = static_cast<int>(random() % (edges / 10 + 1));
        v = static_cast<int>(random() % (edges / 10 + 1));
    }
    for (auto _ : state) {
        Graph graph(empty.path());
        for (const auto& [u, v] : pairs) {
            graph.buildGraph(u, v, 0.5);
            graph.buildGraph(v, u, 0.5);
        }
        benchmark::DoNotOptimize(graph.getNumOfEdges());
    }
    state.SetItemsProcessed(state.iterations() * edges);
}
BENCHMARK(BM_BuildGraph)->Arg(100000);

void BM_LoadGraphFile(benchmark::State& state) {
    const int edges = static_cast<int>(state.range(0));
    const ScratchFile file(randomGraph(edges / 10, edges, 2));
    for (auto _ : state) {
        Graph graph(file.path());
        benchmark::DoNotOptimize(graph.getNumOfEdges());
    }
    state.SetItemsProcessed(state.iterations() * edges);
}
BENCHMARK(BM_LoadGraphFile)->Arg(100000);

// Mostly times look-ups that find no edge: 100000 lines are spread over 10^8 ordered pairs of ids.
// The two random draws are timed too.
void BM_GetEdgeWeight(benchmark::State& state) {
    const ScratchFile file(randomGraph(10000, 100000, 3));
    Graph graph(file.path());
    std::mt19937 random(4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.getEdgeWeight(1 + random() % 10000, 1 + random() % 10000));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetEdgeWeight);

void BM_DeleteEdgeBothDirections(benchmark::State& state) {
    const ScratchFile file(randomGraph(10000, 100000, 5));
    std::unique_ptr<Graph> graph;
    std::vector<std::pair<int, int>> edges;
    std::size_t next = 0;
    for (auto _ : state) {
        // Also true on the first pass, when both are 0, so this branch does the first load as well
        // as each reload once the edges are used up.
        if (next == edges.size()) {
            state.PauseTiming();
            graph = std::make_unique<Graph>(file.path());
            edges.clear();
            for (const auto& [u, neighbors] : graph->getAdjacency()) {
                for (const auto& [v, w] : neighbors) {
                    // Takes a pair listed under both of its ends once, and drops self-loops.
                    if (u < v) {
                        edges.emplace_back(u, v);
                    }
                }
            }
            next = 0;
            state.ResumeTiming();
        }
        graph->deleteEdge(edges[next].first, edges[next].second);
        graph->deleteEdge(edges[next].second, edges[next].first);
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeleteEdgeBothDirections);

// The forest lives through all passes. At most 999999 unions can join two different sets, so a
// longer run spends more of its time on elements already joined.
void BM_FindSetUnion(benchmark::State& state) {
    const DisjointSets::Element elements = 1000000;
    DisjointSets forest(elements);
    std::mt19937 random(6);
    for (auto _ : state) {
        const DisjointSets::Element a = forest.FindSet(random() % elements);
        const DisjointSets::Element b = forest.FindSet(random() % elements);
        benchmark::DoNotOptimize(forest.Union(a, b));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindSetUnion);

// One contraction of 1 -- 2 where both are joined to the same k neighbours.
void BM_OneContraction(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    std::string content = "1\t2\t0.5\n";
    // For k = 10, x runs over 3..12, giving 20 lines besides the edge 1 -- 2.
    for (int x = 3; x < k + 3; ++x) {
        content += "1\t" + std::to_string(x) + "\t0.25\n2\t" + std::to_string(x) + "\t0.75\n";
    }
    const ScratchFile file(content);
    const std::list<Edge> mergeList{Edge(1, 2, 0.0, true)};
    for (auto _ : state) {
        // Contraction changes the graph and the forest, so each pass needs fresh ones, built off
        // the clock.
        state.PauseTiming();
        auto graph = std::make_unique<Graph>(file.path());
        DisjointSets forest(static_cast<DisjointSets::Element>(graph->getNumOfIndices()));
        const std::vector<MergeEntry> entries = toMergeEntries(mergeList, *graph);
        state.ResumeTiming();
        contractEdges(*graph, forest, entries, 0, 0.0);
        state.PauseTiming();
        // Frees the graph while the timer is stopped; the timer must run again before the next
        // pass pauses it.
        graph.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k);
    state.SetLabel("items = visited neighbours");
}
BENCHMARK(BM_OneContraction)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

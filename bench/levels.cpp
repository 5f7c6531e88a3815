// Times the steps of coarsen-levels on one graph file: the merge orders on the
// loaded graph, its coarse graph text, the store that text loads to and the
// same store made without it, then every level of a hierarchy (its list;
// contraction, partition and the next level's store).
//
//   coarsen_levels_phases graph [levels] [order]
//
// Prints one "name value" pair per line (seconds, counts).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Hierarchy.h"
#include "MergeOrder.h"
#include "Partition.h"
#include "Threads.h"

using namespace coarsen;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const std::string& name, double value) {
    std::printf("%s %.3f\n", name.c_str(), value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: coarsen_levels_phases graph [levels] [order]\n");
        return 2;
    }
    const ThreadLimit limit(threadCountFromEnvironment().value_or(availableThreads()));
    const int levels = argc > 2 ? std::atoi(argv[2]) : 3;
    const MergeOrder order =
        argc > 3 ? parseMergeOrder(argv[3]).value_or(MergeOrder::clusters) : MergeOrder::clusters;
    print("threads", currentThreadCount());

    auto start = Clock::now();
    Graph graph(argv[1]);
    print("load", since(start));
    print("edges", static_cast<double>(graph.getNumOfEdges()));

    for (const MergeOrder kind :
         {MergeOrder::clusters, MergeOrder::matching, MergeOrder::heavy, MergeOrder::random}) {
        start = Clock::now();
        const std::vector<MergeEntry> list = makeMergeList(graph, kind, 0);
        print(std::string("list.") + mergeOrderName(kind), since(start));
        print(std::string("entries.") + mergeOrderName(kind), static_cast<double>(list.size()));
    }

    start = Clock::now();
    const std::string text = coarseGraphText(graph);
    print("text", since(start));
    start = Clock::now();
    const Graph reread = graphOfEdgeText(text);
    print("graph-of-text", since(start));
    print("reread-edges", static_cast<double>(reread.getNumOfEdges()));
    start = Clock::now();
    const Graph::WrittenLists lists = graph.writtenLists();
    print("written-lists", since(start));
    start = Clock::now();
    const Graph reloaded = Graph::fromWrittenLists(lists);
    print("store-of-lists", since(start));
    start = Clock::now();
    Partition partition(reread);
    print("partition", since(start));

    // The source and the sink see the boundaries of each level's steps.
    auto levelStart = Clock::now();
    auto listDone = levelStart;
    // The tool's defaults for the order: its rating and bound.
    OrderSettings settings;
    settings.order = order;
    settings.maxCluster = defaultMaxCluster(graph.getNumOfVertices(), levels, 0);
    const MergeListSource generated = generatedMergeLists(settings);
    const MergeListSource source = [&](int number, const Graph& level,
                                       std::span<const std::int64_t> weights) {
        levelStart = Clock::now();
        auto list = generated(number, level, weights);
        listDone = Clock::now();
        print("level" + std::to_string(number) + ".list", since(levelStart));
        return list;
    };
    const LevelSink sink = [&](Level& level) {
        const std::string name = "level" + std::to_string(level.number);
        print(name + ".contract+partition+next", since(listDone));
        print(name + ".contractions", static_cast<double>(level.result.stats.contractions));
    };
    start = Clock::now();
    const Hierarchy hierarchy = buildHierarchy(std::move(graph), levels, 50, 0, source, sink);
    print("hierarchy", since(start));
    print("levels", hierarchy.levels);
    return 0;
}

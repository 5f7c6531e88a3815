// Times the steps of one run by running the tool's own steps (loadInputs,
// computeCoarsening, commitOutputs) and watching them, under the thread limit
// that COARSEN_THREADS sets as it does for the tool, together with the floors
// measured on the same files:
//   read       reading the graph file's bytes in 1 MiB blocks, nothing else
//              (beside it, the reading step alone: the tool's parallel reader
//              parsing the file into three columns, without the store)
//   write      writing as many bytes as each output file in 1 MiB blocks to a
//              new regular file
//   containers (with --containers) inserting the same pairs into nested
//              unordered_maps, no parsing; it needs several times the memory
//              of the run
//
//   coarsen_phases graph merge percent threshold scratch-dir [--containers]
//
// Prints one "name value" pair per line (seconds, bytes, counts).

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "EdgeLine.h"
#include "Run.h"
#include "Threads.h"

using namespace coarsen;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t heapInUse() {
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

void print(const char* name, double value) {
    std::printf("%s %.6g\n", name, value);
}

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Reads the file in blocks and only counts the bytes it got.
double readFloor(const std::string& path, long long* bytes) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(kBlockBytes);
    long long total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        total += got;
    }
    ::close(fd);
    *bytes = total;
    return seconds(start);
}

// The reading step of the load alone: the file parsed into the loader's
// columns, without building the store.
double readColumns(const std::string& path) {
    GraphColumns columns;
    const auto start = std::chrono::steady_clock::now();
    readGraphColumns(path, &columns);
    return seconds(start);
}

long long lineCount(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(kBlockBytes);
    long long count = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        count += std::count(buffer.data(), buffer.data() + got, '\n');
    }
    ::close(fd);
    return count;
}

double containerFloor(const std::string& path) {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    readEdgeFile(path, EdgeFileKind::graph, [&](int u, int v, double w) {
        first.push_back(u);
        second.push_back(v);
        weight.push_back(w);
    });
    auto* adjacency = new std::unordered_map<int, std::unordered_map<int, double>>();
    auto* vertices = new std::unordered_set<int>();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < first.size(); ++i) {
        vertices->insert(first[i]);
        vertices->insert(second[i]);
        (*adjacency)[first[i]][second[i]] = weight[i];
        (*adjacency)[second[i]][first[i]] = weight[i];
    }
    const double elapsed = seconds(start);
    const auto teardown = std::chrono::steady_clock::now();
    delete adjacency;
    delete vertices;
    print("containers_teardown_s", seconds(teardown));
    return elapsed;
}

// Writes bytes in blocks to a file made anew, as the tool writes a temporary
// before renaming it; the file is removed again after it is closed.
double writeFloor(const std::string& path, long long bytes) {
    ::unlink(path.c_str());
    const std::vector<char> block(kBlockBytes, '7');
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    long long left = bytes;
    while (left > 0) {
        const auto size =
            static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
        const ssize_t put = ::write(fd, block.data(), size);
        if (put <= 0) {
            break;
        }
        left -= put;
    }
    ::close(fd);
    const double elapsed = seconds(start);
    ::unlink(path.c_str());
    return elapsed;
}

long long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long long>(in.tellg());
}

// Prints what each step of the run took as it ends, with the heap in use
// after loading.
class StepTimer {
public:
    explicit StepTimer(std::size_t heapBefore) : m_heapBefore(heapBefore) {}

    void operator()(RunStep step, bool done) {
        if (!done) {
            m_start = std::chrono::steady_clock::now();
            return;
        }
        const double elapsed = seconds(m_start);
        switch (step) {
            case RunStep::LoadGraph:
                m_graphBytes = heapInUse() - m_heapBefore;
                print("load_s", elapsed);
                print("graph_bytes", static_cast<double>(m_graphBytes));
                break;
            case RunStep::LoadMergeList:
                print("merge_list_s", elapsed);
                print("containers_bytes", static_cast<double>(heapInUse() - m_heapBefore));
                break;
            case RunStep::Contract:
                print("contraction_s", elapsed);
                m_contraction = elapsed;
                break;
            case RunStep::BuildClusterMap:
                print("cluster_map_s", elapsed);
                break;
            case RunStep::WriteCoarseGraphFile:
                print("coarse_graph_file_s", elapsed);
                break;
            case RunStep::WriteMapFile:
                print("map_file_s", elapsed);
                break;
            default:
                break;
        }
    }
    std::size_t graphBytes() const { return m_graphBytes; }
    double contraction() const { return m_contraction; }

private:
    std::size_t m_heapBefore;
    std::size_t m_graphBytes = 0;
    double m_contraction = 0.0;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

int main(int argc, char** argv) {
    const bool containers = argc == 7 && std::string(argv[6]) == "--containers";
    if (argc != 6 && !containers) {
        std::fprintf(stderr,
                     "usage: coarsen_phases graph merge percent threshold scratch-dir [--containers]\n");
        return 1;
    }
    const std::optional<int> threads = threadCountFromEnvironment();
    const ThreadLimit limit(threads.value_or(availableThreads()));
    print("threads", limit.count());
    const std::string scratch = argv[5];
    RunArguments arguments;
    arguments.graphPath = argv[1];
    arguments.mergeListPath = argv[2];
    arguments.percent = std::atof(argv[3]);
    arguments.threshold = std::atof(argv[4]);
    arguments.coarseGraphPath = scratch + "/phases-coarse.tsv";
    arguments.mapPath = scratch + "/phases-map.txt";
    arguments.timePath = scratch + "/phases-time.txt";

    long long graphBytes = 0;
    print("read_floor_s", readFloor(arguments.graphPath, &graphBytes));
    print("graph_file_bytes", static_cast<double>(graphBytes));
    print("read_s", readColumns(arguments.graphPath));
    malloc_trim(0);
    const long long graphLines = lineCount(arguments.graphPath);
    print("graph_lines", static_cast<double>(graphLines));
    if (containers) {
        print("container_floor_s", containerFloor(arguments.graphPath));
        malloc_trim(0);
    }

    // The run's count line would mix with the figures.
    std::ostringstream countLine;
    std::streambuf* const standardOutput = std::cout.rdbuf(countLine.rdbuf());
    StepTimer timer(heapInUse());
    const StepObserver observe = std::ref(timer);
    auto* state = new RunState();
    if (!loadInputs(arguments, &state->inputs, observe)) {
        std::cout.rdbuf(standardOutput);
        std::fprintf(stderr, "coarsen_phases: the inputs did not load\n");
        return 1;
    }
    print("bytes_per_line",
          static_cast<double>(timer.graphBytes()) / static_cast<double>(std::max(1LL, graphLines)));
    state->result = computeCoarsening(state->inputs, arguments.percent, arguments.threshold, observe);
    const ContractionStats& stats = state->result.stats;
    print("contractions", static_cast<double>(stats.contractions));
    print("visited_neighbors", static_cast<double>(stats.visitedNeighbors));
    print("deferred_halvings", static_cast<double>(state->result.graph->getNumOfDeferredHalvings()));
    print("ns_per_visited_neighbor",
          stats.visitedNeighbors > 0 ? timer.contraction() * 1e9 / static_cast<double>(stats.visitedNeighbors)
                                     : 0.0);
    const bool committed = commitOutputs(arguments, state->result, observe);
    std::cout.rdbuf(standardOutput);
    if (!committed) {
        return 1;
    }

    const long long coarseBytes = fileSize(arguments.coarseGraphPath);
    const long long mapBytes = fileSize(arguments.mapPath);
    print("coarse_lines", static_cast<double>(lineCount(arguments.coarseGraphPath)));
    print("coarse_bytes", static_cast<double>(coarseBytes));
    print("map_lines", static_cast<double>(lineCount(arguments.mapPath)));
    print("map_bytes", static_cast<double>(mapBytes));
    // The outputs go first, so that the floor's file does not share the page cache with them.
    ::unlink(arguments.coarseGraphPath.c_str());
    ::unlink(arguments.mapPath.c_str());
    print("coarse_write_floor_s", writeFloor(scratch + "/phases-floor", coarseBytes));
    print("map_write_floor_s", writeFloor(scratch + "/phases-floor", mapBytes));

    const auto start = std::chrono::steady_clock::now();
    state->result.graph.reset();
    print("graph_teardown_s", seconds(start));
    delete state;
    return 0;
}

// Times the steps of one run by running the tool's own steps (loadInputs,
// computeCoarsening, commitOutputs) and watching them,
// together with the floors measured on the same files:
//   io         reading the graph file in 1 MiB blocks and counting its lines
//   containers inserting the same pairs into the same containers, no parsing
//   flush      writing as many lines of the same length, one write() per line
//
//   coarsen_phases graph merge percent threshold scratch-dir
//
// Prints one "name value" pair per line (seconds, bytes, counts).

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <coarsen/EdgeLine.h>
#include <coarsen/Run.h>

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

double ioFloor(const std::string& path, long long* lines) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    long long count = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            count += buffer[static_cast<std::size_t>(i)] == '\n';
        }
    }
    ::close(fd);
    *lines = count;
    return seconds(start);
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

double flushFloor(const std::string& path, long long lines, long long bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const long long length = lines > 0 ? std::max(1LL, bytes / lines) : 1;
    std::string line(static_cast<std::size_t>(length), '7');
    line.back() = '\n';
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < lines; ++i) {
        if (::write(fd, line.data(), line.size()) < 0) {
            break;
        }
    }
    ::close(fd);
    return seconds(start);
}

long long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long long>(in.tellg());
}

long long lineCount(const std::string& path) {
    long long lines = 0;
    ioFloor(path, &lines);
    return lines;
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
            case RunStep::WriteTimeFile:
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
    if (argc != 6) {
        std::fprintf(stderr, "usage: coarsen_phases graph merge percent threshold scratch-dir\n");
        return 1;
    }
    const std::string scratch = argv[5];
    RunArguments arguments;
    arguments.graphPath = argv[1];
    arguments.mergeListPath = argv[2];
    arguments.percent = std::atof(argv[3]);
    arguments.threshold = std::atof(argv[4]);
    arguments.coarseGraphPath = scratch + "/phases-coarse.tsv";
    arguments.mapPath = scratch + "/phases-map.txt";
    arguments.timePath = scratch + "/phases-time.txt";

    long long graphLines = 0;
    print("io_floor_s", ioFloor(arguments.graphPath, &graphLines));
    print("graph_lines", static_cast<double>(graphLines));
    print("container_floor_s", containerFloor(arguments.graphPath));
    malloc_trim(0);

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
    print("ns_per_visited_neighbor",
          stats.visitedNeighbors > 0 ? timer.contraction() * 1e9 / static_cast<double>(stats.visitedNeighbors)
                                     : 0.0);
    const bool committed = commitOutputs(arguments, state->result, observe);
    std::cout.rdbuf(standardOutput);
    if (!committed) {
        return 1;
    }

    const long long coarseLines = lineCount(arguments.coarseGraphPath);
    const long long mapLines = lineCount(arguments.mapPath);
    print("coarse_lines", static_cast<double>(coarseLines));
    print("coarse_flush_floor_s",
          flushFloor(scratch + "/phases-floor", coarseLines, fileSize(arguments.coarseGraphPath)));
    print("map_lines", static_cast<double>(mapLines));
    print("map_flush_floor_s", flushFloor(scratch + "/phases-floor", mapLines, fileSize(arguments.mapPath)));

    const auto start = std::chrono::steady_clock::now();
    state->result.graph.reset();
    print("graph_teardown_s", seconds(start));
    delete state;
    return 0;
}

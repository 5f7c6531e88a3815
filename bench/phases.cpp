// Times the steps of one run in the tool's own order by calling the library,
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
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ClusterMap.h"
#include "Contraction.h"
#include "DisjointSets.h"
#include "EdgeLine.h"
#include "Graph.h"
#include "MergeList.h"
#include "Run.h"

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
    readEdgeFile(path, [&](int u, int v, double w) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: coarsen_phases graph merge percent threshold scratch-dir\n");
        return 1;
    }
    const std::string graphPath = argv[1];
    const std::string mergePath = argv[2];
    const double percent = std::atof(argv[3]);
    const double threshold = std::atof(argv[4]);
    const std::string scratch = argv[5];

    long long graphLines = 0;
    print("io_floor_s", ioFloor(graphPath, &graphLines));
    print("graph_lines", static_cast<double>(graphLines));
    print("container_floor_s", containerFloor(graphPath));
    malloc_trim(0);

    const std::size_t heapBefore = heapInUse();
    auto start = std::chrono::steady_clock::now();
    auto* graph = new Graph(graphPath);
    print("load_s", seconds(start));
    const std::size_t heapGraph = heapInUse() - heapBefore;
    print("graph_bytes", static_cast<double>(heapGraph));
    print("bytes_per_line", static_cast<double>(heapGraph) / static_cast<double>(std::max(1LL, graphLines)));
    const std::vector<Graph::Index> initialVertices = vertexIndices(*graph);

    start = std::chrono::steady_clock::now();
    const std::vector<MergeEntry> mergeList = readMergeEntries(mergePath, *graph);
    print("merge_list_s", seconds(start));
    print("containers_bytes", static_cast<double>(heapInUse() - heapBefore));

    const int budget = computeMergeBudget(graph->getNumOfVertices(), percent);
    DisjointSets forest(static_cast<int>(graph->getNumOfIndices()));
    ContractionStats stats;
    start = std::chrono::steady_clock::now();
    contractEdges(*graph, forest, mergeList, budget, threshold, &stats);
    const double contraction = seconds(start);
    print("contraction_s", contraction);
    print("contractions", static_cast<double>(stats.contractions));
    print("visited_neighbors", static_cast<double>(stats.visitedNeighbors));
    print("ns_per_visited_neighbor",
          stats.visitedNeighbors > 0 ? contraction * 1e9 / static_cast<double>(stats.visitedNeighbors) : 0.0);
    start = std::chrono::steady_clock::now();
    const ClusterMap clusters(initialVertices, forest);
    print("cluster_map_s", seconds(start));

    const std::string coarsePath = scratch + "/phases-coarse.tsv";
    const std::string mapPath = scratch + "/phases-map.txt";
    start = std::chrono::steady_clock::now();
    {
        std::ofstream out(coarsePath);
        graph->writeToFile(out);
    }
    print("coarse_graph_file_s", seconds(start));
    start = std::chrono::steady_clock::now();
    {
        std::ofstream out(mapPath);
        writeMapFile(out, *graph, clusters);
    }
    print("map_file_s", seconds(start));

    const long long coarseLines = lineCount(coarsePath);
    const long long mapLines = lineCount(mapPath);
    print("coarse_lines", static_cast<double>(coarseLines));
    print("coarse_flush_floor_s", flushFloor(scratch + "/phases-floor", coarseLines, fileSize(coarsePath)));
    print("map_lines", static_cast<double>(mapLines));
    print("map_flush_floor_s", flushFloor(scratch + "/phases-floor", mapLines, fileSize(mapPath)));

    start = std::chrono::steady_clock::now();
    delete graph;
    print("graph_teardown_s", seconds(start));
    return 0;
}

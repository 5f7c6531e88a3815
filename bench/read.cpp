// The load's reading alone, or the whole load: reads a graph file (plain,
// gzip or zstd) into columns with the tool's reader, or with --load into the
// store as the tool loads it, under COARSEN_THREADS, and prints the lines read
// and the seconds taken, for timing compressed input against plain, and ids
// read as names (--names) against numbers.
//   coarsen_read graph [--load [--names]]

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "ChunkedReader.h"
#include "Graph.h"
#include "Threads.h"

int main(int argc, char** argv) {
    const bool names = argc == 4 && std::string_view(argv[3]) == "--names";
    const bool load = (argc == 3 || names) && std::string_view(argv[2]) == "--load";
    if (argc != 2 && !load) {
        std::fprintf(stderr, "usage: coarsen_read graph [--load [--names]]\n");
        return 1;
    }
    const std::optional<int> threads = coarsen::threadCountFromEnvironment();
    const coarsen::ThreadLimit limit(threads.value_or(coarsen::availableThreads()));
    const auto start = std::chrono::steady_clock::now();
    coarsen::EdgeFileReport report;
    if (load) {
        const coarsen::Graph graph(argv[1], &report, nullptr, coarsen::GraphFormat::automatic,
                                   names ? coarsen::IdReading::names : coarsen::IdReading::numbers);
    } else {
        coarsen::GraphColumns columns;
        report = coarsen::readGraphColumns(argv[1], &columns);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("lines %lld threads %d %s_s %.4f\n", report.lines, limit.count(), load ? "load" : "read",
                seconds.count());
    return report.opened ? 0 : 1;
}

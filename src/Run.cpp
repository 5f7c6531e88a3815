#include "Run.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <vector>

#include "ClusterMap.h"
#include "Contraction.h"
#include "DisjointSets.h"
#include "Edge.h"
#include "EdgeLine.h"
#include "Graph.h"
#include "MergeList.h"

const char* const kUsageLine =
    "Usage: executable_file graph.inf to_merge_list percent threshold coarse_graph_file final_map_file "
    "time_file";

namespace {

constexpr double kClockTicksPerSecond = 1000000.0;

void printError(const std::string& message) {
    std::cerr << "coarsen: " << message << '\n' << std::flush;
}

std::string reason(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

// Turns what reading an input file came to into diagnostics; false when the
// file could not be read whole.
bool checkInput(const char* role, const std::string& path, const EdgeFileReport& report) {
    if (!report.opened) {
        printError(std::string("cannot open ") + role + " '" + path + "': " + reason(report.openError));
        return false;
    }
    if (report.shortLines > 0) {
        printError("warning: " + std::to_string(report.shortLines) + " of " + std::to_string(report.lines) +
                   " lines in the " + role + " '" + path +
                   "' have fewer than three tab-separated fields (first: line " +
                   std::to_string(report.firstShortLine) + ")");
    }
    if (report.readError != 0) {
        printError(std::string("cannot read ") + role + " '" + path + "': " + reason(report.readError));
        return false;
    }
    return true;
}

// Opens path in plain write mode, lets write fill it, closes it, and reports
// a failure at any of the three steps; false when the file is not whole.
template <class Write>
bool writeOutputFile(const char* role, const std::string& path, Write write) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        printError(std::string("cannot open ") + role + " '" + path + "': " + reason(errno));
        return false;
    }
    errno = 0;
    write(out);
    int error = errno;
    bool written = out.good();
    out.close();
    if (written && out.fail()) {
        error = errno;
        written = false;
    }
    if (!written) {
        printError(std::string("cannot write ") + role + " '" + path + "': " + reason(error));
    }
    return written;
}

}  // namespace

int computeMergeBudget(int numVertices, double percent) {
    const double quotient = static_cast<double>(numVertices) * percent / 100.0;
    if (std::isnan(quotient)) {
        return 0;
    }
    if (quotient >= static_cast<double>(INT_MAX) + 1.0) {
        return INT_MAX;
    }
    if (quotient <= static_cast<double>(INT_MIN) - 1.0) {
        return INT_MIN;
    }
    return static_cast<int>(quotient);
}

int runCoarsen(int argc, const char* const* argv, bool skipTeardown) {
    if (argc != 8) {
        std::cout << kUsageLine << '\n' << std::flush;
        return 1;
    }
    const std::string graphPath = argv[1];
    const std::string mergeListPath = argv[2];
    const double percent = std::atof(argv[3]);
    const double threshold = std::atof(argv[4]);
    const std::string coarseGraphPath = argv[5];
    const std::string mapPath = argv[6];
    const std::string timePath = argv[7];
    bool ok = true;

    EdgeFileReport graphReport;
    Graph graph(graphPath, &graphReport);
    ok = checkInput("graph file", graphPath, graphReport) && ok;
    const std::vector<Graph::Index> initialVertices = vertexIndices(graph);

    EdgeFileReport mergeListReport;
    const std::vector<MergeEntry> mergeList = readMergeEntries(mergeListPath, graph, &mergeListReport);
    ok = checkInput("merge list", mergeListPath, mergeListReport) && ok;

    const int mergeBudget = computeMergeBudget(graph.getNumOfVertices(), percent);
    std::cout << "Total edges to merge = " << mergeList.size() << '\n' << std::flush;

    DisjointSets forest(static_cast<int>(graph.getNumOfIndices()));

    const std::clock_t start = std::clock();
    contractEdges(graph, forest, mergeList, mergeBudget, threshold);
    const ClusterMap clusters(initialVertices, forest);
    const std::clock_t end = std::clock();

    ok = writeOutputFile("coarse graph file", coarseGraphPath,
                         [&graph](std::ostream& out) { graph.writeToFile(out); }) &&
         ok;
    ok = writeOutputFile("map file", mapPath,
                         [&](std::ostream& out) { writeMapFile(out, graph, clusters); }) &&
         ok;
    const double seconds = static_cast<double>(end - start) / kClockTicksPerSecond;
    ok = writeOutputFile("time file", timePath,
                         [seconds](std::ostream& out) { LineWriter(out).weight(seconds).endLine(); }) &&
         ok;

    const int status = ok ? 0 : 2;
    if (skipTeardown) {
        // Every file is closed and checked; releasing millions of map nodes
        // now would only cost time.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

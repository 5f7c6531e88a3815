#include "Run.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>
#include <optional>

#include "Diagnostics.h"
#include "DisjointSets.h"
#include "EdgeLine.h"
#include "MergeList.h"
#include "OutputFiles.h"

const char* const kUsageLine =
    "Usage: executable_file graph.inf to_merge_list percent threshold coarse_graph_file final_map_file "
    "time_file";

namespace {

constexpr double kClockTicksPerSecond = 1000000.0;

constexpr const char* kCoarseGraphRole = "coarse graph file";
constexpr const char* kMapRole = "map file";
constexpr const char* kTimeRole = "time file";

void notify(const StepObserver& observe, RunStep step, bool done) {
    if (observe) {
        observe(step, done);
    }
}

// Turns what reading an input file came to into diagnostics; false when the
// file could not be read whole.
bool checkInput(const char* role, const std::string& path, const EdgeFileReport& report) {
    if (!report.opened) {
        reportFileError("cannot open", role, path, report.openError);
        return false;
    }
    if (report.shortLines > 0) {
        reportError("warning: " + std::to_string(report.shortLines) + " of " + std::to_string(report.lines) +
                    " lines in the " + role + " '" + printable(path) +
                    "' have fewer than three tab-separated fields (first: line " +
                    std::to_string(report.firstShortLine) + ")");
    }
    if (report.readError != 0) {
        reportFileError("cannot read", role, path, report.readError);
        return false;
    }
    return true;
}

void printCountLine(std::size_t mergeListSize) {
    const std::string line = "Total edges to merge = " + std::to_string(mergeListSize) + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

std::optional<int> findIdOutside(const std::unordered_set<int>& vertices, int low, int high) {
    for (const int id : vertices) {
        if (id < low || id > high) {
            return id;
        }
    }
    return std::nullopt;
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

std::optional<RunArguments> parseArguments(int argc, const char* const* argv) {
    if (argc != 8) {
        return std::nullopt;
    }
    return RunArguments{argv[1], argv[2], std::atof(argv[3]), std::atof(argv[4]), argv[5], argv[6], argv[7]};
}

void printUsage() {
    const std::string line = std::string(kUsageLine) + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

bool checkOutputPaths(const RunArguments& arguments) {
    const OutputTarget targets[] = {{kCoarseGraphRole, arguments.coarseGraphPath},
                                    {kMapRole, arguments.mapPath},
                                    {kTimeRole, arguments.timePath}};
    return checkDistinctOutputs(targets);
}

bool loadInputs(const RunArguments& arguments, RunInputs* inputs, const StepObserver& observe) {
    notify(observe, RunStep::LoadGraph, false);
    EdgeFileReport graphReport;
    inputs->graph = std::make_unique<Graph>(arguments.graphPath, &graphReport);
    notify(observe, RunStep::LoadGraph, true);
    bool ok = checkInput("graph file", arguments.graphPath, graphReport);
    inputs->initialVertices = inputs->graph->getVertices();

    notify(observe, RunStep::LoadMergeList, false);
    EdgeFileReport mergeListReport;
    inputs->mergeList = readMergingList(arguments.mergeListPath, &mergeListReport);
    notify(observe, RunStep::LoadMergeList, true);
    ok = checkInput("merge list", arguments.mergeListPath, mergeListReport) && ok;

    printCountLine(inputs->mergeList.size());

    // The forest covers the ids 0..n; a graph numbered otherwise cannot be
    // coarsened.
    const int numVertices = static_cast<int>(inputs->initialVertices.size());
    if (const auto outside = findIdOutside(inputs->initialVertices, 0, numVertices)) {
        reportError("vertex id " + std::to_string(*outside) + " in the graph file is outside 0.." +
                    std::to_string(numVertices) + "; number the vertices densely from 0 or from 1");
        ok = false;
    }
    return ok;
}

Coarsening computeCoarsening(RunInputs& inputs, double percent, double threshold,
                             const StepObserver& observe) {
    Coarsening result;
    result.graph = std::move(inputs.graph);
    Graph& graph = *result.graph;
    const int numVertices = static_cast<int>(inputs.initialVertices.size());
    const int mergeBudget = computeMergeBudget(numVertices, percent);
    DisjointSets forest(numVertices + 1);

    const std::clock_t start = std::clock();
    notify(observe, RunStep::Contract, false);
    contractEdges(graph, forest, inputs.mergeList, mergeBudget, threshold, &result.stats);
    notify(observe, RunStep::Contract, true);
    notify(observe, RunStep::BuildClusterMap, false);
    buildClusterMap(inputs.initialVertices, forest, &result.clusters);
    notify(observe, RunStep::BuildClusterMap, true);
    const std::clock_t end = std::clock();

    result.survivingVertices = graph.getVertices();
    result.seconds = static_cast<double>(end - start) / kClockTicksPerSecond;
    return result;
}

bool commitOutputs(const RunArguments& arguments, Coarsening& result, const StepObserver& observe) {
    const auto watched = [&observe](RunStep step, auto write) {
        return [&observe, step, write](std::ostream& out) {
            notify(observe, step, false);
            write(out);
            notify(observe, step, true);
        };
    };
    const OutputJob jobs[] = {
        {{kCoarseGraphRole, arguments.coarseGraphPath},
         watched(RunStep::WriteCoarseGraphFile,
                 [&result](std::ostream& out) { result.graph->writeToFile(out); })},
        {{kMapRole, arguments.mapPath},
         watched(
             RunStep::WriteMapFile,
             [&result](std::ostream& out) { writeMapFile(out, result.survivingVertices, result.clusters); })},
        {{kTimeRole, arguments.timePath},
         watched(RunStep::WriteTimeFile,
                 [&result](std::ostream& out) { LineWriter(out).weight(result.seconds).endLine(); })},
    };
    return writeOutputFiles(jobs);
}

int runCoarsen(const RunArguments& arguments, RunState* state) {
    if (!checkOutputPaths(arguments)) {
        return 2;
    }
    // Reported without allocating: the memory may still be taken.
    const char* outOfMemory = "out of memory while loading";
    try {
        if (!loadInputs(arguments, &state->inputs)) {
            return 2;
        }
        outOfMemory = "out of memory while contracting";
        state->result = computeCoarsening(state->inputs, arguments.percent, arguments.threshold);
        outOfMemory = "out of memory while writing";
        return commitOutputs(arguments, state->result) ? 0 : 2;
    } catch (const std::bad_alloc&) {
        reportError(outOfMemory);
        return 2;
    }
}

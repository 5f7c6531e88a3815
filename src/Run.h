#pragma once

// The run of the command line in three steps: load the inputs, compute the
// coarsening, commit the output files. main, the fuzz target and the phase
// benchmark all run these same functions.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ClusterMap.h"
#include "Contraction.h"
#include "Graph.h"
#include "MergeList.h"
#include "MetisOutput.h"
#include "Progress.h"

namespace coarsen {

// What the command line asks for.
struct RunArguments {
    std::string graphPath;
    std::string mergeListPath;
    double percent = 0.0;
    double threshold = 0.0;
    std::string coarseGraphPath;
    std::string mapPath;
    std::string timePath;
    // The texts of percent and threshold as given, and whether they held a
    // number (else they read as 0).
    std::string percentText;
    std::string thresholdText;
    bool percentIsNumber = true;
    bool thresholdIsNumber = true;
    // The coarse graph file in edge lines, or as a METIS file with its ids
    // in coarseGraphPath + ".ids"; the METIS edge weights' scale, 0 for the
    // automatic one.
    WriteFormats writeFormats;
    double metisScale = 0.0;
    // --names: the ids of both inputs are names.
    bool names = false;
};

// The seven arguments after the program name, the numbers read like atof,
// and the options --names, --write-format and --metis-scale (the last two
// also as --option=value) anywhere among them; nullopt for any other count or an option's wrong
// value, with what is wrong in problem when it is not the count.
std::optional<RunArguments> parseArguments(int argc, const char* const* argv, std::string* problem = nullptr);

// The side file of a METIS coarse graph file: line k holds the id of vertex k.
std::string metisIdsPath(const std::string& coarseGraphPath);

// Prints the usage line on standard output.
void printUsage();
// Prints what --help and --version print on standard output.
void printHelp();
void printVersion(const char* program);

// What reading an input file came to, in the tool's words (without the
// program's name): its warnings, and the fault that stops a run, if any.
// noEdgeLine: a graph file with lines, none of which reads as an edge;
// badFormat: a METIS or Matrix Market file that breaks its format.
enum class InputFault { none, cannotOpen, cannotRead, idOutOfRange, noEdgeLine, badFormat };
struct InputCheck {
    std::vector<std::string> warnings;
    InputFault fault = InputFault::none;
    int error = 0;  // errno of cannotOpen and cannotRead
    std::string message;
};
// role names the file ("graph file", "merge list"); isGraph says that its
// lines need a weight and that an id beyond int is a fault.
InputCheck describeInputFile(const char* role, const std::string& path, const EdgeFileReport& report,
                             bool isGraph);

// Warns that a numeric argument (percent, threshold) holds no number and
// reads as 0; silent when it is one.
void warnIfNoNumber(const char* name, const std::string& text, bool isNumber);

// The warning of a run whose contractions made count weights infinite or NaN.
std::string nonFiniteWeightsWarning(long long count);

// Reports what reading an input file came to, as a run does (role "graph
// file" or "merge list"): false when the file could not be read whole, or is
// a graph file with an id beyond int.
bool checkInputFile(const char* role, const std::string& path, const EdgeFileReport& report, bool isGraph);

// What loading reads.
struct RunInputs {
    std::unique_ptr<Graph> graph;
    std::vector<Graph::Index> initialVertices;  // the vertices of the graph as loaded
    std::vector<MergeEntry> mergeList;
    // The graph file's vertex weights by index (a METIS file's), empty when
    // every vertex weighs 1.
    std::vector<std::int64_t> vertexWeights;
};

// What the computation hands to the writers.
struct Coarsening {
    std::unique_ptr<Graph> graph;  // the coarse graph; its vertices are the survivors
    ClusterMap clusters;
    double seconds = 0.0;  // processor time of contracting and building the cluster map
    ContractionStats stats;
    long long verticesBefore = 0;
    long long edgesBefore = 0;
    // The input's vertex weights by index, as RunInputs gave them.
    std::vector<std::int64_t> inputVertexWeights;
};

// The steps of a run, for callers that watch them (the phase benchmark).
enum class RunStep {
    LoadGraph,
    LoadMergeList,
    Contract,
    BuildClusterMap,
    WriteCoarseGraphFile,
    WriteMapFile,
    WriteTimeFile,
};
// Called with done == false when a step starts and done == true when it ends.
using StepObserver = std::function<void(RunStep step, bool done)>;

// Refuses, with a diagnostic for each, output paths that cannot be written
// (empty, in a directory that is missing or not writable, a file that is not
// writable) or that lead to the same regular file. Runs before anything is
// read or written.
bool checkOutputPaths(const RunArguments& arguments);

// Loads the graph file and the merge list, reports what reading them came to
// and prints the count line. False when the run must stop without writing:
// an input could not be opened or read whole, or an id of the graph file does
// not fit in an int.
// progress, when given, shows the reading on a terminal.
bool loadInputs(const RunArguments& arguments, RunInputs* inputs, const StepObserver& observe = {},
                Progress* progress = nullptr);

// Contracts the merge list within its budget and builds the cluster map. The
// graph moves out of inputs into the result.
Coarsening computeCoarsening(RunInputs& inputs, double percent, double threshold,
                             const StepObserver& observe = {}, Progress* progress = nullptr,
                             const StopRequest& stop = {});

// Contracts a graph in memory as a run contracts its inputs: mergeList holds
// the merge list's entries as (first id, second id), in order, and an id that
// is no vertex of graph makes its entry rejected, as in a merge-list file.
// The graph's vertices are the input vertices of the cluster map.
Coarsening contract(Graph graph, std::span<const std::pair<int, int>> mergeList, double percent,
                    double threshold, Progress* progress = nullptr);

// Writes the coarse graph file, the map file and the time file as one change
// (see writeOutputFiles): false after any failure, each one reported, with no
// existing regular file changed. progress, when given, shows the writing.
bool commitOutputs(const RunArguments& arguments, Coarsening& result, const StepObserver& observe = {},
                   Progress* progress = nullptr);

// Everything a run builds; its owner decides when, or whether, it is released.
struct RunState {
    RunInputs inputs;
    Coarsening result;
};

// Runs the three steps for parsed arguments. Returns 0 after a clean run and 2
// after a failure, each fault reported on standard error; running out of
// memory is reported with the step it stopped. Ends the process only by a
// signal that arrives while the outputs are written, after removing their
// temporary files (see writeOutputFiles).
int runCoarsen(const RunArguments& arguments, RunState* state);

// Vertex count times percent over 100, truncated toward zero; NaN gives 0 and
// a quotient beyond int is clamped to the nearest limit.
int computeMergeBudget(int numVertices, double percent);

extern const char* const kUsageLine;
// Refused before anything else: one stream cannot be read as both.
extern const char* const kBothStandardInput;
// The project's version, as --version prints it.
extern const char* const kVersion;

}  // namespace coarsen

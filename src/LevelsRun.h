#pragma once

// The run of coarsen-levels: a hierarchy from one graph file, every level's
// files and the partition written into one folder as one change.

#include <cstdint>
#include <string>
#include <vector>

#include "GraphFormat.h"
#include "MergeOrder.h"
#include "MetisOutput.h"
#include "Partition.h"
#include "Projection.h"

namespace coarsen {

// Every file of a run is committed at once: four a level and the partition
// stay within the outputs one run may have.
constexpr int kMaxLevels = 256;

// What the command line asks for; the defaults are those of a run without
// options.
struct LevelsArguments {
    std::string graphPath;
    std::string outputDirectory;
    int levels = 3;
    bool levelsGiven = false;
    double percent = 50.0;
    double threshold = 0.0;
    MergeOrder order = MergeOrder::clusters;
    Rating rating = Rating::innerOuter;
    // 0 for defaultMaxCluster's.
    double maxCluster = 0.0;
    // One merge-list file per level, in place of a generated order.
    std::vector<std::string> mergeListPaths;
    std::uint64_t seed = 0;
    // The graph file's format; automatic recognises it.
    GraphFormat format = GraphFormat::automatic;
    // The ids of the graph file and the merge lists are names.
    bool names = false;
    long long until = 0;     // 0: no target size
    double minShrink = 5.0;  // percent
    // Each level's graph as level-K.tsv, and as level-K.graph with
    // level-K.ids; the METIS edge weights' scale, 0 for the automatic one.
    WriteFormats writeFormats;
    double metisScale = 0.0;
    // The texts of percent and threshold as given, and whether they held a
    // number (else they read as 0, as coarsen reads them).
    std::string percentText;
    std::string thresholdText;
    bool percentIsNumber = true;
    bool thresholdIsNumber = true;
};

struct LevelsCommand {
    enum class Kind : unsigned char { run, project, help, version, usage };
    Kind kind = Kind::usage;
    LevelsArguments arguments;
    // For usage: what is wrong, empty when only the count of arguments is.
    std::string problem;
    ProjectArguments project;
};

// The arguments after the program name. --help or --version alone asks for
// that text; anything that is no run gives usage.
LevelsCommand parseLevelsArguments(int argc, const char* const* argv);

extern const char* const kLevelsUsageLine;
void printLevelsUsage();
void printLevelsHelp();

// What a run keeps to its end; its owner decides when, or whether, it is
// released.
struct LevelsState {
    Partition partition;
};

// Loads the graph, builds the levels, commits the files. 0 after a clean run,
// 2 after a failure, each fault reported on standard error.
int runLevels(const LevelsArguments& arguments, LevelsState* state);

}  // namespace coarsen

/*
 * Carries one run from the argument text to the written files. parseArguments fills a
 * RunArguments; runCoarsen then checks the output paths, loads both inputs, contracts the graph
 * and writes the results, stopping with status 2 at the first stage that fails. The graph and the
 * vertex weights are moved from RunInputs into the Coarsening, so loaded inputs serve one
 * contraction. Input readers hand back reports, which describeInputFile turns into warnings and at
 * most one fault, and checkInputFile prints them. The output roles and the name of the ids file
 * are shared by the early check and the final write, so both speak of the same targets.
 */
#include "Run.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Diagnostics.h"
#include "DisjointSets.h"
#include "EdgeLine.h"
#include "MergeList.h"
#include "OutputFiles.h"
#include "RunDriver.h"
#include "Threads.h"

namespace coarsen {

const char* const kBothStandardInput = "the graph file and the merge list cannot both be standard input";

const char* const kUsageLine =
    "Usage: executable_file graph.inf to_merge_list percent threshold coarse_graph_file final_map_file "
    "time_file";

namespace {

constexpr const char* kCoarseGraphRole = "coarse graph file";
constexpr const char* kMapRole = "map file";
constexpr const char* kTimeRole = "time file";
constexpr const char* kMetisIdsRole = "METIS ids file";

// An empty observer is skipped, so callers pass {} when they want no notice. A step is announced
// twice, with done false before its work and true after it.
void notify(const StepObserver& observe, RunStep step, bool done) {
    if (observe) {
        observe(step, done);
    }
}

// Writes by size, so a zero byte in a path does not cut the text, and flushes so that it is out
// before the long work that follows.
void printText(const std::string& text) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void printCountLine(std::size_t mergeListSize) {
    printText("Total edges to merge = " + std::to_string(mergeListSize) + "\n");
}

}  // namespace

namespace {

// An input's text inside a diagnostic: a long one (an id of 100 MB) is cut
// after its first bytes, on a character's start, and its size given.
std::string shownText(std::string_view text) {
    constexpr std::size_t kShown = 32;
    std::string shown(1, '\'');
    if (text.size() <= kShown) {
        return shown.append(printable(text)).append(1, '\'');
    }
    // A byte whose top two bits are 10 continues a UTF-8 character, so the cut steps back to that
    // character's first byte. With a two-byte character at bytes 31 and 32, text[32] is a
    // continuation, cut becomes 31 and 31 bytes are shown. The index is in range because the text
    // is longer than 32 bytes here; if only continuations precede the cut, it stops at 0 and just
    // the size is told.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return shown.append(printable(text.substr(0, cut)))
        .append("...' of ")
        .append(std::to_string(text.size()))
        .append(" bytes");
}

}  // namespace

// Tests the faults in a fixed order and returns at the first that applies, so a report with
// several yields one message. Warnings are gathered before most of these tests and can accompany a
// fault. Nothing is printed here; checkInputFile does that.
InputCheck describeInputFile(const char* role, const std::string& path, const EdgeFileReport& report,
                             bool isGraph) {
    InputCheck check;
    // Sets the code, the errno value and the text together, for the two faults that come with a
    // system error.
    const auto fileFault = [&](InputFault fault, const char* action, int error) {
        check.fault = fault;
        check.error = error;
        check.message =
            std::string(action) + " " + role + " '" + printable(path) + "': " + describeError(error);
    };
    // Comes first because the other fields of a report mean nothing for a file that was not
    // opened.
    if (!report.opened) {
        fileFault(InputFault::cannotOpen, "cannot open", report.openError);
        return check;
    }
    // Reading stopped early: a count of malformed lines would cover only the
    // lines before the stop, and the run fails anyway.
    const bool readWhole = report.readError == 0 && report.textFault == TextFault::none &&
                           !(isGraph && report.idOutOfRangeLines > 0);
    // Lines, yet not one edge among them: words, or ids of another format.
    const bool noEdgeLine = isGraph && readWhole && report.edgeLines == 0 && report.malformedLines > 0;
    // With no edge line at all the same lines make a fault further down, so they are not also
    // counted in a warning.
    if (readWhole && report.malformedLines > 0 && !noEdgeLine) {
        const std::string counted = "warning: " + std::to_string(report.malformedLines) + " of " +
                                    std::to_string(report.lines) + " lines in the " + role + " '" +
                                    printable(path) + "' lack ";
        const std::string first = " (first: line " + std::to_string(report.firstMalformedLine) + "); ";
        // The consequence told differs by reading: as numbers a bad field becomes 0, while with
        // names there is no 0 to fall back on, so a graph line is dropped and a merge entry
        // matches no vertex.
        if (!report.names) {
            check.warnings.push_back(counted + (isGraph ? "two ids and a weight" : "two ids") + first +
                                     "such a field reads as 0");
        } else if (isGraph) {
            check.warnings.push_back(counted + "two names or a weight" + first +
                                     "a line without two names is left out, a weight that holds no number "
                                     "reads as 0");
        } else {
            check.warnings.push_back(counted + "two names" + first + "such an entry names no vertex");
        }
    }
    if (readWhole && report.attributeLines > 0) {
        check.warnings.push_back("warning: " + std::to_string(report.attributeLines) + " of " +
                                 std::to_string(report.lines) + " lines in the " + role + " '" +
                                 printable(path) +
                                 "' hold an attribute dict as the third field (first: line " +
                                 std::to_string(report.firstAttributeLine) +
                                 "), as NetworkX's write_edgelist writes it; they read as edges of weight 1: "
                                 "write the file with write_weighted_edgelist, or write_edgelist with "
                                 "data=[\"weight\"]");
    }
    // A format fault ends in an error anyway, so the note on extra weights is left out then.
    if (report.vertexWeightCount > 1 && report.formatFaultLine == 0) {
        check.warnings.push_back("warning: the " + std::string(role) + " '" + printable(path) + "' gives " +
                                 std::to_string(report.vertexWeightCount) +
                                 " weights a vertex (ncon); only the first is taken as its vertex weight");
    }
    // Quotes the first malformed line, shortened by shownText, so that a user who gave the wrong
    // kind of file can recognise it.
    if (noEdgeLine) {
        check.fault = InputFault::noEdgeLine;
        check.message = std::string("cannot read ") + role + " '" + printable(path) + "': not one of its " +
                        std::to_string(report.lines) + " lines is an edge line; line " +
                        std::to_string(report.firstMalformedLine) + " reads " +
                        shownText(report.firstMalformedText) +
                        (report.names ? ", where two names and an optional weight were expected"
                                      : ", where two integer ids and an optional weight were expected");
        return check;
    }
    // The value automatic means that no such format was met; any other value names the format that
    // was recognised while names were asked for.
    if (report.unnamedFormat != GraphFormat::automatic) {
        check.fault = InputFault::badFormat;
        check.message =
            std::string("cannot read ") + role + " '" + printable(path) + "' with names: it is " +
            (report.unnamedFormat == GraphFormat::metis ? "a METIS graph" : "a Matrix Market file") +
            ", whose vertices are numbers; names are read from edge lists only";
        return check;
    }
    if (report.readError != 0) {
        fileFault(InputFault::cannotRead, "cannot read", report.readError);
        return check;
    }
    // After the read faults: a text cut short breaks any format.
    if (report.formatFaultLine != 0 && report.textFault == TextFault::none) {
        check.fault = InputFault::badFormat;
        check.message = std::string("cannot read ") + role + " '" + printable(path) + "': line " +
                        std::to_string(report.formatFaultLine) + ": " + report.formatFault;
        return check;
    }
    // The text faults have no errno of their own, so one is chosen for the caller: EFBIG for a
    // text over the read bound, EIO for the others.
    if (report.textFault != TextFault::none) {
        check.fault = InputFault::cannotRead;
        check.error = report.textFault == TextFault::tooLarge ? EFBIG : EIO;
        check.message = std::string("cannot read ") + role + " '" + printable(path) +
                        "': " + describeTextFault(report.textFault, report.readBound);
        return check;
    }
    // Counts for the graph only. In a merge list the field is not looked at here, so such an id
    // does not fail the run.
    if (isGraph && report.idOutOfRangeLines > 0) {
        check.fault = InputFault::idOutOfRange;
        check.message = "id " + shownText(report.firstIdOutOfRangeText) + " on line " +
                        std::to_string(report.firstIdOutOfRangeLine) + " of the " + role + " '" +
                        printable(path) + "' does not fit in an int";
    }
    return check;
}

// Warnings go out first and do not affect the result; false is returned only for a fault.
bool checkInputFile(const char* role, const std::string& path, const EdgeFileReport& report, bool isGraph) {
    const InputCheck check = describeInputFile(role, path, report, isGraph);
    for (const std::string& warning : check.warnings) {
        reportError(warning);
    }
    if (check.fault != InputFault::none) {
        reportError(check.message);
        return false;
    }
    return true;
}

void warnIfNoNumber(const char* name, const std::string& text, bool isNumber) {
    if (!isNumber) {
        reportError(std::string("warning: ") + name + " '" + printable(text) +
                    "' holds no number; it reads as 0");
    }
}

std::string nonFiniteWeightsWarning(long long count) {
    return "warning: " + std::to_string(count) +
           " combined weights came out infinite or not a number; weights above 1 grow with every "
           "contraction of their cluster";
}

// Works in double, so the product cannot overflow an int, and truncates toward zero: 10 vertices
// at 25 percent give 2.5 and a budget of 2. A negative percent gives a zero or negative budget.
// The tests before the cast are needed because converting a NaN or an out-of-range double to int
// is undefined.
int computeMergeBudget(int numVertices, double percent) {
    const double quotient = static_cast<double>(numVertices) * percent / 100.0;
    // Arises from a NaN percent, or from 0 vertices times an infinite one. It must be tested by
    // itself, since both comparisons below are false for a NaN.
    if (std::isnan(quotient)) {
        return 0;
    }
    // The bound is INT_MAX + 1, not INT_MAX, because the cast drops the fraction: 2147483647.5
    // still converts to INT_MAX, and 2147483648 is the first value that does not fit. An infinite
    // quotient ends here too.
    if (quotient >= static_cast<double>(INT_MAX) + 1.0) {
        return INT_MAX;
    }
    // The mirror case: -2147483648.5 truncates to INT_MIN, so only -2147483649 and below need the
    // clamp.
    if (quotient <= static_cast<double>(INT_MIN) - 1.0) {
        return INT_MIN;
    }
    return static_cast<int>(quotient);
}

// The one place that forms this name; checkOutputs and writeOutputs both call it, so the path
// checked is the path written.
std::string metisIdsPath(const std::string& coarseGraphPath) {
    return coarseGraphPath + ".ids";
}

// Returns nullopt on failure. For a bad option the reason goes into problem, if given; for a wrong
// number of positional arguments problem is left untouched, which lets a caller tell the two cases
// apart. Options are judged as they are met, so a bad option is reported even when the count is
// wrong too.
std::optional<RunArguments> parseArguments(int argc, const char* const* argv, std::string* problem) {
    RunArguments arguments;
    const auto refuse = [problem](std::string why) -> std::optional<RunArguments> {
        if (problem != nullptr) {
            *problem = std::move(why);
        }
        return std::nullopt;
    };
    // Only these three names are options: any other argument is one of the
    // seven, as it always was.
    std::vector<const char*> positional;
    // Separate flags are kept because the stored values cannot show whether an option was given:
    // an explicit value may equal the default.
    bool formatGiven = false;
    bool scaleGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--names") {
            if (arguments.names) {
                return refuse("option '--names' given twice");
            }
            arguments.names = true;
            continue;
        }
        // Tested before the split at '=', since otherwise the argument would fall through and be
        // taken for a positional one.
        if (argument.starts_with("--names=")) {
            return refuse("option '--names' takes no value");
        }
        // The name is cut at the first '=' for the comparison only. A path such as out=1.txt is
        // not an option name, and argv[i] is stored whole below.
        std::optional<std::string_view> attached;
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const bool isFormat = argument == "--write-format";
        if (!isFormat && argument != "--metis-scale") {
            positional.push_back(argv[i]);
            continue;
        }
        const std::string name(argument);
        if ((isFormat && formatGiven) || (!isFormat && scaleGiven)) {
            return refuse("option '" + name + "' given twice");
        }
        (isFormat ? formatGiven : scaleGiven) = true;
        // Only a missing value is refused here. In the form --write-format= the attached value is
        // present but empty, and goes on to the parser.
        if (!attached && i + 1 >= argc) {
            return refuse("option '" + name + "' needs a value");
        }
        // The increment consumes the next argument, whatever it looks like, so the loop does not
        // see it again: after --write-format, the word --names is taken as the value and not as an
        // option.
        const std::string_view value = attached ? *attached : std::string_view(argv[++i]);
        if (isFormat) {
            const std::optional<WriteFormats> formats = parseWriteFormats(value);
            // Formats may parse as a set holding both, but there is a single coarse graph file, so
            // exactly one may be chosen.
            if (!formats || (formats->edges && formats->metis)) {
                return refuse("write-format '" + printable(value) + "' is neither edges nor metis");
            }
            arguments.writeFormats = *formats;
        } else {
            const std::optional<double> scale = parseMetisScale(value);
            if (!scale) {
                return refuse("metis-scale '" + printable(value) + "' is neither auto nor a number above 0");
            }
            arguments.metisScale = *scale;
        }
    }
    if (positional.size() != 7) {
        return std::nullopt;
    }
    // Has to wait until the loop is over, because --metis-scale may stand before the
    // --write-format it depends on.
    if (scaleGiven && !arguments.writeFormats.metis) {
        return refuse("option '--metis-scale' needs --write-format metis");
    }
    // Text without a number does not stop the parse. The value, the original text and the isNumber
    // flag are all kept, and runCoarsen prints the warning from them.
    const WeightField percent = parseWeightChecked(positional[2]);
    const WeightField threshold = parseWeightChecked(positional[3]);
    arguments.graphPath = positional[0];
    arguments.mergeListPath = positional[1];
    arguments.percent = percent.value;
    arguments.threshold = threshold.value;
    arguments.coarseGraphPath = positional[4];
    arguments.mapPath = positional[5];
    arguments.timePath = positional[6];
    arguments.percentText = positional[2];
    arguments.thresholdText = positional[3];
    arguments.percentIsNumber = percent.isNumber;
    arguments.thresholdIsNumber = threshold.isNumber;
    return arguments;
}

void printUsage() {
    const std::string line = std::string(kUsageLine) + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

namespace {

// baseline keeps what each path leads to, for the commit to see a path that
// is changed while the inputs are read.
bool checkOutputs(const RunArguments& arguments, OutputBaseline* baseline) {
    std::vector<OutputTarget> targets = {{kCoarseGraphRole, arguments.coarseGraphPath},
                                         {kMapRole, arguments.mapPath},
                                         {kTimeRole, arguments.timePath}};
    // The ids file exists only beside a METIS graph, so it is checked only then; writeOutputs adds
    // its job under the same condition.
    if (arguments.writeFormats.metis) {
        targets.push_back({kMetisIdsRole, metisIdsPath(arguments.coarseGraphPath)});
    }
    return checkOutputTargets(targets, baseline);
}

bool writeOutputs(const RunArguments& arguments, Coarsening& result, const StepObserver& observe,
                  Progress* progress, const OutputBaseline& baseline);

}  // namespace

bool checkOutputPaths(const RunArguments& arguments) {
    // Without a baseline the paths are checked but what they lead to is not kept.
    return checkOutputs(arguments, nullptr);
}

// Reads both inputs even when the first has a fault, so that one run reports the problems of both;
// the result is false if either has one. The graph must come first, as the merge entries are
// resolved against it.
bool loadInputs(const RunArguments& arguments, RunInputs* inputs, const StepObserver& observe,
                Progress* progress) {
    // The status line goes before anything else is printed.
    const auto clearProgress = [progress] {
        if (progress != nullptr) {
            progress->clear();
        }
    };
    notify(observe, RunStep::LoadGraph, false);
    EdgeFileReport graphReport;
    inputs->graph =
        std::make_unique<Graph>(arguments.graphPath, &graphReport, progress, GraphFormat::automatic,
                                arguments.names ? IdReading::names : IdReading::numbers);
    notify(observe, RunStep::LoadGraph, true);
    clearProgress();
    // The readers only report; the tool's standard output names what it could not open.
    if (!graphReport.opened) {
        printText("Unable to open file " + arguments.graphPath);
    }
    bool ok = checkInputFile("graph file", arguments.graphPath, graphReport, true);
    // Taken now because the contraction merges vertices away, and the cluster map needs the full
    // list from before it.
    inputs->initialVertices = vertexIndices(*inputs->graph);
    inputs->vertexWeights = inputVertexWeights(*inputs->graph, graphReport);

    notify(observe, RunStep::LoadMergeList, false);
    EdgeFileReport mergeListReport;
    inputs->mergeList = readMergeEntries(arguments.mergeListPath, *inputs->graph, &mergeListReport, progress);
    notify(observe, RunStep::LoadMergeList, true);
    clearProgress();
    if (!mergeListReport.opened) {
        printText("Unable to open file");
    }
    // The check stands left of && so that it runs, and prints, even when ok is already false.
    ok = checkInputFile("merge list", arguments.mergeListPath, mergeListReport, false) && ok;

    printCountLine(inputs->mergeList.size());
    return ok;
}

// Takes the graph and the vertex weights out of inputs, so a second call with the same inputs
// would find no graph. The merge list and the initial vertices stay where they are.
Coarsening computeCoarsening(RunInputs& inputs, double percent, double threshold, const StepObserver& observe,
                             Progress* progress, const StopRequest& stop) {
    Coarsening result;
    result.graph = std::move(inputs.graph);
    Graph& graph = *result.graph;
    // These counts and the budget below must be read before contractEdges changes the graph in
    // place.
    result.verticesBefore = graph.getNumOfVertices();
    result.edgesBefore = graph.getNumOfEdges();
    const int mergeBudget = computeMergeBudget(graph.getNumOfVertices(), percent);
    // The forest is over the store's dense indices, whatever the ids; the
    // store numbers fewer than 2^31 of them.
    static_assert(Graph::kMaxIndices - 1 <= UINT32_MAX);
    // Links the two steps below: contractEdges records in it which vertices were joined, and
    // ClusterMap reads the clusters back from it.
    DisjointSets forest(static_cast<Graph::Index>(graph.getNumOfIndices()));

    // The work's processor time, not the idle workers' spinning.
    const WorkClock clock;
    notify(observe, RunStep::Contract, false);
    contractEdges(graph, forest, inputs.mergeList, mergeBudget, threshold, &result.stats, progress, stop);
    notify(observe, RunStep::Contract, true);
    notify(observe, RunStep::BuildClusterMap, false);
    result.clusters = ClusterMap(inputs.initialVertices, forest);
    notify(observe, RunStep::BuildClusterMap, true);
    // The clock started after the forest was built, so the time covers the contraction and the
    // cluster map, but neither loading nor writing.
    result.seconds = clock.seconds();
    result.inputVertexWeights = std::move(inputs.vertexWeights);
    return result;
}

// The same computation for a graph already in memory, with no files, observer or stop request. No
// input vertex weights are set, so a METIS file written from the result counts each member as 1.
Coarsening contract(Graph graph, std::span<const std::pair<int, int>> mergeList, double percent,
                    double threshold, Progress* progress) {
    RunInputs inputs;
    // From here on the parameter is moved from; the lines below must read the graph through
    // inputs.
    inputs.graph = std::make_unique<Graph>(std::move(graph));
    inputs.initialVertices = vertexIndices(*inputs.graph);
    inputs.mergeList = toMergeEntries(mergeList, *inputs.graph);
    return computeCoarsening(inputs, percent, threshold, {}, progress);
}

// Passes an empty baseline, as no earlier state of the output paths is known here.
bool commitOutputs(const RunArguments& arguments, Coarsening& result, const StepObserver& observe,
                   Progress* progress) {
    return writeOutputs(arguments, result, observe, progress, {});
}

namespace {

// Prepares the METIS form first, if asked for, and then describes each output as a job for
// writeOutputFiles. The jobs hold references to result, metis and observe, so they must run before
// this function returns.
bool writeOutputs(const RunArguments& arguments, Coarsening& result, const StepObserver& observe,
                  Progress* progress, const OutputBaseline& baseline) {
    // Wraps a writer so that the observer is told of its step when the job really runs, not when
    // the list is built. The writer is captured by copy because the wrapper outlives this call,
    // while observe is a reference that lasts as long as the jobs.
    const auto watched = [&observe](RunStep step, auto write) {
        return [&observe, step, write](std::ostream& out) {
            notify(observe, step, false);
            write(out);
            notify(observe, step, true);
        };
    };
    // A METIS file's vertices weigh what their clusters' members weighed.
    std::optional<MetisFile> metis;
    std::vector<std::int64_t> clusterWeights;
    if (arguments.writeFormats.metis) {
        const Graph& coarse = *result.graph;
        const std::vector<std::int64_t>& weights = result.inputVertexWeights;
        // Indexed by the store's index, like the graph itself; the slots of indices that are no
        // longer vertices stay 0.
        clusterWeights.assign(coarse.getNumOfIndices(), 0);
        for (std::size_t i = 0; i < coarse.getNumOfIndices(); ++i) {
            if (coarse.isVertex(static_cast<Graph::Index>(i))) {
                for (const Graph::Index member : result.clusters.membersOf(static_cast<Graph::Index>(i))) {
                    // A member beyond the weights counts as 1, which also covers an empty list.
                    // Members with weights 2 and 3 and one without give 2 + 3 + 1 = 6. The sum is
                    // 64 bits wide.
                    clusterWeights[i] += member < weights.size() ? weights[member] : 1;
                }
            }
        }
        metis.emplace(coarse, clusterWeights, arguments.metisScale);
        // Tested before writeOutputFiles is called, so a graph that cannot be expressed in METIS
        // form fails before any of the outputs is written, the map and time files included.
        if (!metis->fault().empty()) {
            reportError(std::string("cannot write ") + kCoarseGraphRole + " '" +
                        printable(arguments.coarseGraphPath) + "': " + metis->fault());
            return false;
        }
    }
    // The status line shows the lines written; the coarse graph's total is
    // not counted for it.
    std::vector<OutputJob> jobs = {
        {{kCoarseGraphRole, arguments.coarseGraphPath},
         watched(RunStep::WriteCoarseGraphFile,
                 [&result, &metis](std::ostream& out) {
                     if (metis) {
                         metis->writeGraph(out);
                     } else {
                         result.graph->writeToFile(out);
                     }
                 })},
        {{kMapRole, arguments.mapPath},
         watched(RunStep::WriteMapFile,
                 [&result](std::ostream& out) { writeMapFile(out, *result.graph, result.clusters); }),
         result.graph->getNumOfVertices()},
        {{kTimeRole, arguments.timePath},
         watched(RunStep::WriteTimeFile,
                 [&result](std::ostream& out) { LineWriter(out).weight(result.seconds).endLine(); }),
         1},
    };
    if (metis) {
        // Not wrapped in watched, so an observer hears of no step for this file. The last field is
        // the number of lines to expect, one per METIS vertex.
        jobs.push_back({{kMetisIdsRole, metisIdsPath(arguments.coarseGraphPath)},
                        [&metis](std::ostream& out) { metis->writeIds(out); },
                        metis->vertices()});
    }
    OutputOptions options;
    options.progress = progress;
    options.baseline = baseline;
    return writeOutputFiles(jobs, options);
}

}  // namespace

// Returns 0 on success and 2 for each failure reported here; status 1 is left to the caller, for
// wrong arguments. The loaded inputs and the result stay in state, which must not be null.
int runCoarsen(const RunArguments& arguments, RunState* state) {
    // Standard input can be read once only, so the graph and the merge list may not both name it.
    // This is tested before anything is opened.
    if (!checkStandardInputUse(arguments.graphPath, std::span(&arguments.mergeListPath, 1))) {
        return 2;
    }
    // Every output path, before any input is read.
    OutputBaseline baseline;
    if (!checkOutputs(arguments, &baseline)) {
        return 2;
    }
    // Printed after the checks that can refuse the run, and before loading, so the user sees early
    // that a value reads as 0.
    warnUnreadNumbers(arguments.percentText, arguments.percentIsNumber, arguments.thresholdText,
                      arguments.thresholdIsNumber);
    // The status line on a terminal; silent otherwise.
    Progress progress;
    return runStages(arguments.graphPath, progress, [&](RunStage& stage) {
        if (!loadInputs(arguments, &state->inputs, {}, &progress)) {
            return 2;
        }
        // The summary counts what a coarse graph file of the graph would hold;
        // without a terminal only whether it would hold anything.
        const bool shown = progress.isEnabled();
        const Graph& loaded = *state->inputs.graph;
        // Must be taken before computeCoarsening: the reference stays bound to the same Graph
        // object, which is moved by pointer and then contracted in place. The full count is made
        // only when a terminal shows it; otherwise before stays at its defaults.
        const Graph::WrittenCounts before = shown ? loaded.countWritten() : Graph::WrittenCounts{};
        const bool hadEdges = shown ? before.lines > 0 : loaded.hasWrittenLine();

        stage = RunStage::contracting;
        state->result =
            computeCoarsening(state->inputs, arguments.percent, arguments.threshold, {}, &progress);
        progress.clear();
        const Coarsening& result = state->result;
        // Overflowed or undefined weights are a warning and not a failure; the outputs are still
        // written.
        if (const long long count = result.stats.nonFiniteWeights; count > 0) {
            reportError(nonFiniteWeightsWarning(count));
        }
        const Graph::WrittenCounts after = shown ? result.graph->countWritten() : Graph::WrittenCounts{};
        const bool hasEdges = shown ? after.lines > 0 : result.graph->hasWrittenLine();

        stage = RunStage::writing;
        // Hands over the baseline taken before the inputs were read, so the commit can compare the
        // paths with their state at that time.
        if (!writeOutputs(arguments, state->result, {}, &progress, baseline)) {
            return 2;
        }
        progress.clear();
        // Warns only if the contraction removed the last edge. An input that had none to begin
        // with gives an empty file without this message.
        if (hadEdges && !hasEdges) {
            // The vertices are still in the map file; the next level's map
            // would not know them.
            const int vertices = result.graph->getNumOfVertices();
            reportError("warning: the coarse graph file '" + printable(arguments.coarseGraphPath) +
                        "' is empty: no edge is left, and " +
                        (vertices == 1 ? std::string("its one vertex is")
                                       : "its " + std::to_string(vertices) + " vertices are") +
                        " in the map file only");
        }
        // Reached only after the outputs were written, so the summary does not appear for a failed
        // run.
        progress.finish(ProgressSummary{result.stats.contractions, result.verticesBefore,
                                        result.graph->getNumOfVertices(), before.edges, after.edges,
                                        after.verticesWithoutEdge});
        return 0;
    });
}

// The macro is not defined in the code above, so the build must supply it as a string.
const char* const kVersion = COARSEN_VERSION;

void printHelp() {
    const std::string text =
        std::string(kUsageLine) +
        "\n"
        "\n"
        "Contracts the listed edges of a weighted graph in order, up to a budget, and writes\n"
        "the coarse graph, the cluster map and the processor seconds of the contraction.\n"
        "\n"
        "  graph.inf          graph file: lines FIRST<TAB>SECOND<TAB>WEIGHT, or a METIS graph or a\n"
        "                     Matrix Market matrix, recognised from the file\n"
        "  to_merge_list      the edges to contract, one FIRST<TAB>SECOND per line, in order\n"
        "  percent            merge budget: vertex count x percent / 100\n"
        "  threshold          a combined edge is kept only when its weight is above it\n"
        "  coarse_graph_file  output: the coarse graph, in edge lines\n"
        "  final_map_file     output: each remaining vertex with the input vertices it stands for\n"
        "  time_file          output: processor seconds of the contraction\n"
        "\n"
        "Options, anywhere among them:\n"
        "  --names            read the ids of both inputs as names (any run of non-blank bytes)\n"
        "                     and write them back in the outputs\n"
        "  --write-format F   the coarse graph file in edges (the default) or as a METIS graph\n"
        "                     (metis), with vertex weights, and beside it coarse_graph_file.ids,\n"
        "                     line k the id of METIS vertex k\n"
        "  --metis-scale S    METIS edge weight = max(1, round(S x the mean of the two directions'\n"
        "                     weights)); auto (default): the power of ten that keeps the heaviest\n"
        "                     edge at most 10^6 and all of them within METIS's 32 bits\n"
        "\n"
        "Exit status: 0 done, 1 wrong arguments, 2 a failure (reported on standard error).\n"
        "--help (-h) prints this text, --version (-V) the version; see coarsen(1).\n";
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

// The program name comes from the caller, so the line shows whatever name it passes.
void printVersion(const char* program) {
    const std::string line = std::string(program) + " " + kVersion + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

}  // namespace coarsen

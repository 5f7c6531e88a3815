/*
 * Parses the command line of coarsen-levels and runs it: reads a graph, contracts it level by
 * level and writes the files of the levels and of the final partition. Two callbacks drive the run
 * from inside buildHierarchy: the source gives a level's merge list and the sink receives the
 * contracted level. Both write through one OutputSet, shared by this thread and the OutputQueue's
 * writer, so this thread waits for the writer before it touches the set. All files stay temporary
 * until one commit at the end. A run ends with status 0, or 2 after a failure.
 */
#include "LevelsRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "ClusterMap.h"
#include "Diagnostics.h"
#include "EdgeLine.h"
#include "Hierarchy.h"
#include "MergeList.h"
#include "OutputFiles.h"
#include "OutputQueue.h"
#include "Partition.h"
#include "Run.h"
#include "RunDriver.h"
#include "Threads.h"

namespace coarsen {

// Up to six files a level, the partition's two, all temporary files until the commit.
static_assert(6 * static_cast<std::size_t>(kMaxLevels) + 2 <= kMaxOutputsOfARun);

const char* const kLevelsUsageLine =
    "Usage: coarsen-levels GRAPH OUTDIR [--levels L] [--percent P] [--threshold T] "
    "[--order clusters|matching|heavy|random|FILE...] [--rating heavy|expansion2|inner-outer|graclus] "
    "[--max-cluster W] [--until N] [--min-shrink S] [--seed S] [--format edges|metis|mtx] "
    "[--write-format edges|metis|edges,metis] [--metis-scale S|auto] [--names]";

namespace {

// Text and line feed go out in one write and are flushed at once, so that a reader of a pipe sees
// a level's line while the run goes on.
void printLine(const std::string& text) {
    const std::string line = text + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

// True only when the whole text is one number: from_chars stops at the first character it cannot
// use, so "3x" leaves end before the x and is refused, as are a leading blank or plus sign and a
// number too large for T. On false *value may already have changed (to 3 for "3x"), so callers
// must then give up the result.
template <class T>
bool readWhole(std::string_view text, T* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// An empty problem means that there is nothing to say beyond the usage itself;
// parseLevelsArguments gives one when the number of positional arguments is wrong.
LevelsCommand usage(std::string problem) {
    LevelsCommand command;
    command.kind = LevelsCommand::Kind::usage;
    command.problem = std::move(problem);
    return command;
}

std::string quoted(std::string_view text) {
    std::string result(1, '\'');
    result += printable(text);
    result += '\'';
    return result;
}

}  // namespace

// Help and version count only as the sole argument. Next to others, "-h" is taken as a positional
// argument. A projection has its own parser and is split off before the loop, which knows none of
// its options. Rules that concern two options wait until the loop is done, so that the order of
// options does not matter to them.
LevelsCommand parseLevelsArguments(int argc, const char* const* argv) {
    const std::string_view only = argc == 2 ? argv[1] : "";
    if (only == "--help" || only == "-h") {
        return LevelsCommand{LevelsCommand::Kind::help, {}, {}, {}};
    }
    if (only == "--version" || only == "-V") {
        return LevelsCommand{LevelsCommand::Kind::version, {}, {}, {}};
    }
    if (asksForProjection(argc, argv)) {
        ProjectCommand project = parseProjectArguments(argc, argv);
        if (!project.ok) {
            return usage(std::move(project.problem));
        }
        LevelsCommand command;
        command.kind = LevelsCommand::Kind::project;
        command.project = std::move(project.arguments);
        return command;
    }
    LevelsCommand command;
    command.kind = LevelsCommand::Kind::run;
    LevelsArguments& arguments = command.arguments;
    std::vector<std::string> positional;
    std::vector<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // A single dash does not make an option, so "-" for standard input stays positional. A
        // bare "--" does count as one, and is refused below as unknown.
        if (argument.size() < 2 || argument.substr(0, 2) != "--") {
            positional.emplace_back(argument);
            continue;
        }
        // --option=value is --option value.
        std::optional<std::string_view> attached;
        // Cut at the first equals sign only: "--order=a=b" is the option --order with the value
        // "a=b". As the name is cut before the search for duplicates, "--levels 2 --levels=3" is
        // found to be given twice.
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        for (const std::string& earlier : seen) {
            if (earlier == argument) {
                return usage("option " + quoted(argument) + " given twice");
            }
        }
        // Kept beyond this check: after the loop, seen also tells whether --metis-scale was given
        // at all, which its value could not.
        seen.emplace_back(argument);
        // The one option without a value.
        if (argument == "--names") {
            if (attached) {
                return usage("option '--names' takes no value");
            }
            arguments.names = true;
            continue;
        }
        // Comes before the value is taken, so that a misspelt last option is called unknown rather
        // than short of a value. A new option must be named here and get its own branch below:
        // whatever no branch compares by name ends up in the last two, which treat it as --order.
        if (argument != "--levels" && argument != "--percent" && argument != "--threshold" &&
            argument != "--order" && argument != "--seed" && argument != "--rating" &&
            argument != "--max-cluster" && argument != "--until" && argument != "--min-shrink" &&
            argument != "--format" && argument != "--write-format" && argument != "--metis-scale") {
            return usage("unknown option " + quoted(argument));
        }
        // An attached value may be empty ("--levels="): it passes here and is left to the option's
        // own check.
        if (!attached && i + 1 >= argc) {
            return usage("option " + quoted(argument) + " needs a value");
        }
        // The next argument is the value whatever it looks like: "--levels --seed" tries to read
        // "--seed" as a number of levels. The increment keeps the loop from seeing it again.
        const std::string_view value = attached ? *attached : std::string_view(argv[++i]);
        if (argument == "--levels") {
            if (!readWhole(value, &arguments.levels) || arguments.levels < 1 ||
                arguments.levels > kMaxLevels) {
                return usage("levels " + quoted(value) + " is no integer from 1 to " +
                             std::to_string(kMaxLevels));
            }
            // Remembered apart from the number, since only a count the user gave may clash with
            // the number of merge-list files.
            arguments.levelsGiven = true;
        } else if (argument == "--percent" || argument == "--threshold") {
            // Text that is no number is no usage error for these two: the text and the flag are
            // kept, and runLevels passes them to warnUnreadNumbers once the outputs are checked.
            const WeightField number = parseWeightChecked(value);
            if (argument == "--percent") {
                arguments.percent = number.value;
                arguments.percentText = value;
                arguments.percentIsNumber = number.isNumber;
            } else {
                arguments.threshold = number.value;
                arguments.thresholdText = value;
                arguments.thresholdIsNumber = number.isNumber;
            }
        } else if (argument == "--format") {
            const std::optional<GraphFormat> format = parseGraphFormat(value);
            if (!format) {
                return usage("format " + quoted(value) + " is none of edges, metis, mtx");
            }
            arguments.format = *format;
        } else if (argument == "--write-format") {
            const std::optional<WriteFormats> formats = parseWriteFormats(value);
            if (!formats) {
                return usage("write-format " + quoted(value) + " is none of edges, metis, edges,metis");
            }
            arguments.writeFormats = *formats;
        } else if (argument == "--metis-scale") {
            const std::optional<double> scale = parseMetisScale(value);
            if (!scale) {
                return usage("metis-scale " + quoted(value) + " is neither auto nor a number above 0");
            }
            arguments.metisScale = *scale;
        } else if (argument == "--rating") {
            const std::optional<Rating> rating = parseRating(value);
            if (!rating) {
                return usage("rating " + quoted(value) +
                             " is none of heavy, expansion2, inner-outer, graclus");
            }
            arguments.rating = *rating;
        } else if (argument == "--max-cluster") {
            // Written as a negated comparison because from_chars also reads "nan", for which each
            // comparison is false: "maxCluster < 1.0" would let it through. Infinity passes.
            if (!readWhole(value, &arguments.maxCluster) || !(arguments.maxCluster >= 1.0)) {
                return usage("max-cluster " + quoted(value) + " is no number of at least 1");
            }
        } else if (argument == "--until") {
            if (!readWhole(value, &arguments.until) || arguments.until < 1) {
                return usage("until " + quoted(value) + " is no positive integer");
            }
        } else if (argument == "--min-shrink") {
            // The negated comparison refuses "nan" here too, and the upper bound refuses infinity.
            // Both ends, 0 and 100, are allowed.
            if (!readWhole(value, &arguments.minShrink) || !(arguments.minShrink >= 0.0) ||
                arguments.minShrink > 100.0) {
                return usage("min-shrink " + quoted(value) + " is no percent from 0 to 100");
            }
        } else if (argument == "--seed") {
            if (!readWhole(value, &arguments.seed)) {
                return usage("seed " + quoted(value) + " is no integer from 0 to 18446744073709551615");
            }
        } else if (const std::optional<MergeOrder> order = parseMergeOrder(value)) {
            // The name of an order wins over a file with the same name, and takes one argument
            // only: in "--order heavy g out" the other two stay positional.
            arguments.order = *order;
        } else {
            // Merge-list files, up to the next option.
            arguments.mergeListPaths.emplace_back(value);
            // Takes every argument up to the next one that starts with two dashes, also after
            // "--order=FILE". GRAPH and OUTDIR must therefore stand before --order or behind a
            // later option: "--order l1 l2 g out" yields four merge lists and no positional
            // argument, which ends in the usage.
            while (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") {
                arguments.mergeListPaths.emplace_back(argv[++i]);
            }
        }
    }
    if (positional.size() != 2) {
        return usage("");
    }
    // Asked only now, because --write-format may come after --metis-scale on the command line.
    if (!arguments.writeFormats.metis && std::find(seen.begin(), seen.end(), "--metis-scale") != seen.end()) {
        return usage("option '--metis-scale' needs --write-format metis");
    }
    // A format that is still automatic passes: what the file holds is known only once it is read.
    if (arguments.names && arguments.format != GraphFormat::automatic &&
        arguments.format != GraphFormat::edges) {
        return usage(std::string("--names reads edge lists only: a ") +
                     (arguments.format == GraphFormat::metis ? "METIS graph" : "Matrix Market file") +
                     " has no names");
    }
    arguments.graphPath = positional[0];
    arguments.outputDirectory = positional[1];
    if (!arguments.mergeListPaths.empty()) {
        if (arguments.mergeListPaths.size() > static_cast<std::size_t>(kMaxLevels)) {
            return usage("more than " + std::to_string(kMaxLevels) + " merge lists given");
        }
        const auto files = static_cast<int>(arguments.mergeListPaths.size());
        // Three files without --levels make a run of three levels; with --levels 2 they are an
        // error. Setting levels to the number of files also keeps the index in range when
        // runLevelsSteps looks up a level's path.
        if (arguments.levelsGiven && arguments.levels != files) {
            return usage("levels " + std::to_string(arguments.levels) + " differ from the " +
                         std::to_string(files) + " merge lists given");
        }
        arguments.levels = files;
    }
    return command;
}

void printLevelsUsage() {
    printLine(kLevelsUsageLine);
    printLine(kProjectUsageLine);
}

void printLevelsHelp() {
    // Defaults and ranges are plain text here: a change to one of them in the parser or in the
    // arguments has to be made in this text as well.
    const std::string text =
        std::string(kLevelsUsageLine) + "\n" + kProjectUsageLine +
        "\n"
        "\n"
        "Builds a hierarchy of coarse graphs from GRAPH: each level contracts the previous level's\n"
        "coarse graph with a merge list made for it, as coarsen would, and writes into OUTDIR\n"
        "level-K.merge (the list), level-K.tsv (the coarse graph), level-K.map (the map) and\n"
        "level-K.weights (the input vertices each vertex stands for) for each level K, and\n"
        "partition.tsv: every input vertex with the vertex that stands for its cluster at the\n"
        "last level. For a METIS GRAPH it also writes partition.part: the block, 0 to k-1, of\n"
        "each input vertex, one line per vertex, as gpmetis writes it.\n"
        "\n"
        "  --levels L       levels to build (default 3); stops early when a level contracts nothing\n"
        "  --percent P      merge budget of each level, as coarsen's percent (default 50)\n"
        "  --threshold T    as coarsen's threshold (default 0)\n"
        "  --order O        merge lists: clusters (default, size-bounded label propagation),\n"
        "                   matching (a heavy-edge matching), heavy (every edge, heaviest first),\n"
        "                   random, or one merge-list FILE per level\n"
        "  --rating R       how clusters and matching rate an edge: inner-outer (default), heavy,\n"
        "                   expansion2 or graclus\n"
        "  --max-cluster W  the heaviest cluster, in input vertices (default 1.5 x the input's\n"
        "                   vertices / max(N of --until, input vertices / 2^L), at least 2)\n"
        "  --until N        stop once a level has at most N vertices\n"
        "  --min-shrink S   stop after a level that removes less than S percent of its vertices\n"
        "                   (default 5)\n"
        "  --seed S         seed of the generated orders (default 0)\n"
        "  --format F       GRAPH's format: edges (edge lines), metis (METIS .graph) or mtx\n"
        "                   (Matrix Market); recognised from the file when not given\n"
        "  --names          read the ids of GRAPH and of the merge lists as names (any run of\n"
        "                   non-blank bytes), and write them back in every file\n"
        "  --write-format F each level's graph as edges (level-K.tsv, the default), metis\n"
        "                   (level-K.graph, a METIS file with vertex weights, and level-K.ids,\n"
        "                   line k the id of its vertex k) or edges,metis (both)\n"
        "  --metis-scale S  METIS edge weight = max(1, round(S x the mean of the two directions'\n"
        "                   weights)); auto (default): a power of ten per level that keeps the\n"
        "                   heaviest edge at most 10^6 and all of them within METIS's 32 bits\n"
        "\n"
        "--project OUTDIR LABELS gives every input vertex of the run in OUTDIR the label that\n"
        "LABELS gives its top-level vertex: LABELS holds lines ID LABEL, or one label a line (a\n"
        "gpmetis .part of the top level). It writes ID<TAB>LABEL lines in partition.tsv's order,\n"
        "or for a METIS input one label a line, to standard output or the file of -o FILE. With\n"
        "--names, the ids of OUTDIR's files and of LABELS are names, as a run with --names wrote.\n"
        "\n"
        "Exit status: 0 done, 1 wrong arguments, 2 a failure (reported on standard error).\n"
        "--help (-h) prints this text, --version (-V) the version; see coarsen-levels(1).\n";
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

namespace {

struct LevelFile {
    // Appended to "level-K" for the file's name; role is what diagnostics call the file.
    const char* suffix;
    const char* role;
};
// The files of one level, in the order they are written.
constexpr LevelFile kLevelFiles[] = {{".merge", "merge list"},       {".tsv", "coarse graph file"},
                                     {".map", "map file"},           {".weights", "vertex weights file"},
                                     {".graph", "METIS graph file"}, {".ids", "METIS ids file"}};
// Places in kLevelFiles, to be kept in step with it. runLevelsSteps also uses the bare places 0
// (merge list), 2 (map) and 3 (vertex weights), so a new kind of file belongs at the end of the
// table.
constexpr std::size_t kCoarseGraphFile = 1;
constexpr std::size_t kMetisGraphFile = 4;
constexpr std::size_t kMetisIdsFile = 5;

// Whether the run writes that file of each level.
bool writesLevelFile(const LevelsArguments& arguments, std::size_t file) {
    if (file == kCoarseGraphFile) {
        return arguments.writeFormats.edges;
    }
    // Merge list, map and vertex weights are written whatever the format. That makes four files a
    // level for edges, five for metis and six for both, the number the assertion at the top counts
    // with.
    return (file != kMetisGraphFile && file != kMetisIdsFile) || arguments.writeFormats.metis;
}

// For level 2 and the coarse graph this gives "level-2.tsv", and levelFileRole gives "level 2
// coarse graph file".
std::string levelFileName(int number, const LevelFile& file) {
    return "level-" + std::to_string(number) + file.suffix;
}

std::string levelFileRole(int number, const LevelFile& file) {
    return "level " + std::to_string(number) + " " + file.role;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // A folder given as "out/" gets no second slash. The folder is never empty here: stat and
    // mkdir both fail on an empty path, so prepareOutputDirectory has ended the run by then.
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The output folder exists, or is made; created tells whether this run made
// it, so that a failed run can take it away again.
bool prepareOutputDirectory(const std::string& path, bool* created) {
    *created = false;
    // stat follows symbolic links, so a link to a folder is accepted as the folder.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            reportFileError("cannot write into", "output folder", path, ENOTDIR);
            return false;
        }
        // One line for the folder, not one for each file in it.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            // Making a file in a folder takes both write and search permission. They are asked for
            // the effective user, the one that file creation goes by.
            reportFileError("cannot write into", "output folder", path, errno);
            return false;
        }
        return true;
    }
    // errno is still that of the failed stat, so no other call may come between. Only a missing
    // path is created, and only its last part: for "a/b" without "a", mkdir fails. It also fails
    // when another process makes the folder in the meantime; created then stays false, and that
    // folder is left alone.
    if (errno != ENOENT || ::mkdir(path.c_str(), 0777) != 0) {
        reportFileError("cannot create", "output folder", path, errno);
        return false;
    }
    *created = true;
    return true;
}

OutputTarget levelTarget(const LevelsArguments& arguments, int number, const LevelFile& file) {
    return {levelFileRole(number, file), joinPath(arguments.outputDirectory, levelFileName(number, file))};
}

OutputTarget partitionTarget(const LevelsArguments& arguments) {
    return {"partition file", joinPath(arguments.outputDirectory, "partition.tsv")};
}

// gpmetis's form of the partition, for a METIS input.
OutputTarget metisPartitionTarget(const LevelsArguments& arguments) {
    return {"partition part file", joinPath(arguments.outputDirectory, "partition.part")};
}

// Every file the run may write, checked as coarsen checks its outputs; the
// set keeps what each path leads to, for the commit to compare.
bool checkLevelsOutputs(const LevelsArguments& arguments, OutputSet& outputs) {
    std::vector<OutputTarget> targets;
    // Goes through all the levels asked for, although the run may stop after fewer: how many there
    // will be is not known before the contraction.
    for (int number = 1; number <= arguments.levels; ++number) {
        for (std::size_t file = 0; file < std::size(kLevelFiles); ++file) {
            if (writesLevelFile(arguments, file)) {
                targets.push_back(levelTarget(arguments, number, kLevelFiles[file]));
            }
        }
    }
    targets.push_back(partitionTarget(arguments));
    // With an automatic format the input may turn out to be METIS, so the path is checked in any
    // case; whether the file is written is decided by the format found on reading.
    if (arguments.format == GraphFormat::automatic || arguments.format == GraphFormat::metis) {
        targets.push_back(metisPartitionTarget(arguments));
    }
    return outputs.check(targets);
}

std::string formatPercent(double value) {
    char text[32];
    // The shortest form with up to six significant digits: 5 gives "5" and 0.5 gives "0.5". No
    // double needs more than the 32 bytes in this form.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One line ID<TAB>WEIGHT for each vertex of the graph.
void writeVertexWeights(std::ostream& out, const Graph& graph, const std::vector<std::int64_t>& weights) {
    LineWriter line(out);
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        const auto u = static_cast<Graph::Index>(i);
        // An index need not hold a vertex, and those without one get no line. weights is read by
        // index, not by id, so it must reach as far as the graph's indices.
        if (graph.isVertex(u)) {
            line.vertex(graph.names(), graph.idOf(u)).tab().id(weights[i]).endLine();
        }
    }
}

using AddOutput = std::function<bool(OutputTarget target, std::function<void(std::ostream&)> write)>;

// The level's METIS file and its side file; false, having reported why, when
// METIS could not read the file or a write failed.
bool addMetisFiles(const LevelsArguments& arguments, int number, const Graph& graph,
                   std::span<const std::int64_t> weights, const AddOutput& addOutput) {
    // Made once for both files, so that the ids file numbers the vertices as the graph file does.
    // The two writers below refer to this local object, which works because addOutput runs them
    // before it returns; they must not go to the queue as they are.
    const MetisFile metis(graph, weights, arguments.metisScale);
    OutputTarget target = levelTarget(arguments, number, kLevelFiles[kMetisGraphFile]);
    // A fault is found before either file is begun, so neither of the two is added.
    if (!metis.fault().empty()) {
        reportError("cannot write " + target.role + " '" + printable(target.path) + "': " + metis.fault());
        return false;
    }
    return addOutput(std::move(target), [&metis](std::ostream& out) { metis.writeGraph(out); }) &&
           addOutput(levelTarget(arguments, number, kLevelFiles[kMetisIdsFile]),
                     [&metis](std::ostream& out) { metis.writeIds(out); });
}

void printCountLine(int number, std::size_t entries) {
    // Counts the whole list, including entries that name no vertex, so the number can be larger
    // than the number of lines in the level's merge file.
    printLine("Level " + std::to_string(number) + ": total edges to merge = " + std::to_string(entries));
}

// A merge list's lines as writeMergeList writes them, taken before the
// level's graph contracts, so that the file can be written while it does.
struct MergeLine {
    // Ids rather than indices: together with the weight they are all the writer needs, so it never
    // looks at the graph while that is being contracted.
    int first;
    int second;
    double weight;
    bool written;  // false for an entry that names no vertex, left out
};

std::vector<MergeLine> mergeLinesOf(const Graph& graph, const std::vector<MergeEntry>& mergeList) {
    // One slot for each entry, made beforehand: the threads below then fill separate slots without
    // a lock, and the lines keep the list's order. An entry to be left out keeps its slot with
    // written false instead of shifting the others.
    std::vector<MergeLine> lines(mergeList.size());
    parallelFor(mergeList.size(), std::size_t{1} << 14, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const MergeEntry& entry = mergeList[i];
            if (entry.first == Graph::kNoIndex || entry.second == Graph::kNoIndex) {
                lines[i] = {0, 0, 0.0, false};
            } else {
                lines[i] = {graph.idOf(entry.first), graph.idOf(entry.second),
                            graph.weightAt(entry.first, entry.second), true};
            }
        }
    });
    return lines;
}

void writeMergeLines(std::ostream& out, const std::vector<MergeLine>& lines, const VertexNames* names) {
    LineWriter line(out);
    for (const MergeLine& entry : lines) {
        if (entry.written) {
            line.vertex(names, entry.first)
                .tab()
                .vertex(names, entry.second)
                .tab()
                .weight(entry.weight)
                .endLine();
        }
    }
}

// What a level's coarse graph, map and vertex weights files are written
// from, handed over by the level once it is complete.
struct LevelData {
    // Told once the store is gone, on whichever thread.
    class Release {
    public:
        // Can be called more than once, as happens when the writer releases the store and the
        // LevelData is destroyed later. The flag changes under the lock, so a waiter that has just
        // found it false cannot miss the notice.
        void tell() {
            {
                const std::lock_guard lock(m_mutex);
                m_gone = true;
            }
            m_changed.notify_all();
        }
        void wait() {
            std::unique_lock lock(m_mutex);
            // The condition covers a tell that came before the wait, which then returns at once,
            // and wake-ups without a notice.
            m_changed.wait(lock, [this] { return m_gone; });
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_gone = false;
    };

    LevelData() = default;
    // Tells the waiter even when the write never ran, say because an earlier file of its task
    // failed; otherwise the sink would wait forever.
    ~LevelData() { releaseStore(); }
    LevelData(const LevelData&) = delete;
    LevelData& operator=(const LevelData&) = delete;
    void releaseStore() {
        // The store goes first and the word after it: whoever wakes up may count on the memory
        // being free.
        graph.reset();
        release->tell();
    }

    std::unique_ptr<Graph> graph;
    ClusterMap clusters;
    std::vector<std::int64_t> weights;
    // Shared, because the sink waits on it while the writer may already be destroying the
    // LevelData around it.
    std::shared_ptr<Release> release = std::make_shared<Release>();
};

// Does the run itself, from reading the graph to the commit, and returns 0 or 2. outputs must
// already have been checked. The source and sink below are called from buildHierarchy and share
// levelWritten; the source queues the merge list, and the sink waits for it before it writes the
// level's other files. stage is kept up to date for the caller, and stays at writing when a write
// throws.
int runLevelsSteps(const LevelsArguments& arguments, LevelsState* state, Progress& progress, RunStage& stage,
                   OutputSet& outputs) {
    EdgeFileReport report;
    auto input = std::make_unique<Graph>(arguments.graphPath, &report, &progress, arguments.format,
                                         arguments.names ? IdReading::names : IdReading::numbers);
    progress.clear();
    if (!checkInputFile("graph file", arguments.graphPath, report, true)) {
        return 2;
    }
    // The partition names the input vertices after the input graph is gone.
    const std::shared_ptr<const VertexNames> names = input->sharedNames();
    // Counted now, since buildHierarchy takes the graph by move; the order settings and the final
    // summary need the numbers afterwards.
    const long long verticesBefore = input->getNumOfVertices();
    // Undirected edges, as coarsen's summary counts them.
    const long long edgesBefore = input->countWritten().edges;
    // A METIS file's vertex weights are level 0's.
    std::vector<std::int64_t> inputWeights = inputVertexWeights(*input, report);
    const std::optional<double> totalWeight = totalVertexWeight(*input, inputWeights);

    // Each file goes to its temporary as soon as it is made; all are
    // committed at the end, or none. The merge list and the coarse graph file
    // are written and synced on the writer's thread while the level
    // contracts and the next level is made; the other files are written on
    // this thread, with the writer idle. A level's count line waits for
    // every file of the level before it, so that no line follows a level
    // whose file failed.
    OutputQueue writer(outputs);
    // Writes one file on this thread before returning, so write may refer to the caller's locals.
    // The writer must be idle, as both use the same set: call waitForWriter first whenever
    // something was queued.
    const AddOutput addOutput = [&](OutputTarget target, std::function<void(std::ostream&)> write) {
        stage = RunStage::writing;
        const OutputJob job{std::move(target), std::move(write)};
        const bool added = outputs.add(std::span(&job, 1), true);
        stage = RunStage::contracting;
        return added;
    };
    // True when what was queued has been written. From its return until the next queueOutputs the
    // set belongs to this thread.
    const auto waitForWriter = [&] {
        stage = RunStage::writing;
        const bool written = writer.wait();
        stage = RunStage::contracting;
        return written;
    };
    // Each job's data is owned by the task, and released once it ran; the set
    // never runs a job again (a FIFO's content is held).
    const auto queueOutputs = [&](std::vector<OutputJob> jobs, std::shared_ptr<const void> data) {
        // The jobs hold references into data, so the task owns both and they live equally long.
        // The pointer to const void lets one function take merge lines as well as a LevelData. The
        // first file that fails ends the task, and its remaining jobs are not run.
        writer.push([jobs = std::move(jobs), data = std::move(data)](OutputSet& set) {
            for (const OutputJob& job : jobs) {
                if (!set.add(std::span(&job, 1), true)) {
                    return false;
                }
            }
            return true;
        });
    };
    stage = RunStage::contracting;
    const OrderSettings settings =
        hierarchyOrderSettings(arguments.order, arguments.rating, arguments.seed, arguments.maxCluster,
                               verticesBefore, arguments.levels, arguments.until, totalWeight);
    const MergeListSource generated = generatedMergeLists(settings);
    // Counts the lists queued, to be compared with hierarchy.levels at the end. If the list of
    // level 3 contracts nothing, 3 lists stand against 2 levels, and the file added last,
    // level-3.merge, is removed. That has to happen before the partition is added, which would
    // otherwise be the last file.
    int mergeListsWritten = 0;
    // False once a file written by this thread failed.
    bool levelWritten = true;
    const MergeListSource source =
        [&](int number, const Graph& graph,
            std::span<const std::int64_t> weights) -> std::optional<std::vector<MergeEntry>> {
        // The sink returns nothing, so a file that failed there is passed on here, by giving no
        // list for the next level. After the last level no list is asked for; the check behind
        // buildHierarchy covers that case.
        if (!levelWritten) {
            return std::nullopt;
        }
        progress.setLevel(number, graph.getNumOfVertices());
        std::optional<std::vector<MergeEntry>> list;
        if (arguments.mergeListPaths.empty()) {
            progress.beginStep("making the merge list");
            list = generated(number, graph, weights);
            // The list is made while the writer may still be busy with the level before; only the
            // count line and the set have to wait for it.
            if (!waitForWriter()) {
                return std::nullopt;
            }
        } else {
            // Levels count from 1 and paths from 0: level 1 reads the first file.
            const std::string& path = arguments.mergeListPaths[static_cast<std::size_t>(number - 1)];
            EdgeFileReport listReport;
            list = readMergeEntries(path, graph, &listReport, &progress);
            progress.clear();
            // The writer is asked first: when a file of the level before failed, the state of this
            // merge list is not looked at.
            if (!waitForWriter() || !checkInputFile("merge list", path, listReport, false)) {
                return std::nullopt;
            }
        }
        // The previous level's status line goes before the count line.
        progress.clear();
        printCountLine(number, list->size());
        // With the weights the level's graph has before it contracts.
        auto lines = std::make_shared<const std::vector<MergeLine>>(mergeLinesOf(graph, *list));
        // Refers to the vector itself, not to the pointer lines, which is moved into the task
        // below; the vector stays where it is.
        const std::vector<MergeLine>& written = *lines;
        queueOutputs({OutputJob{levelTarget(arguments, number, kLevelFiles[0]),
                                [&written, &names](std::ostream& out) {
                                    writeMergeLines(out, written, names.get());
                                }}},
                     std::move(lines));
        ++mergeListsWritten;
        return list;
    };
    // These start with the input's own numbers, so that a run that builds no level reports the
    // same before and after.
    long long verticesAfter = verticesBefore;
    long long edgesAfter = edgesBefore;
    long long verticesWithoutEdge = 0;
    // A level's map and vertex weights files are small: written here, with
    // the writer idle. Its coarse graph file goes to the writer with the
    // store, which goes as soon as the text is made, before the sync.
    const LevelSink sink = [&](Level& level) {
        // Takes the level's parts over, so that they can outlive this call: the coarse graph file
        // is written on the other thread. Everything written here reads from data, not from level.
        auto data = std::make_shared<LevelData>();
        data->graph = std::move(level.result.graph);
        data->clusters = std::move(level.result.clusters);
        data->weights = std::move(level.vertexWeights);
        level.mergeList = {};
        Graph& graph = *data->graph;
        verticesAfter = graph.getNumOfVertices();
        const Graph::WrittenCounts written = graph.countWritten();
        edgesAfter = written.edges;
        verticesWithoutEdge = written.verticesWithoutEdge;
        // Waits for this level's merge list, queued by the source. Once levelWritten is false, the
        // steps that follow are skipped one after the other.
        levelWritten = levelWritten && waitForWriter();
        levelWritten =
            levelWritten && addOutput(levelTarget(arguments, level.number, kLevelFiles[2]),
                                      [&](std::ostream& out) { writeMapFile(out, graph, data->clusters); });
        levelWritten = levelWritten &&
                       addOutput(levelTarget(arguments, level.number, kLevelFiles[3]),
                                 [&](std::ostream& out) { writeVertexWeights(out, graph, data->weights); });
        // Has to come before the edges part, which clears the weights and hands the graph to the
        // writer.
        if (arguments.writeFormats.metis) {
            levelWritten =
                levelWritten && addMetisFiles(arguments, level.number, graph, data->weights, addOutput);
        }
        if (levelWritten && arguments.writeFormats.edges) {
            // Copied out before data is moved into the queue: afterwards this thread has no other
            // way to reach it.
            const std::shared_ptr<LevelData::Release> release = data->release;
            data->clusters = {};
            data->weights = {};
            // Bound before the move as well; it stays valid because the task keeps the LevelData
            // alive.
            LevelData& files = *data;
            // data is moved, not copied, into the task. The task is then the only owner, so if it
            // is dropped without running, the LevelData is destroyed and its destructor ends the
            // wait below; a copy held here would prevent that.
            queueOutputs({OutputJob{levelTarget(arguments, level.number, kLevelFiles[kCoarseGraphFile]),
                                    [&files](std::ostream& out) {
                                        files.graph->writeToFile(out);
                                        // Not needed for the sync that follows.
                                        files.releaseStore();
                                    }}},
                         std::move(data));
            // The next level's store is made once this one is gone, so that
            // two never stand together; the file's sync goes on meanwhile.
            release->wait();
        }
        // Without an edges file the store is still held here and goes now, before the next level's
        // graph is made. With one, the pointer is already empty and this does nothing.
        data.reset();
        if (level.number < arguments.levels) {
            progress.beginStep("making the next level's graph");
        }
    };
    // Calls source and sink from within, so all the files of the levels are made or queued during
    // this call. The weights are moved in; totalWeight was computed from them before.
    Hierarchy hierarchy = buildHierarchy(
        std::move(*input), arguments.levels, arguments.percent, arguments.threshold, source, sink, &progress,
        {}, {}, HierarchyLimits{arguments.until, arguments.minShrink}, std::move(inputWeights));
    input.reset();
    // The last level's coarse graph file may still be on its way, and no later source call waits
    // for it.
    const bool written = waitForWriter();
    progress.clear();
    progress.setLevel(0, 0);
    // Three places where a level can fail: the build or its source, the writer's thread, and a
    // file written by this thread in the sink.
    if (hierarchy.failed || !written || !levelWritten) {
        return 2;
    }
    // The writer is idle from here on: the set is this thread's again.
    if (mergeListsWritten > hierarchy.levels) {
        // The list of the level that contracted nothing: no file of it is kept.
        outputs.removeLast();
    }
    const std::string after =
        "stopped after " + std::to_string(hierarchy.levels) + (hierarchy.levels == 1 ? " level" : " levels");
    // At most one of these lines is printed, and none when all the levels asked for were built.
    // The level that contracts nothing is not counted: after 2 levels the line reads "Level 3
    // contracts nothing: stopped after 2 levels".
    if (hierarchy.stoppedEarly) {
        printLine("Level " + std::to_string(hierarchy.levels + 1) + " contracts nothing: " + after);
    } else if (hierarchy.limit == Hierarchy::Limit::until) {
        // With no level built, the input was small enough from the start: "The graph has 90
        // vertices, at most 100: stopped after 0 levels".
        printLine(
            (hierarchy.levels == 0 ? std::string("The graph") : "Level " + std::to_string(hierarchy.levels)) +
            " has " + std::to_string(hierarchy.verticesAfter) + " vertices, at most " +
            std::to_string(arguments.until) + ": " + after);
    } else if (hierarchy.limit == Hierarchy::Limit::minShrink) {
        // Here the level is counted and its files are kept: "Level 2 shrinks 1000 -> 970 vertices,
        // by less than 5%: stopped after 2 levels", as 30 of 1000 are 3 percent.
        printLine("Level " + std::to_string(hierarchy.levels) + " shrinks " +
                  std::to_string(hierarchy.verticesBefore) + " -> " +
                  std::to_string(hierarchy.verticesAfter) + " vertices, by less than " +
                  formatPercent(arguments.minShrink) + "%: " + after);
    }
    // Only a warning: the run goes on and can still end with 0.
    if (const long long count = hierarchy.stats.nonFiniteWeights; count > 0) {
        reportError(nonFiniteWeightsWarning(count));
    }
    // Moved into the caller's state, where it outlives this function; the writers below read it
    // from there.
    state->partition = std::move(hierarchy.partition);
    const Partition& partition = state->partition;
    if (!addOutput(partitionTarget(arguments), [&partition, &names](std::ostream& out) {
            writePartitionFile(out, partition, names.get());
        })) {
        return 2;
    }
    // Asks the format found on reading, not the one in the arguments, which may be automatic. The
    // path was checked at the start in both cases.
    if (report.format == GraphFormat::metis &&
        !addOutput(metisPartitionTarget(arguments), [&partition, &report](std::ostream& out) {
            writeMetisPartition(out, partition, report.formattedVertices);
        })) {
        return 2;
    }
    // addOutput leaves the stage at contracting, so it is set again for the commit. Until the
    // commit succeeds, the run counts as failed and the summary is not printed.
    stage = RunStage::writing;
    if (!outputs.commit()) {
        return 2;
    }
    progress.finish(ProgressSummary{hierarchy.stats.contractions, verticesBefore, verticesAfter, edgesBefore,
                                    edgesAfter, verticesWithoutEdge});
    return 0;
}

}  // namespace

// Puts the steps in an order that leaves little behind: use of standard input is checked before
// the folder is made, the folder before the output paths are checked, and those before the graph
// is read. A long read is thus not wasted on a path that cannot be written.
int runLevels(const LevelsArguments& arguments, LevelsState* state) {
    if (!checkStandardInputUse(arguments.graphPath, arguments.mergeListPaths)) {
        return 2;
    }
    bool createdDirectory = false;
    if (!prepareOutputDirectory(arguments.outputDirectory, &createdDirectory)) {
        return 2;
    }
    Progress progress;
    const int status = runStages(arguments.graphPath, progress, [&](RunStage& stage) {
        // From here on a signal, or a failure, removes the folder this run
        // made, with whatever it wrote into it.
        OutputOptions options;
        // A folder that was there before is never named to the set, so a failed run does not take
        // it away.
        if (createdDirectory) {
            options.createdFolder = arguments.outputDirectory;
        }
        OutputSet outputs(options);
        // Every output path, before any input is read.
        if (!checkLevelsOutputs(arguments, outputs)) {
            return 2;
        }
        warnUnreadNumbers(arguments.percentText, arguments.percentIsNumber, arguments.thresholdText,
                          arguments.thresholdIsNumber);
        return runLevelsSteps(arguments, state, progress, stage, outputs);
    });
    // rmdir removes an empty folder only, so one in which something else has been put meanwhile
    // stays. Its result is ignored: the folder may be gone already, and the status is a failure
    // either way.
    if (status != 0 && createdDirectory) {
        // Nothing was committed into it: the folder goes as it came (the set
        // removed it already, unless it could not even be made).
        ::rmdir(arguments.outputDirectory.c_str());
    }
    return status;
}

}  // namespace coarsen

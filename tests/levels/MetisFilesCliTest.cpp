// METIS files end to end: a METIS input's vertex weights through the levels,
// and the METIS graph files both tools write, read back by the project's own
// reader and, where it is installed, by gpmetis.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChunkedReader.h"
#include "Graph.h"
#include "NumberText.h"
#include "TestSupport.h"

namespace {

// Both test groups that start the levels tool go through here. The shellCommands text is handed on
// to runBinary, which is how the thread count test sets COARSEN_THREADS for a single run.
CommandResult runLevels(const std::vector<std::string>& args, const std::string& shellCommands = "") {
    return runBinary(COARSEN_LEVELS_BINARY, args, {}, shellCommands);
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

// A final newline adds no empty last line, so "a\nb\n" gives two lines and the result's size can
// be compared with a vertex count. An empty line in the middle is kept as an empty string.
std::vector<std::string> linesOfText(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// ID<TAB>WEIGHT lines.
std::map<int, long long> weightsFile(const std::string& path) {
    std::map<int, long long> weights;
    std::istringstream in(readFile(path));
    // Reading stops at the first token that is not an integer, and a repeated id keeps its last
    // weight. Callers therefore compare the number of entries or the whole map rather than trust
    // that everything was read.
    for (long long id = 0, weight = 0; in >> id >> weight;) {
        weights[static_cast<int>(id)] = weight;
    }
    return weights;
}

// A METIS file of n vertices with random edges of integer weights and vertex
// weights (fmt 011), a few vertices without an edge; the weights by id.
std::string randomMetisText(std::mt19937& random, int n, int edges, std::map<int, long long>* vertexWeights) {
    // Indexed by the 1-based METIS id, so slot 0 stays empty. The inner map is ordered, which
    // lists each vertex's neighbours by increasing id and makes the text depend on the random
    // sequence alone.
    std::vector<std::map<int, int>> neighbors(static_cast<std::size_t>(n) + 1);
    int made = 0;
    // Counts accepted edges, not draws: self-loops and repeated pairs are drawn again. The loop
    // ends only if the n - 5 usable vertices can hold that many distinct pairs, so n must be at
    // least 7 and edges at most (n - 5)(n - 6) / 2.
    while (made < edges) {
        // The range is 1 to n - 5, which leaves the last five ids without an edge. With n = 400,
        // ids 396 to 400 become lines that hold a vertex weight only.
        const int u = 1 + static_cast<int>(random() % static_cast<unsigned>(n - 5));
        const int v = 1 + static_cast<int>(random() % static_cast<unsigned>(n - 5));
        if (u != v && neighbors[static_cast<std::size_t>(u)].count(v) == 0) {
            const int w = 1 + static_cast<int>(random() % 20);
            // Stored from both ends with the same weight, as the format requires, while the header
            // counts the pair once.
            neighbors[static_cast<std::size_t>(u)][v] = w;
            neighbors[static_cast<std::size_t>(v)][u] = w;
            ++made;
        }
    }
    std::string text = "% random\n" + std::to_string(n) + " " + std::to_string(edges) + " 011\n";
    for (int u = 1; u <= n; ++u) {
        const long long weight = 1 + static_cast<long long>(random() % 7);
        (*vertexWeights)[u] = weight;
        text += std::to_string(weight);
        for (const auto& [v, w] : neighbors[static_cast<std::size_t>(u)]) {
            text.append(1, ' ').append(std::to_string(v)).append(1, ' ').append(std::to_string(w));
        }
        text += "\n";
    }
    return text;
}

// A METIS file as written: the scale of its comment, its header, and each
// vertex's weight and (neighbour, weight) entries.
struct WrittenMetis {
    // Stays 0 when no comment line names a scale, which expectMetisOfLevel then rejects.
    double scale = 0.0;
    long long vertices = 0;
    long long edges = 0;
    std::string fmt;
    // Entry k here and entry k of lists both belong to METIS vertex k + 1, since the parser
    // appends to the two together.
    std::vector<long long> vertexWeights;
    std::vector<std::vector<std::pair<long long, long long>>> lists;
};

WrittenMetis parseWrittenMetis(const std::string& text) {
    WrittenMetis file;
    const std::vector<std::string> lines = linesOfText(text);
    std::size_t k = 0;
    for (; k < lines.size() && !lines[k].empty() && lines[k][0] == '%'; ++k) {
        // The offset of 4 skips "S = " itself, so a comment ending in "S = 100" gives a scale of
        // 100. The "S x" earlier in that same comment does not match the searched text.
        if (const std::size_t at = lines[k].find("S = "); at != std::string::npos) {
            file.scale = parseWeight(lines[k].substr(at + 4));
        }
    }
    // Text that is empty or holds only comments has no header. The counts stay 0 and fmt stays
    // empty, so the fmt check fails instead of a line being read past the end.
    if (k == lines.size()) {
        return file;
    }
    std::istringstream header(lines[k++]);
    header >> file.vertices >> file.edges >> file.fmt;
    // Each line after the header counts as one vertex, even when it has no neighbours, so the size
    // of lists can be checked against the header. The line "1 1 1 3 500" means weight 1, then
    // neighbour 1 at weight 1 and neighbour 3 at weight 500.
    for (; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        long long weight = 0;
        in >> weight;
        file.vertexWeights.push_back(weight);
        auto& list = file.lists.emplace_back();
        for (long long v = 0, w = 0; in >> v >> w;) {
            list.emplace_back(v, w);
        }
    }
    return file;
}

// Checks a written METIS file and its side file against the level's edge
// lines and weights: the header's counts, the ids in increasing order, every
// pair of the edge lines (self-loops aside) as one edge listed from both
// ends, weighing max(1, round(S x the mean of the two lines)), and each
// vertex's weight. The project's METIS reader reads it back whole.
void expectMetisOfLevel(const std::string& metisPath, const std::string& idsPath,
                        const std::string& edgesText, const std::map<int, long long>& weights) {
    const WrittenMetis file = parseWrittenMetis(readFile(metisPath));
    EXPECT_EQ(file.fmt, "011");
    ASSERT_GT(file.scale, 0.0);
    // ids[k] is the graph's own id of METIS vertex k + 1. It translates the file's numbering back
    // to the ids used in the edge lines and the weights. The ids must be integers here, as
    // std::stoi throws on a name.
    std::vector<int> ids;
    for (const std::string& line : linesOfText(readFile(idsPath))) {
        ids.push_back(std::stoi(line));
    }
    // These two size checks must come before the loop below, which indexes the parsed weights and
    // lists by positions in ids. A failed ASSERT returns from this helper only; the calling test
    // goes on.
    ASSERT_EQ(static_cast<long long>(ids.size()), file.vertices);
    ASSERT_EQ(static_cast<long long>(file.lists.size()), file.vertices);
    // Sorted with no equal neighbours means strictly increasing. A repeated id would otherwise
    // merge two vertices into one key of the maps below.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) &&
                std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    std::map<int, long long> written;
    std::map<std::pair<int, int>, long long> edges;
    // Counted apart from the edges map because a neighbour listed twice on one line would collapse
    // into a single key there. The count against 2 x the header's edges still shows it.
    long long entries = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        written[ids[k]] = file.vertexWeights[k];
        for (const auto& [v, w] : file.lists[k]) {
            // Neighbours are numbered from 1, and the bounds are asserted before v - 1 is used as
            // an index. With ids 20 and 30, the entry v = 2 on the first line becomes the edge
            // (20, 30).
            ASSERT_GE(v, 1);
            ASSERT_LE(v, file.vertices);
            edges[{ids[k], ids[static_cast<std::size_t>(v - 1)]}] = w;
            ++entries;
        }
    }
    EXPECT_EQ(written, weights);
    EXPECT_EQ(entries, 2 * file.edges);
    // The edge lines, each direction's weight by (from, to).
    std::map<std::pair<int, int>, double> lines;
    for (const std::string& line : linesOfText(edgesText)) {
        std::istringstream in(line);
        int u = 0;
        int v = 0;
        std::string w;
        in >> u >> v >> w;
        lines[{u, v}] = parseWeight(w);
    }
    // Each pair's mean; an infinite one weighs as the heaviest finite one.
    std::map<std::pair<int, int>, double> means;
    // Starts at 0, so if no pair has a finite mean, an infinite one scales to 0 and is then raised
    // to 1.
    double heaviest = 0.0;
    for (const auto& [pair, w] : lines) {
        if (pair.first != pair.second) {
            const auto back = lines.find({pair.second, pair.first});
            // A direction that has no line counts as 0. Where both lines exist, the sum is the
            // same from either end, so (u, v) and (v, u) get the same mean and the same expected
            // weight.
            const double mean = (w + (back == lines.end() ? 0.0 : back->second)) / 2.0;
            means[pair] = mean;
            // Infinite and NaN means are kept out. An infinite heaviest would make the scaled
            // value infinite too, and that cannot be converted to an integer.
            heaviest = std::isfinite(mean) ? std::max(heaviest, mean) : heaviest;
        }
    }
    std::map<std::pair<int, int>, long long> expected;
    for (const auto& [pair, mean] : means) {
        const double scaled = std::round(file.scale * (std::isinf(mean) ? heaviest : mean));
        // The test is written as >= 1 so that NaN, for which every such comparison is false, falls
        // to 1 along with negative and tiny values and is never cast. At scale 100, a mean of 0.25
        // gives 25 and a mean of 0.001 rounds to 0 and becomes 1.
        expected[pair] = scaled >= 1.0 ? static_cast<long long>(scaled) : 1;
    }
    // Comparing whole maps catches a missing edge, an extra one and a self-loop as well as a wrong
    // weight.
    EXPECT_EQ(edges, expected);

    // The format is named explicitly for the reader. An empty formatFault and equal vertex weights
    // show that the file is also valid as input, apart from the test's own parser.
    EdgeFileReport report;
    const Graph back(metisPath, &report, nullptr, GraphFormat::metis);
    EXPECT_EQ(report.formatFault, "");
    EXPECT_EQ(report.vertexWeights, file.vertexWeights);
}

// Looks at one fixed path, not along PATH. It is the same path that expectGpmetisReads runs.
bool hasGpmetis() {
    return ::access("/usr/bin/gpmetis", X_OK) == 0;
}

// gpmetis partitions the file into two and writes one line per vertex.
void expectGpmetisReads(const TempDir& dir, const std::string& metisPath, long long vertices) {
    // gpmetis is given a copy because its partition file appears beside its input, as the copy's
    // name plus ".part.2". The tool's output directory gets no additional file.
    const std::string copy = dir.write("for-gpmetis.graph", readFile(metisPath));
    const CommandResult result = runBinary("/usr/bin/gpmetis", {copy, "2"});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // Leaving out the first letter matches both "Error" and "error", so a complaint is noticed
    // even when the exit status is 0.
    EXPECT_EQ(result.out.find("rror"), std::string::npos) << result.out;
    EXPECT_EQ(static_cast<long long>(linesOfText(readFile(copy + ".part.2")).size()), vertices);
}

// A METIS input's vertex weights are level 0's: every level's weights sum
// its members' weights from the level before. Each level's METIS file is
// its edge lines and weights, and gpmetis reads the first.
TEST(MetisFiles, LevelsCarryTheInputsVertexWeightsAndWriteMetisFilesOfEachLevel) {
    TempDir dir;
    // The fixed seed makes every run use the same graph. The helper draws with % instead of a
    // standard distribution, whose results may differ between library implementations.
    std::mt19937 random(17);
    std::map<int, long long> inputWeights;
    const std::string graph = dir.write("random.graph", randomMetisText(random, 400, 1600, &inputWeights));
    const std::string out = dir.path("out");
    const CommandResult result = runLevels({graph, out, "--levels", "3", "--write-format", "edges,metis"});
    // Integer weights grow into infinities over the levels: a warning, no fault.
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err.find("cannot"), std::string::npos) << result.err;
    // Holds the weights one level back. It starts as the input's own, so level 1 is checked
    // against the METIS file's vertex weights and not against a weight of 1 each.
    std::map<int, long long> previous = inputWeights;
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        const std::string name = joined(out, "level-" + std::to_string(level));
        const std::map<int, long long> weights = weightsFile(name + ".weights");
        const MapFile map = parseMapFile(readFile(name + ".map"));
        ASSERT_TRUE(map.wellFormed);
        // Equal sizes, together with the lookup of each representative below, mean that the two
        // files name the same set of clusters.
        ASSERT_EQ(map.members.size(), weights.size());
        for (const auto& [representative, members] : map.members) {
            long long sum = 0;
            for (const int member : members) {
                // Using at() makes a member that did not exist on the level before throw and fail
                // the test, where operator[] would add it with weight 0. Members weighing 2 and 5
                // must give a cluster of 7.
                sum += previous.at(member);
            }
            EXPECT_EQ(weights.at(representative), sum) << representative;
        }
        expectMetisOfLevel(name + ".graph", name + ".ids", readFile(name + ".tsv"), weights);
        if (level == 1 && hasGpmetis()) {
            expectGpmetisReads(dir, name + ".graph", static_cast<long long>(weights.size()));
        }
        previous = weights;
    }
    // Placed last so that every check that does not need gpmetis has already run. A failure
    // recorded above still counts as a failure, not as a skip.
    if (!hasGpmetis()) {
        GTEST_SKIP() << "no /usr/bin/gpmetis to read the files";
    }
}

// Which files a level gets, by --write-format; the default set is as it was.
TEST(MetisFiles, WriteFormatChoosesTheLevelsGraphFiles) {
    TempDir dir;
    // Karate with its weights in (0, 1], so that they stay small from level to level.
    std::string text;
    std::istringstream in(readFile(dataFile("karate.tsv")));
    // The weights are read as integers and divided by 10, so a 7 is written as 0.7.
    for (int u = 0, v = 0, w = 0; in >> u >> v >> w;) {
        text += std::to_string(u) + "\t" + std::to_string(v) + "\t" + formatWeight(w / 10.0) + "\n";
    }
    const std::string graph = dir.write("karate.tsv", text);
    struct Row {
        const char* label;
        std::vector<std::string> options;
        // What each level must have after its "level-N" name. The default row and the edges row
        // list the same set, which pins edges as the default format.
        std::set<std::string> suffixes;
    };
    const Row rows[] = {
        {"default", {}, {".merge", ".tsv", ".map", ".weights"}},
        {"edges", {"--write-format", "edges"}, {".merge", ".tsv", ".map", ".weights"}},
        {"metis", {"--write-format=metis"}, {".merge", ".graph", ".ids", ".map", ".weights"}},
        {"both",
         {"--write-format", "metis,edges", "--metis-scale", "100"},
         {".merge", ".tsv", ".graph", ".ids", ".map", ".weights"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The label doubles as the output directory's name, so rows sharing one TempDir do not mix
        // their files. The check after the loop relies on this when it opens "both/level-1.graph".
        const std::string out = dir.path(row.label);
        std::vector<std::string> args = {graph, out, "--levels", "2"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const CommandResult result = runLevels(args);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // Expected once per run, whichever graph formats are chosen, as it belongs to no single
        // level.
        std::vector<std::string> expected = {"partition.tsv"};
        for (const char* level : {"level-1", "level-2"}) {
            for (const std::string& suffix : row.suffixes) {
                expected.push_back(level + suffix);
            }
        }
        // The comparison below is between vectors, so order matters. It is also exact: an
        // unexpected extra file fails the row just as a missing one does.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(directoryEntries(out), expected);
    }
    // The scale given is the scale written.
    EXPECT_EQ(linesOfText(readFile(dir.path("both/level-1.graph")))[0],
              "% coarsen: edge weight = max(1, round(S x (w(u,v) + w(v,u)) / 2)), S = 100");
}

TEST(MetisFiles, TheThreadCountChangesNoByteOfTheMetisFiles) {
    TempDir dir;
    std::mt19937 random(29);
    std::map<int, long long> inputWeights;
    const std::string graph = dir.write("random.graph", randomMetisText(random, 3000, 12000, &inputWeights));
    // Bytes by file name, from the first run that wrote that name. The 17 names expected at the
    // end are partition.tsv, partition.part and 15 level files: five per level in the metis
    // format, so three levels when --levels is not given.
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "3", "8"}) {
        const std::string out = dir.path(std::string("t") + threads);
        const CommandResult result = runLevels({graph, out, "--write-format", "metis"},
                                               std::string("export COARSEN_THREADS=") + threads);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        for (const std::string& name : directoryEntries(out)) {
            const std::string bytes = readFile(joined(out, name));
            // A name that only a later thread count produces is stored here instead of compared,
            // but it raises the final count above 17 and so still fails the test.
            if (first.count(name) == 0) {
                first[name] = bytes;
            } else {
                // EXPECT_TRUE on the comparison keeps the contents of whole graph files out of the
                // failure message, which EXPECT_EQ would print.
                EXPECT_TRUE(first[name] == bytes) << name << " differs with " << threads << " threads";
            }
        }
    }
    // The levels' files and partition.tsv, and partition.part, since the input is a METIS file.
    EXPECT_EQ(first.size(), 17u);
}

// coarsen's coarse graph as a METIS file, row by row of the scaling rule.
TEST(MetisFiles, CoarsenWritesItsCoarseGraphAsAMetisFile) {
    struct Row {
        const char* label;
        const char* graph;
        // Empty text merges nothing, so the coarse graph keeps the input's vertices. In the rows
        // that do merge, the first id on the line is the one that survives: "30 10" leaves 30 with
        // weight 2.
        const char* merge;
        std::vector<std::string> options;
        const char* metis;  // after the comment line
        const char* ids;
    };
    // The halves row uses 0.375 x 4 = 1.5 and 0.625 x 4 = 2.5. Only the second tells rounding up
    // from rounding to even, which would give 2 instead of 3. In the automatic row, 500000 from
    // 0.5 and 123 from 0.000123 both mean S = 10^6. In the names row, zed comes before bob because
    // it appears first, not by spelling.
    const Row rows[] = {
        {"tiny weights weigh 1",
         "1 2 1e-9\n2 3 0.5\n",
         "",
         {"--metis-scale", "1000"},
         "3 2 011\n1 2 1\n1 1 1 3 500\n1 2 500\n",
         "1\n2\n3\n"},
        {"a self-loop is left out",
         "5 5 0.7\n5 7 0.4\n",
         "",
         {"--metis-scale=10"},
         "2 1 011\n1 2 4\n1 1 4\n",
         "5\n7\n"},
        {"negative and NaN weigh 1",
         "1 2 -0.5\n2 3 nan\n3 4 0.25\n",
         "",
         {"--metis-scale", "100"},
         "4 3 011\n1 2 1\n1 1 1 3 1\n1 2 1 4 25\n1 3 25\n",
         "1\n2\n3\n4\n"},
        {"halves round up",
         "1 2 0.375\n2 3 0.625\n",
         "",
         {"--metis-scale", "4"},
         "3 2 011\n1 2 2\n1 1 2 3 3\n1 2 3\n",
         "1\n2\n3\n"},
        {"the automatic scale keeps the heaviest at most 10^6",
         "1 2 0.5\n2 3 0.000123\n",
         "",
         {},
         "3 2 011\n1 2 500000\n1 1 500000 3 123\n1 2 123\n",
         "1\n2\n3\n"},
        {"a cluster weighs its members; ids by increasing id",
         "30 10 0.5\n10 20 0.25\n",
         "30 10\n",
         {"--metis-scale", "1000"},
         "2 1 011\n1 2 188\n2 1 188\n",
         "20\n30\n"},
        {"a vertex without an edge left is a line of its weight",
         "1 2 0.5\n2 3 0.1\n",
         "1 2\n",
         {"--metis-scale", "1000"},
         "2 0 011\n2\n1\n",
         "1\n3\n"},
        {"names: ids spelled as names, numbered by first appearance",
         "zed ann 0.5\nann bob 0.25\n",
         "zed ann\n",
         {"--metis-scale", "1000", "--names"},
         "2 1 011\n2 2 188\n1 1 188\n",
         "zed\nbob\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A new directory for each row lets all rows use the same file names without seeing an
        // earlier row's output.
        TempDir dir;
        const std::string coarse = dir.path("coarse.graph");
        std::vector<std::string> args = {dir.write("g.tsv", row.graph),
                                         dir.write("m.tsv", row.merge),
                                         "100",
                                         "0.1",
                                         coarse,
                                         dir.path("map.txt"),
                                         dir.path("time.txt"),
                                         "--write-format",
                                         "metis"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const CommandResult result = runCoarsenBinary(args);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string text = readFile(coarse);
        // Without a newline, find returns npos and npos + 1 wraps to 0, so the next check would
        // compare the whole text instead of what follows the comment line.
        ASSERT_NE(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.substr(text.find('\n') + 1), row.metis);
        // This tool appends ".ids" to the full graph name, giving "coarse.graph.ids", whereas the
        // levels tool writes "level-1.ids" beside "level-1.graph".
        EXPECT_EQ(readFile(coarse + ".ids"), row.ids);
    }
}

// Options that cannot be, and a file that METIS's 32 bits cannot hold:
// nothing is written.
TEST(MetisFiles, WrongOptionsAndSumsBeyondMetisAreRefused) {
    TempDir dir;
    const std::string graph = dir.write("g.tsv", "1 2 1\n2 3 1\n");
    const std::string merge = dir.write("m.tsv", "");
    const std::string karate = dir.write("karate.tsv", readFile(dataFile("karate.tsv")));
    struct Row {
        const char* label;
        // Selects the tool: true runs the levels binary on the karate graph, false runs coarsen on
        // the two-edge graph.
        bool levels;
        std::vector<std::string> options;
        // In these rows, 1 goes with a refused option and 2 with a graph file that could not be
        // written.
        int status;
        // A std::string, since two of the messages contain paths inside the temporary directory
        // that are known only at run time.
        std::string err;
    };
    const std::string coarse = dir.path("coarse.graph");
    // For coarsen's overflow row, two edges of weight 1 at scale 1e9 weigh 10^9 each. Counted from
    // both ends they sum to 4 x 10^9, above 2147483647, although each weight alone would fit.
    const Row rows[] = {
        {"coarsen: both formats",
         false,
         {"--write-format", "edges,metis"},
         1,
         "coarsen: write-format 'edges,metis' is neither edges nor metis\n"},
        {"coarsen: a scale without metis",
         false,
         {"--metis-scale", "10"},
         1,
         "coarsen: option '--metis-scale' needs --write-format metis\n"},
        {"coarsen: a scale of 0",
         false,
         {"--write-format", "metis", "--metis-scale", "0"},
         1,
         "coarsen: metis-scale '0' is neither auto nor a number above 0\n"},
        {"coarsen: no value",
         false,
         {"--write-format"},
         1,
         "coarsen: option '--write-format' needs a value\n"},
        {"coarsen: sums beyond 32 bits",
         false,
         {"--write-format", "metis", "--metis-scale", "1e9"},
         2,
         "coarsen: cannot write coarse graph file '" + coarse +
             "': its edge weights, over both ends of each edge, sum beyond 2147483647 at scale 1e+09, more "
             "than METIS's 32-bit idx_t holds: give a smaller --metis-scale\n"},
        {"levels: another format",
         true,
         {"--write-format", "mtx"},
         1,
         "coarsen: write-format 'mtx' is none of edges, metis, edges,metis\n"},
        {"levels: a scale without metis",
         true,
         {"--metis-scale", "auto"},
         1,
         "coarsen: option '--metis-scale' needs --write-format metis\n"},
        {"levels: sums beyond 32 bits",
         true,
         {"--write-format", "metis", "--metis-scale", "1e12"},
         2,
         "coarsen: cannot write level 1 METIS graph file '" + dir.path("out") +
             "/level-1.graph': its edge weights, over both ends of each edge, sum beyond 2147483647 at "
             "scale 1e+12, more than METIS's 32-bit idx_t holds: give a smaller --metis-scale\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> args;
        if (row.levels) {
            args = {karate, dir.path("out"), "--levels", "1"};
        } else {
            args = {graph, merge, "50", "0", coarse, dir.path("map.txt"), dir.path("time.txt")};
        }
        args.insert(args.end(), row.options.begin(), row.options.end());
        const CommandResult result = row.levels ? runLevels(args) : runCoarsenBinary(args);
        EXPECT_EQ(result.exitStatus, row.status);
        // The whole error output is compared, so an additional warning or a changed word fails the
        // row too.
        EXPECT_EQ(result.err, row.err);
        // All four paths are checked whichever tool ran. The rows share one directory, so a file
        // left behind by one row would also fail those after it. The levels tool must not even
        // leave its output directory.
        EXPECT_FALSE(fileExists(coarse));
        EXPECT_FALSE(fileExists(coarse + ".ids"));
        EXPECT_FALSE(fileExists(dir.path("map.txt")));
        EXPECT_FALSE(fileExists(dir.path("out")));
    }
}

}  // namespace

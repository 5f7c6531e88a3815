// End-to-end runs of the real binary on real files.

#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "Threads.h"

namespace {

// Compared whole with standard output: the two literals join into one line, and the usage text is
// expected there and not on standard error.
const std::string kUsage =
    "Usage: executable_file graph.inf to_merge_list percent threshold coarse_graph_file final_map_file "
    "time_file\n";

// GoogleTest builds a new fixture for each test, so tests share no files. Within one test every
// run writes to the same three paths; a test that compares runs must read the first run's outputs
// into memory before it starts the next.
class CliTest : public ::testing::Test {
protected:
    // Passes the arguments in the order of the usage line. The defaults suit tests in which
    // neither limit matters; a test that needs every listed contraction passes "100" as the
    // percent.
    CommandResult run(const std::string& graph, const std::string& merge, const std::string& percent = "50",
                      const std::string& threshold = "0") {
        return runCoarsenBinary({graph, merge, percent, threshold, coarse(), map(), time()});
    }
    std::string coarse() const { return dir.path("coarse.tsv"); }
    std::string map() const { return dir.path("map.txt"); }
    std::string time() const { return dir.path("time.txt"); }
    void expectOneTimeLine() const {
        const std::string text = readFile(time());
        // Has to stop here on an empty file, since back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // find gives the first line feed, so finding it at the last position proves there is just
        // one line.
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        EXPECT_GE(std::atof(text.c_str()), 0.0);
    }
    // Every vertex alone in its own cluster.
    void expectSingletonMap(std::initializer_list<int> vertices) const {
        const MapFile parsed = parseMapFile(readFile(map()));
        EXPECT_TRUE(parsed.wellFormed);
        // Members are multisets so that a vertex listed twice in a cluster shows up as a
        // difference. Vertices {1, 2} give {1: {1}, 2: {2}}: each one is its own representative
        // and only member.
        std::map<int, std::multiset<int>> expected;
        for (const int v : vertices) {
            expected[v] = {v};
        }
        EXPECT_EQ(parsed.members, expected);
    }
    TempDir dir;
};

TEST_F(CliTest, WrongArgumentCountPrintsUsageAndTouchesNoFile) {
    // No argument at all, one too few and one too many: the program takes seven.
    for (const std::size_t count : {0u, 6u, 8u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> args;
        for (std::size_t i = 0; i < count; ++i) {
            // The arguments are paths in the temporary directory, none of which exists yet, so a
            // file that the program opened for writing would be found below.
            args.push_back(dir.path("arg" + std::to_string(i)));
        }
        const CommandResult result = runCoarsenBinary(args);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
        for (const std::string& arg : args) {
            EXPECT_FALSE(fileExists(arg)) << arg;
        }
    }
}

TEST_F(CliTest, EmptyMergeListWritesTheGraphBack) {
    const CommandResult result = run(dir.write("g.tsv", "1\t2\t0.5\n2\t3\t1.5\n"), dir.write("m.tsv", ""));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Total edges to merge = 0\n");
    EXPECT_EQ(result.err, "");
    // With nothing to merge, each of the two input edges comes back in both directions, which
    // makes four lines. linesOf gives a multiset, so the order of the lines in the file is left
    // open while a repeated line still counts.
    EXPECT_EQ(linesOf(readFile(coarse())),
              (std::multiset<std::string>{"1\t2\t0.5", "2\t1\t0.5", "2\t3\t1.5", "3\t2\t1.5"}));
    expectSingletonMap({1, 2, 3});
    expectOneTimeLine();
}

TEST_F(CliTest, CountLineShowsEveryMergeListRecord) {
    const std::string graph = dir.write("g.tsv", "1\t2\t1\n2\t3\t1\n");
    struct Case {
        const char* content;
        const char* out;
    };
    // The second list repeats a record, names the pair (1, 3) that is no edge of the graph, and
    // ends without a line feed. All four records count, so the number tells what the file holds
    // and not what was contracted.
    for (const Case c : {Case{"1\t2\t1\n", "Total edges to merge = 1\n"},
                         Case{"1\t2\t1\n1\t2\t1\n2\t3\t1\n1\t3\t1", "Total edges to merge = 4\n"}}) {
        SCOPED_TRACE(c.content);
        // Percent 0: budget 0, one contraction, but every record is counted.
        const CommandResult result = run(graph, dir.write("m.tsv", c.content), "0");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, c.out);
    }
}

TEST_F(CliTest, EmptyGraphAndEmptyMergeListGiveEmptyFiles) {
    const CommandResult result = run(dir.write("g.tsv", ""), dir.write("m.tsv", ""));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Total edges to merge = 0\n");
    // An empty result still creates both files, with no bytes in them. That tells it from a failed
    // run, which leaves no file behind.
    EXPECT_TRUE(fileExists(coarse()));
    EXPECT_EQ(readFile(coarse()), "");
    EXPECT_TRUE(fileExists(map()));
    EXPECT_EQ(readFile(map()), "");
    expectOneTimeLine();
}

TEST_F(CliTest, ChainedContractionsListEveryMemberUnderTheLastRepresentative) {
    // 1 -- 2 -- 3 -- 4 -- 5, all weight 1; (1,2), (3,4), then (2,4) joins the two clusters.
    const std::string graph = dir.write("g.tsv", "1\t2\t1\n2\t3\t1\n3\t4\t1\n4\t5\t1\n");
    // Percent 100 leaves room for all three contractions. The first two make the clusters {1, 2}
    // under 1 and {3, 4} under 3; in the third, 2 and 4 stand for those clusters, which join under
    // 1. Vertex 5 is in no record and stays alone.
    const CommandResult result = run(graph, dir.write("m.tsv", "1\t2\t0\n3\t4\t0\n2\t4\t0\n"), "100");
    EXPECT_EQ(result.exitStatus, 0);
    const MapFile parsed = parseMapFile(readFile(map()));
    EXPECT_EQ(parsed.members, (std::map<int, std::multiset<int>>{{1, {1, 2, 3, 4}}, {5, {5}}}));
    // 1 stands for 3 and 4 now; 4's edge to 5 was scaled by 1 + W(3, 1).
    EXPECT_EQ(linesOf(readFile(coarse())).size(), 2u);
}

TEST_F(CliTest, MissingGraphFilePrintsItsPathAndWritesNoFile) {
    const std::string missing = dir.path("missing.txt");
    const CommandResult result = run(missing, dir.write("m.tsv", "1\t2\t1\n"));
    EXPECT_EQ(result.exitStatus, 2);
    // The path is followed directly by the count line, with no line feed between them, and the
    // count of 1 shows that the merge list is read even though the graph file could not be opened.
    EXPECT_EQ(result.out, "Unable to open file " + missing + "Total edges to merge = 1\n");
    EXPECT_FALSE(fileExists(coarse()));
    EXPECT_FALSE(fileExists(map()));
    EXPECT_FALSE(fileExists(time()));
}

TEST_F(CliTest, MissingMergeListGivesTheBareMessageAndWritesNoFile) {
    const CommandResult result = run(dir.write("g.tsv", "1\t2\t1\n"), dir.path("missing.txt"));
    EXPECT_EQ(result.exitStatus, 2);
    // Unlike the message for the graph file, this one carries no path; the count line follows it
    // with 0 records.
    EXPECT_EQ(result.out, "Unable to open fileTotal edges to merge = 0\n");
    EXPECT_FALSE(fileExists(coarse()));
    EXPECT_FALSE(fileExists(map()));
    EXPECT_FALSE(fileExists(time()));
}

// One short run per bad-input shape of the graph file.
TEST_F(CliTest, InputShapesConvertAsDocumented) {
    struct Case {
        const char* file;
        // Weights are compared as text. This lets "nan" match, which as a number would not equal
        // itself.
        std::multiset<std::string> coarse;
        // Vertices expected in the map, which can be more than the coarse lines name:
        // too_few_fields.tsv and header_words.tsv both expect a vertex 0 that has no coarse line.
        // The list's backing array lives as long as cases because it is written inside its braces;
        // a Case returned from a function would refer to an array that is gone.
        std::initializer_list<int> vertices;
    };
    const Case cases[] = {
        {"no_trailing_newline.tsv", {"1\t2\t0.5", "2\t1\t0.5", "2\t3\t1.5", "3\t2\t1.5"}, {1, 2, 3}},
        {"crlf.tsv", {"1\t2\t0.5", "2\t1\t0.5", "2\t3\t1.5", "3\t2\t1.5"}, {1, 2, 3}},
        {"blank_line.tsv", {"1\t2\t0.5", "2\t1\t0.5", "2\t3\t1.5", "3\t2\t1.5"}, {1, 2, 3}},
        {"comment_lines.tsv", {"1\t2\t0.5", "2\t1\t0.5", "2\t3\t1.5", "3\t2\t1.5"}, {1, 2, 3}},
        {"too_few_fields.tsv", {"1\t2\t0.5", "2\t1\t0.5", "2\t3\t1", "3\t2\t1"}, {0, 1, 2, 3}},
        {"header_words.tsv", {"1\t2\t0.5", "2\t1\t0.5"}, {0, 1, 2}},
        {"nan_inf.tsv",
         {"1\t2\tnan", "2\t1\tnan", "2\t3\tinf", "3\t2\tinf", "3\t1\t-inf", "1\t3\t-inf"},
         {1, 2, 3}},
        {"zero_based.tsv", {"0\t1\t1", "1\t0\t1", "1\t2\t1", "2\t1\t1"}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The empty merge list rules out contractions, so the coarse file shows just how the graph
        // file was read.
        const CommandResult result = run(dataFile(c.file), dir.write("m.tsv", ""));
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, "Total edges to merge = 0\n");
        EXPECT_EQ(linesOf(readFile(coarse())), c.coarse);
        expectSingletonMap(c.vertices);
    }
}

// Triangle 1 --0.5-- 2 --1.5-- 3 --2-- 1 as other tools write it, each file
// against its tab-separated twin; the merge list (2, 3) in both spellings.
TEST_F(CliTest, BlankSeparatedAndCommentedFilesGiveTheTabFilesOutputs) {
    const std::string tabGraph = dir.write("tab.tsv", "1\t2\t0.5\n2\t3\t1.5\n3\t1\t2\n");
    const std::string tabMerge = dir.write("tab-merge.tsv", "2\t3\n");
    const CommandResult expected = run(tabGraph, tabMerge, "100");
    // Stops the test if the reference run fails, since the cases below would otherwise be compared
    // with the outputs of a failed run.
    ASSERT_EQ(expected.exitStatus, 0);
    // Kept in memory because the runs below write over the same files.
    const std::multiset<std::string> coarseLines = linesOf(readFile(coarse()));
    const MapFile clusters = parseMapFile(readFile(map()));
    // Pins the reference itself: the merge must really have joined 2 and 3, or equal outputs would
    // prove little.
    ASSERT_EQ(clusters.members, (std::map<int, std::multiset<int>>{{1, {1}}, {2, {2, 3}}}));

    const struct {
        const char* label;
        std::string graph;
        std::string merge;
    } cases[] = {
        {"NetworkX spaces", dataFile("space_separated.tsv"), tabMerge},
        {"SNAP header", dataFile("snap_header.tsv"), tabMerge},
        {"runs of blanks, comment and empty line", dataFile("mixed_blanks.tsv"), tabMerge},
        {"blank-separated merge list with comments", tabGraph,
         dir.write("m.txt", "# heaviest first\n\n  2 3   0.25\n% end\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult result = run(c.graph, c.merge, "100");
        EXPECT_EQ(result.exitStatus, 0);
        // Compares the count line too. The merge list with comments has four lines but one record,
        // so its count must be 1, as for the tab-separated list.
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(linesOf(readFile(coarse())), coarseLines);
        EXPECT_EQ(parseMapFile(readFile(map())).members, clusters.members);
    }
}

// Path 4 -- 1 -- 2 -- 3 as unweighted lists write it, each against its twin
// of weight 1: SNAP (a header, tabs), NetworkX's write_edgelist with
// data=False (spaces) and igraph's (spaces, no header).
TEST_F(CliTest, UnweightedListsGiveTheOutputsOfTheirTwinsOfWeightOne) {
    const std::string twin = dir.write("twin.tsv", "1\t2\t1\n2\t3\t1\n4\t1\t1\n");
    const std::string merge = dir.write("merge.tsv", "2\t3\n");
    const CommandResult expected = run(twin, merge, "100");
    ASSERT_EQ(expected.exitStatus, 0);
    const std::multiset<std::string> coarseLines = linesOf(readFile(coarse()));
    const MapFile clusters = parseMapFile(readFile(map()));
    ASSERT_EQ(clusters.members, (std::map<int, std::multiset<int>>{{1, {1}}, {2, {2, 3}}, {4, {4}}}));
    const struct {
        const char* label;
        // The lines keep the twin's order and its directions, as in "4 1". The last case mixes
        // both kinds of line in one file and ends with a blank after the second id, which must not
        // be taken for a third field.
        std::string content;
    } cases[] = {
        {"SNAP",
         "# Directed graph: path.txt\n# Nodes: 4 Edges: 3\n# FromNodeId\tToNodeId\n1\t2\n2\t3\n4\t1\n"},
        {"NetworkX data=False", "1 2\n2 3\n4 1\n"},
        {"igraph, no last line feed", "1 2\n2 3\n4 1"},
        {"mixed with weighted lines", "1 2\n2\t3\t1\n4 1 \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult result = run(dir.write("g.txt", c.content), merge, "100");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, expected.out);
        // A missing weight is ordinary input, so it causes no warning, unlike a third field that
        // is not a number.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(linesOf(readFile(coarse())), coarseLines);
        EXPECT_EQ(parseMapFile(readFile(map())).members, clusters.members);
    }
}

// NetworkX's default write_edgelist puts the attribute dict third: the lines
// read as unweighted, with a warning that names the writer to use instead.
TEST_F(CliTest, AnAttributeDictAsTheWeightWarnsAndReadsAsWeightOne) {
    // A dict with a whole number, an empty one and one with a fraction: all three lines count in
    // the warning, and the weights inside the dicts are not used.
    const std::string graph = dir.write("g.txt", "1 2 {'weight': 4}\n2 3 {}\n4 1 {'weight': 0.5}\n");
    const CommandResult result = run(graph, dir.write("merge.tsv", "2\t3\n"), "100");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "coarsen: warning: 3 of 3 lines in the graph file '" + graph +
                              "' hold an attribute dict as the third field (first: line 1), as NetworkX's "
                              "write_edgelist writes it; they read as edges of weight 1: write the file with "
                              "write_weighted_edgelist, or write_edgelist with data=[\"weight\"]\n");
    EXPECT_EQ(parseMapFile(readFile(map())).members,
              (std::map<int, std::multiset<int>>{{1, {1}}, {2, {2, 3}}, {4, {4}}}));
}

// A graph file with lines but not one edge among them fails and writes
// nothing; one of comments and blank lines only is an empty graph; the
// lines that are still malformed beside edge lines only warn.
TEST_F(CliTest, AGraphFileWithoutOneEdgeLineIsAnError) {
    const std::string merge = dir.write("merge.tsv", "1\t2\n");
    const struct {
        const char* label;
        std::string content;
        std::string err;
    } failing[] = {
        {"a header of words only", "source target weight\n",
         "not one of its 1 lines is an edge line; line 1 reads "
         "'source target weight', where two integer ids and "
         "an optional weight were expected"},
        {"names as ids, after a comment", "# les miserables\nNapoleon Myriel 1\nMlleBaptistine Myriel 8\n",
         "not one of its 3 lines is an edge line; line 2 reads 'Napoleon Myriel 1', where two integer ids "
         "and "
         "an optional weight were expected"},
        {"words as weights and single ids", "1\t2\theavy\n3\n",
         "not one of its 2 lines is an edge line; line 1 reads '1\\t2\\theavy', where two integer ids and an "
         "optional weight were expected"},
    };
    // The failing runs have to come first: the successful runs further down leave outputs at the
    // same paths, and the checks that no file exists would then find them.
    for (const auto& c : failing) {
        SCOPED_TRACE(c.label);
        const std::string graph = dir.write("g.txt", c.content);
        const CommandResult result = run(graph, merge);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.out, "Total edges to merge = 1\n");
        EXPECT_EQ(result.err, "coarsen: cannot read graph file '" + graph + "': " + c.err + "\n");
        EXPECT_FALSE(fileExists(coarse()));
        EXPECT_FALSE(fileExists(map()));
        EXPECT_FALSE(fileExists(time()));
    }
    // The merge list names vertices 1 and 2, which an empty graph does not have; that is neither
    // an error nor cause for a warning.
    for (const char* empty : {"", "# nothing yet\n\n  \n% end\n"}) {
        SCOPED_TRACE(empty);
        const CommandResult result = run(dir.write("g.txt", empty), merge);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readFile(coarse()), "");
    }
    const std::string mixed = dir.write("mixed.txt", "1\t2\t0.5\nx\t3\t1\n2\t3\tkg\n");
    const CommandResult warned = run(mixed, merge);
    EXPECT_EQ(warned.exitStatus, 0);
    EXPECT_EQ(warned.err, "coarsen: warning: 2 of 3 lines in the graph file '" + mixed +
                              "' lack two ids and a weight (first: line 2); such a field reads as 0\n");
}

// "-" names standard input, for either input file, whether it is a file or a pipe.
TEST_F(CliTest, DashReadsStandardInput) {
    const std::string graph = dir.write("g.tsv", "# triangle\n1\t2\t0.5\n2\t3\t1.5\n3\t1\t2\n");
    const std::string merge = dir.write("m.tsv", "2\t3\n");
    const CommandResult expected = run(graph, merge, "100");
    ASSERT_EQ(expected.exitStatus, 0);
    const std::multiset<std::string> coarseLines = linesOf(readFile(coarse()));
    // The map file is compared byte for byte, order included, while the coarse file is compared as
    // a set of lines.
    const std::string mapText = readFile(map());

    // Single quotes keep blanks and other special characters of the path from the shell; the path
    // itself must hold no single quote.
    const auto quoted = [](const std::string& path) { return "'" + path + "'"; };
    // The shell runs the binary as "$0" with the run's arguments.
    const std::string intoBinary = R"( | "$0" "$@"; exit $?)";
    const struct {
        const char* label;
        std::string graph;
        std::string merge;
        std::string shell;
    } cases[] = {
        {"graph file redirected", "-", merge, "exec <" + quoted(graph)},
        {"merge list redirected", graph, "-", "exec <" + quoted(merge)},
        {"graph file through a pipe", "-", merge, "cat " + quoted(graph) + intoBinary},
        {"merge list through a pipe", graph, "-", "cat " + quoted(merge) + intoBinary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult result =
            runCoarsenBinary({c.graph, c.merge, "100", "0", coarse(), map(), time()}, {}, c.shell);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(linesOf(readFile(coarse())), coarseLines);
        EXPECT_EQ(readFile(map()), mapText);
    }
}

TEST_F(CliTest, ExampleDataCoarsensIntoAPartitionOfItsVertices) {
    const std::string examples = std::string(TEST_DATA_DIR) + "/../../examples/";
    const CommandResult result = run(examples + "graph.tsv", examples + "merge.tsv", "50", "0.5");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "Total edges to merge = 24\n");
    const MapFile parsed = parseMapFile(readFile(map()));
    // Gathers the members of all clusters. As a multiset it equals 1 to 30 only if every vertex is
    // in exactly one cluster: one in two clusters would appear twice, a lost one not at all.
    std::multiset<int> members;
    for (const auto& [head, cluster] : parsed.members) {
        members.insert(cluster.begin(), cluster.end());
        // A representative must belong to the cluster it stands for.
        EXPECT_EQ(cluster.count(head), 1u);
    }
    std::multiset<int> expected;
    for (int v = 1; v <= 30; ++v) {
        expected.insert(v);
    }
    EXPECT_EQ(members, expected);
    // Fewer clusters than vertices means that at least one contraction took place; without this, a
    // run that merged nothing would pass.
    EXPECT_LT(parsed.members.size(), 30u);
    expectOneTimeLine();
}

// The thread library keeps room for every thread the cap allows: a cap far
// above the cores took gigabytes, then ran out of memory. It is held to the
// cores now, with a word, and the outputs are those of one thread.
TEST_F(CliTest, AThreadCountAboveTheCoresIsHeldToThemWithAWarning) {
    const std::string graph = dir.write("graph.tsv", "1\t2\t0.5\n2\t3\t0.25\n");
    const std::string merge = dir.write("merge.tsv", "1\t2\n");
    // The variable is exported in the child's shell, so the environment of the test process stays
    // as it is.
    const auto runWith = [&](const std::string& threads) {
        return runCoarsenBinary({graph, merge, "100", "0", coarse(), map(), time()}, {},
                                "export COARSEN_THREADS=" + threads);
    };
    const CommandResult one = runWith("1");
    ASSERT_EQ(one.exitStatus, 0) << one.err;
    ASSERT_EQ(one.err, "");
    const std::multiset<std::string> coarseLines = linesOf(readFile(coarse()));
    const std::string mapText = readFile(map());
    // Asks the program's own function, so the expected text fits whatever machine runs the test.
    const int cores = coarsen::availableThreads();
    const std::string coreText = std::to_string(cores);
    // The wording differs for a single core: with 4 cores the message ends in "the 4 cores of this
    // machine; 4 are used".
    const std::string heldTo = cores == 1
                                   ? "the 1 core of this machine; 1 is used"
                                   : "the " + coreText + " cores of this machine; " + coreText + " are used";
    // Just above the limit, far above it, and the largest 32-bit int. The literals are wrapped in
    // std::string because the elements of a braced list in a range-for must share one type.
    for (const std::string& threads :
         {std::to_string(cores + 1), std::string("10000000"), std::string("2147483647")}) {
        SCOPED_TRACE("COARSEN_THREADS=" + threads);
        const CommandResult result = runWith(threads);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err,
                  "coarsen: warning: COARSEN_THREADS '" + threads + "' is more than " + heldTo + "\n");
        EXPECT_EQ(result.out, one.out);
        EXPECT_EQ(linesOf(readFile(coarse())), coarseLines);
        EXPECT_EQ(readFile(map()), mapText);
        expectOneTimeLine();
    }
    // The cores themselves are no cause for a word.
    const CommandResult all = runWith(coreText);
    EXPECT_EQ(all.exitStatus, 0);
    EXPECT_EQ(all.err, "");
}

}  // namespace

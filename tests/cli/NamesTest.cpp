// --names: the ids of both inputs are names, and every output spells them.
// A run with names writes what a run on the integer twin writes, the ids
// spelled back as names, at every thread count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NamedTwin.h"
#include "TestSupport.h"

namespace {

// What one run left behind. Both strings stay empty when the run wrote no coarse graph, so a
// refused run yields a normal value and the caller judges it by the exit status.
struct Outputs {
    CommandResult result;
    std::string coarse;
    std::string map;
};

// Takes args by value because it appends the three output paths. They must come last, as the
// binary reads its operands by position: graph, merge list, percent, threshold, then coarse graph,
// map and time file. The tag keeps the outputs of several runs in one directory apart: "named2"
// gives named2.coarse, named2.map and named2.time.
Outputs runCoarsen(const TempDir& dir, const std::string& tag, std::vector<std::string> args,
                   const std::string& shell = "") {
    for (const char* file : {".coarse", ".map", ".time"}) {
        args.push_back(dir.path(tag + file));
    }
    Outputs outputs;
    outputs.result = runCoarsenBinary(args, {}, shell);
    // The coarse graph stands for both files: when it exists, the map is read without a check of
    // its own. A file left by an earlier run with the same tag would be taken for this run's.
    if (fileExists(dir.path(tag + ".coarse"))) {
        outputs.coarse = readFile(dir.path(tag + ".coarse"));
        outputs.map = readFile(dir.path(tag + ".map"));
    }
    return outputs;
}

// A graph of 100,000 lines, 7 MB (two chunks of the reader), each name met
// in many chunks, and a merge list of its pairs in another order.
void writeLargeNamedGraph(const TempDir& dir, std::string* graph, std::string* merge) {
    // A fixed start makes every run of the test build the same graph. The unsigned product wraps
    // modulo 2^64 by definition, and the shift drops the low bits, which repeat with short periods
    // in such a generator.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    // Long names fill the chunks with few lines.
    for (int i = 0; i < 100000; ++i) {
        // 20,000 possible names a side for 100,000 lines, so a name comes up about five times on
        // its side. The two prefixes differ, so no line joins a vertex to itself. Drawing u and v
        // in separate statements fixes the order of the draws.
        std::string u = "vertex-on-the-left-side-";
        u += std::to_string(next() % 20000);
        std::string v = "vertex-on-the-right-side-";
        v += std::to_string(next() % 20000);
        graph->append(u)
            .append(" ")
            .append(v)
            .append(" 0.")
            .append(std::to_string(1 + next() % 9))
            .append("\n");
        // Every third edge, 33,334 in all, with its ends swapped and a tab for the space, so the
        // merge list meets the names in another order and with another separator than the graph
        // does.
        if (i % 3 == 0) {
            merge->append(v).append("\t").append(u).append("\n");
        }
    }
    // The files hold the whole strings, which were only appended to, so the caller must pass them
    // in empty.
    dir.write("large.txt", *graph);
    dir.write("large.merge", *merge);
}

// The run on numbers is the reference: the twin renumbers both inputs, the binary runs without
// --names, and its outputs are translated back to names. The comparison is between multisets, so
// the order of lines does not matter, but a line missing or written twice does.
TEST(Names, LesMiserablesGivesTheClustersOfItsIntegerTwinWrittenWithTheNames) {
    TempDir dir;
    const std::string graph = readFile(dataFile("lesmis_names.txt"));
    const std::string merge = readFile(dataFile("lesmis_names.merge"));
    std::string largeGraph;
    std::string largeMerge;
    writeLargeNamedGraph(dir, &largeGraph, &largeMerge);
    struct Case {
        const char* label;
        std::string graph;
        std::string merge;
        // The same graph as the text above, on disk: the twin is made from the text while the
        // binary with --names reads the path, so the two must agree.
        std::string graphPath;
        std::string mergePath;
    };
    const Case cases[] = {
        {"Les Miserables", graph, merge, dataFile("lesmis_names.txt"), dataFile("lesmis_names.merge")},
        {"several chunks", largeGraph, largeMerge, dir.path("large.txt"), dir.path("large.merge")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const NamedTwin twin(c.graph);
        // The second case overwrites the twin's files and the outputs of the first, which is fine
        // as each case reads its outputs back before the next begins.
        const std::string twinGraph = dir.write("twin.tsv", twin.numbered(c.graph));
        const std::string twinMerge = dir.write("twin.merge", twin.numbered(c.merge));
        const Outputs numbers = runCoarsen(dir, "twin", {twinGraph, twinMerge, "50", "0"});
        // Stops here on failure, since without the reference each comparison below would be
        // against empty outputs.
        ASSERT_EQ(numbers.result.exitStatus, 0) << numbers.result.err;
        const std::multiset<std::string> coarse = twin.named(numbers.coarse, 2);
        const std::multiset<std::string> map = twin.namedMap(numbers.map);
        std::string firstErr;
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string("COARSEN_THREADS=") + threads);
            const Outputs named = runCoarsen(dir, std::string("named") + threads,
                                             {"--names", c.graphPath, c.mergePath, "50", "0"},
                                             std::string("export COARSEN_THREADS=") + threads);
            ASSERT_EQ(named.result.exitStatus, 0) << named.result.err;
            EXPECT_EQ(named.result.out, numbers.result.out);
            EXPECT_EQ(linesOf(named.coarse), coarse);
            EXPECT_EQ(linesOf(named.map), map);
            const std::string err = withoutThreadCapWarning(named.result.err);
            if (firstErr.empty()) {
                firstErr = err;
            }
            EXPECT_EQ(err, firstErr);
        }
        // The run contracted something: the map is not every vertex alone.
        EXPECT_LT(map.size(), twin.names().size());
    }
}

TEST(Names, AnyRunOfNonBlankBytesIsANameAndIsWrittenAsGiven) {
    struct Case {
        const char* label;
        std::string graph;
        std::string merge;
        std::multiset<std::string> coarse;
        std::multiset<std::string> map;
        // At 100 percent the count is that of the merge-list lines, usable or not: "a nobody" and
        // "b a" give 2 although one edge contracts.
        std::string out;
        std::string err;  // after the file's path
    };
    // Each graph is a --0.5-- b, c --0.25-- a; contracting (a, b) leaves
    // (a, c) of weight (1 + 0.5) * 0.25 / 2.
    const Case cases[] = {
        {"names that look like numbers stay their text",
         "10 007 0.5\n2 10 0.25\n",
         "10 007\n",
         {"10\t2\t0.1875", "2\t10\t0.1875"},
         {"10 : 10,007,", "2 : 2,"},
         "Total edges to merge = 1\n",
         ""},
        {"007 and 7 are two names",
         "007 7 0.5\n2 007 0.25\n",
         "007 7\n",
         {"007\t2\t0.1875", "2\t007\t0.1875"},
         {"007 : 007,7,", "2 : 2,"},
         "Total edges to merge = 1\n",
         ""},
        {"UTF-8 names",
         "Valjean Éponine 0.5\n日本 Valjean 0.25\n",
         "Valjean\tÉponine\n",
         {"Valjean\t日本\t0.1875", "日本\tValjean\t0.1875"},
         {"Valjean : Valjean,Éponine,", "日本 : 日本,"},
         "Total edges to merge = 1\n",
         ""},
        {"a merge-list name the graph lacks is rejected like an unknown id",
         "a b 0.5\nc a 0.25\n",
         "a nobody\nb a\n",
         {"b\tc\t0.1875", "c\tb\t0.1875"},
         {"b : a,b,", "c : c,"},
         "Total edges to merge = 2\n",
         ""},
        {"a merge-list line of one name names no vertex",
         "a b 0.5\nc a 0.25\n",
         "a\na b\n",
         {"a\tc\t0.1875", "c\ta\t0.1875"},
         {"a : a,b,", "c : c,"},
         "Total edges to merge = 2\n",
         "coarsen: warning: 1 of 2 lines in the merge list 'M' lack two names (first: line 1); such an entry "
         "names no vertex\n"},
        {"a graph line of one name is left out",
         "a b 0.5\nlonely\nc a 0.25\n",
         "a b\n",
         {"a\tc\t0.1875", "c\ta\t0.1875"},
         {"a : a,b,", "c : c,"},
         "Total edges to merge = 1\n",
         "coarsen: warning: 1 of 3 lines in the graph file 'G' lack two names or a weight (first: line 2); a "
         "line without two names is left out, a weight that holds no number reads as 0\n"},
        {"comments and unweighted lines read as without names",
         "# header\na b 0.5\n%x\nc a 0.25\nd c\n",
         "a b\n",
         {"a\tc\t0.1875", "c\ta\t0.1875", "c\td\t1", "d\tc\t1"},
         {"a : a,b,", "c : c,", "d : d,"},
         "Total edges to merge = 1\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string graphPath = dir.write("G", c.graph);
        const std::string mergePath = dir.write("M", c.merge);
        std::string err = c.err;
        // The expected text writes the paths as 'G' and 'M', since the temporary directory is
        // known only at run time. The three characters replaced include the quotes, so a bare G in
        // a message is not touched; a case without a warning passes through unchanged.
        for (const auto& [name, path] : {std::pair{"'G'", graphPath}, std::pair{"'M'", mergePath}}) {
            if (const std::size_t at = err.find(name); at != std::string::npos) {
                err.replace(at, 3, "'" + path + "'");
            }
        }
        const Outputs named = runCoarsen(dir, "out", {"--names", graphPath, mergePath, "100", "0"});
        EXPECT_EQ(named.result.exitStatus, 0);
        EXPECT_EQ(named.result.out, c.out);
        EXPECT_EQ(named.result.err, err);
        EXPECT_EQ(linesOf(named.coarse), c.coarse);
        EXPECT_EQ(linesOf(named.map), c.map);
    }
}

// The merge list is valid throughout, so a refusal comes from the graph file or the option. The
// line counting the edges to merge is still expected for a bad graph, but not for a bad option,
// which ends in the usage text and status 1.
TEST(Names, FilesWithoutNamesOrAMisplacedOptionAreRefused) {
    TempDir dir;
    const std::string merge = dir.write("m.tsv", "1 2\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // with P for the graph file's path
    };
    const std::string mtx =
        dir.write("g.mtx", "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 2 0.5\n");
    // A well-formed graph: two vertices and one edge, then the neighbours of each vertex. It is
    // refused for its format, not for an error in it.
    const std::string metis = dir.write("g.metis", "2 1\n2\n1\n");
    // A lone name among good lines only brings a warning, as in the test above; here no line is an
    // edge, so the whole file is refused.
    const std::string words = dir.write("w.txt", "a\nb\n");
    const Case cases[] = {
        {"Matrix Market",
         {"--names", mtx, merge, "50", "0"},
         2,
         "Total edges to merge = 1\n",
         "coarsen: cannot read graph file 'P' with names: it is a Matrix Market file, whose vertices are "
         "numbers; names are read from edge lists only\n"},
        {"METIS",
         {"--names", metis, merge, "50", "0"},
         2,
         "Total edges to merge = 1\n",
         "coarsen: cannot read graph file 'P' with names: it is a METIS graph, whose vertices are numbers; "
         "names are read from edge lists only\n"},
        {"not one line of two names",
         {"--names", words, merge, "50", "0"},
         2,
         "Total edges to merge = 1\n",
         "coarsen: cannot read graph file 'P': not one of its 2 lines is an edge line; line 1 reads 'a', "
         "where "
         "two names and an optional weight were expected\n"},
        {"--names given twice",
         {mtx, "--names", merge, "--names", "50", "0"},
         1,
         "Usage: executable_file graph.inf to_merge_list percent threshold coarse_graph_file final_map_file "
         "time_file\n",
         "coarsen: option '--names' given twice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outputs outputs = runCoarsen(dir, "out", c.args);
        std::string err = c.err;
        // Messages that hold 'P' belong to cases with --names first, which puts the graph at
        // args[1]. The case with the option twice has another order, but its message names no
        // file.
        if (const std::size_t at = err.find("'P'"); at != std::string::npos) {
            err.replace(at, 3, "'" + c.args[1] + "'");
        }
        EXPECT_EQ(outputs.result.exitStatus, c.status);
        EXPECT_EQ(outputs.result.out, c.out);
        EXPECT_EQ(outputs.result.err, err);
        // The cases share one directory and one tag, so a coarse graph written by one of them
        // would fail the later ones as well.
        EXPECT_FALSE(fileExists(dir.path("out.coarse")));
    }
}

}  // namespace

// coarsen-levels --names writes every file of its integer twin's run, the
// ids spelled as names, at every thread count.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "NamedTwin.h"
#include "TestSupport.h"

namespace {

// The thread count reaches a run as shell text, such as "export COARSEN_THREADS=2", and not as an
// argument, so the argument lists of runs that differ in threads alone stay equal.
CommandResult runLevels(const std::vector<std::string>& args, const std::string& shellCommands = "") {
    return runBinary(COARSEN_LEVELS_BINARY, args, {}, shellCommands);
}

// The files of a run, each with the number of its leading id fields (-1: a
// map file, every field an id); a METIS file's lines are in vertex order,
// which its id file pairs with ids line by line.
struct LevelFile {
    std::string name;
    // Given to twin.named as its count of id fields. The -1 of a map file has to be sorted out
    // before the cast to std::size_t, which would turn it into a huge count.
    int idFields;
    // Set for .ids and .graph files, where the place of a line carries meaning: a line that moved
    // would describe another vertex, so these are compared line by line.
    bool ordered;
};

std::vector<LevelFile> filesOf(const std::string& directory) {
    std::vector<LevelFile> files;
    for (const std::string& name : directoryEntries(directory)) {
        // The suffix runs from the first dot, so "level-1.map" gives ".map". A name without a dot
        // would make substr throw, as find then returns npos.
        const std::string suffix = name.substr(name.find('.'));
        // A .graph file gets 0 since its lines hold vertex numbers, which are the same in both
        // runs. The fallback of 2 covers the .tsv files: an edge line and a line of partition.tsv
        // both start with two ids.
        const int idFields = suffix == ".map"                           ? -1
                             : suffix == ".weights" || suffix == ".ids" ? 1
                             : suffix == ".graph"                       ? 0
                                                                        : 2;
        files.push_back({name, idFields, suffix == ".ids" || suffix == ".graph"});
    }
    return files;
}

// A written file's lines in their order.
std::vector<std::string> orderedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Blank lines are kept as empty strings, and a closing newline adds none. "a\n\nb" gives "a",
    // "" and "b": the last search finds no newline, and min puts the end at the size of the text.
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(NamesLevels, LesMiserablesWritesTheFilesOfItsIntegerTwinWithTheNames) {
    const std::string graph = readFile(dataFile("lesmis_names.txt"));
    const std::string merge = readFile(dataFile("lesmis_names.merge"));
    // One twin numbers both the graph and the merge list, so a name has the same number in the two
    // files.
    const NamedTwin twin(graph);
    TempDir dir;
    const std::string twinGraph = dir.write("twin.tsv", twin.numbered(graph));
    const std::string twinMerge = dir.write("twin.merge", twin.numbered(merge));
    struct Case {
        // The two option lists differ where an option names a file of ids: the integer run needs
        // the numbered merge list, the named run the original one.
        const char* label;
        std::vector<std::string> numbers;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"clusters", {"--levels", "3"}, {"--levels", "3"}},
        {"matching", {"--order", "matching", "--levels", "4"}, {"--order", "matching", "--levels", "4"}},
        {"a merge-list file of names", {"--order", twinMerge}, {"--order", dataFile("lesmis_names.merge")}},
        {"METIS files beside the edge lines",
         {"--write-format", "edges,metis"},
         {"--write-format", "edges,metis"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string numbersOut = dir.path(std::string("numbers-") + c.label);
        std::vector<std::string> args = {twinGraph, numbersOut};
        args.insert(args.end(), c.numbers.begin(), c.numbers.end());
        const CommandResult numbers = runLevels(args);
        ASSERT_EQ(numbers.exitStatus, 0) << numbers.err;
        const std::vector<LevelFile> files = filesOf(numbersOut);
        // Without a lower bound on the files, a run that wrote next to nothing would leave the
        // loop below with little to compare and the test would pass.
        ASSERT_GE(files.size(), 5U);
        std::string firstErr;
        for (const char* threads : {"1", "2", "5"}) {
            SCOPED_TRACE(std::string("COARSEN_THREADS=") + threads);
            // The thread count is part of the folder's name, so a file written at one count cannot
            // stand in for one that another count failed to write.
            const std::string namesOut = dir.path(std::string("names-") + c.label + threads);
            std::vector<std::string> namedArgs = {dataFile("lesmis_names.txt"), namesOut, "--names"};
            namedArgs.insert(namedArgs.end(), c.names.begin(), c.names.end());
            const CommandResult named =
                runLevels(namedArgs, std::string("export COARSEN_THREADS=") + threads);
            ASSERT_EQ(named.exitStatus, 0) << named.err;
            EXPECT_EQ(named.out, numbers.out);
            // Equal entry lists rule out extra files too, which the loop over the integer run's
            // files would not notice.
            EXPECT_EQ(directoryEntries(namesOut), directoryEntries(numbersOut));
            for (const LevelFile& file : files) {
                SCOPED_TRACE(file.name);
                const std::string written = readFile(numbersOut + "/" + file.name);
                const std::string namedText = readFile(namesOut + "/" + file.name);
                if (file.ordered) {
                    // The twin numbers the vertices as the names' first appearance does.
                    std::vector<std::string> expected;
                    for (const std::string& line : orderedLines(written)) {
                        // A single line goes in, so the first element of the result is that line
                        // respelled. Going line by line keeps the order, which respelling the
                        // whole text at once would not show.
                        expected.push_back(
                            *twin.named(line, static_cast<std::size_t>(file.idFields)).begin());
                    }
                    EXPECT_EQ(orderedLines(namedText), expected);
                    continue;
                }
                // The remaining files are compared through linesOf, without pairing line i with
                // line i. The test for a negative count comes first because a map file needs
                // namedMap, which takes each field as an id.
                EXPECT_EQ(linesOf(namedText),
                          file.idFields < 0 ? twin.namedMap(written)
                                            : twin.named(written, static_cast<std::size_t>(file.idFields)));
            }
            // The warning about capped threads is taken out before the comparison, since what is
            // left of the error output has to agree between thread counts.
            const std::string err = withoutThreadCapWarning(named.err);
            if (firstErr.empty()) {
                firstErr = err;
            }
            EXPECT_EQ(err, firstErr);
        }
    }
}

TEST(NamesLevels, CompressedNamesReadAsThePlainFile) {
    TempDir dir;
    const std::string plain = dir.write("lesmis.txt", readFile(dataFile("lesmis_names.txt")));
    const std::string packed[] = {gzipFile(plain), zstdFile(plain)};
    // Named as edges, a compressed file is read beside its decoding on
    // several threads; recognised, it is decoded whole first.
    for (const char* format : {"edges", "automatic"}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(format) + ", COARSEN_THREADS=" + threads);
            const std::string shell = std::string("export COARSEN_THREADS=") + threads;
            std::vector<std::string> options = {"--names"};
            // "automatic" is just a label for the trace and the folder: that round passes no
            // --format at all and leaves the recognition to the program.
            if (std::string(format) == "edges") {
                options.insert(options.end(), {"--format", "edges"});
            }
            // Options and thread setting are captured, so the plain run and the compressed ones
            // differ in their input and output paths alone.
            const auto run = [&](const std::string& graph, const std::string& out) {
                std::vector<std::string> args = {graph, out};
                args.insert(args.end(), options.begin(), options.end());
                return runLevels(args, shell);
            };
            const std::string expected = dir.path(std::string("plain-") + format + threads);
            ASSERT_EQ(run(plain, expected).exitStatus, 0);
            for (const std::string& graph : packed) {
                SCOPED_TRACE(graph);
                // The compressed file's extension is added to the plain run's folder name, which
                // gives each compression a folder of its own.
                const std::string out = expected + graph.substr(graph.rfind('.'));
                const CommandResult result = run(graph, out);
                ASSERT_EQ(result.exitStatus, 0) << result.err;
                for (const std::string& name : directoryEntries(expected)) {
                    const std::string file = "/" + name;
                    EXPECT_EQ(linesOf(readFile(out + file)), linesOf(readFile(expected + file))) << name;
                }
            }
        }
    }
}

TEST(NamesLevels, NamesWithAFormatWithoutThemAreAUsageError) {
    TempDir dir;
    const std::string graph = dir.write("g.tsv", "a b 0.5\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    };
    // Both spellings of the format option, "--format metis" and "--format=mtx", are tried, and
    // --names stands before one and after the other: the conflict must be found in either order.
    const Case cases[] = {
        {"metis",
         {graph, dir.path("o"), "--names", "--format", "metis"},
         "coarsen: --names reads edge lists only: a METIS graph has no names\n"},
        {"mtx",
         {graph, dir.path("o"), "--format=mtx", "--names"},
         "coarsen: --names reads edge lists only: a Matrix Market file has no names\n"},
        {"a value", {graph, dir.path("o"), "--names=yes"}, "coarsen: option '--names' takes no value\n"},
        {"twice", {graph, dir.path("o"), "--names", "--names"}, "coarsen: option '--names' given twice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult result = runLevels(c.args);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, c.err);
        // All cases share the folder "o", so this also relies on none of the earlier ones having
        // created it. A usage error has to be found before any output is made.
        EXPECT_FALSE(fileExists(dir.path("o")));
    }
    // Named as edges, a file is read with names whatever its name.
    const std::string edges = dir.write("g.metis", "a b 0.5\nb c 0.25\n");
    const CommandResult result =
        runLevels({edges, dir.path("e"), "--names", "--format", "edges", "--levels", "1"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::set<std::string> vertices;
    // The first field of partition.tsv is the input vertex. Three names from two edges show that
    // the lines were read as edges and that b, which is on both, is one vertex.
    for (const std::string& line : linesOf(readFile(dir.path("e/partition.tsv")))) {
        vertices.insert(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(vertices, (std::set<std::string>{"a", "b", "c"}));
}

}  // namespace

// Failures are reported on standard error, one "coarsen:" line each, with exit
// status 2, while standard output keeps exactly its documented lines. A failed
// run changes no existing file and leaves no temporary file behind: the inputs
// in the first table, the outputs in OutputFaults below.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>

#include "TestSupport.h"

namespace {

// A small graph with edges, 1 --1-- 2 --1-- 3, and a merge list of one valid entry.
constexpr const char* kGraph = "1\t2\t1\n2\t3\t1\n";
constexpr const char* kMerge = "1\t2\t0\n";
// What the run writes for them: 1 absorbs 2, and 3's edge becomes 1 -- 3.
const std::multiset<std::string> kCoarseLines = {"1\t3\t1", "3\t1\t1"};
// Keyed by the surviving vertex, which is also listed among its own members. The multiset makes a
// member written twice differ from one written once.
const std::map<int, std::multiset<int>> kClusters = {{1, {1, 2}}, {3, {3}}};

// The rows and tests fill this by position, so the order of the fields matters. It is also the
// order of the command line, where percent and threshold stand between the merge list and the
// coarse graph file.
struct Paths {
    std::string graph;
    std::string merge;
    std::string coarse;
    std::string map;
    std::string time;
};

// What an output path must hold after the run: Yes for new content, No for no file at all,
// Untouched for the bytes of kOld that the test put there beforehand.
enum class Written { Yes, No, Untouched };

// One row of the first table. arrange runs once the default files exist and may point a path
// elsewhere; out and err are functions because the expected text names paths that are known only
// after the temporary folder is made.
struct FailureCase {
    const char* label;
    std::function<void(const TempDir&, Paths&)> arrange;
    std::string percent;
    int exitStatus;
    std::function<std::string(const Paths&)> out;
    std::function<std::string(const Paths&)> err;  // the whole of standard error
    Written coarse;
    Written map;
    Written time;
};

std::string countLine(int n) {
    return "Total edges to merge = " + std::to_string(n) + "\n";
}

// Written to the output files before a run. An output that still equals it was not replaced, and
// one that differs was, which is how expectWritten tells the two apart.
const std::string kOld = "old content\n";

std::string noSuchFile(const std::string& action, const std::string& role, const std::string& path) {
    return "coarsen: " + action + " " + role + " '" + path + "': No such file or directory\n";
}

// Keeps the final slash, so a name can be appended directly. Without a slash rfind gives npos,
// npos + 1 wraps to 0, and the result is empty.
std::string directoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

std::string fullDisk(const std::string& role) {
    return "coarsen: cannot write " + role + " '/dev/full': No space left on device\n";
}

// The output that comes later in the order coarse, map, time is the one refused, and the message
// names the earlier one as the file it clashes with.
std::string sameFile(const std::string& role, const std::string& path, const std::string& earlierRole,
                     const std::string& earlierPath) {
    return "coarsen: cannot write " + role + " '" + path + "': it names the same file as the " + earlierRole +
           " '" + earlierPath + "'\n";
}

// A clean run's files kept their bytes or hold the new content.
void expectWritten(const std::string& path, Written written, const std::multiset<std::string>& lines) {
    // Device paths such as /dev/full hold no content that could be compared after the run.
    if (path.rfind("/dev/", 0) == 0) {
        return;
    }
    SCOPED_TRACE(path);
    switch (written) {
        case Written::Yes:
            // Without expected lines the check is weaker: the file must merely differ from kOld.
            // That suits the time file, whose number changes from run to run.
            if (!lines.empty()) {
                EXPECT_EQ(linesOf(readFile(path)), lines);
            } else {
                EXPECT_NE(readFile(path), kOld);
            }
            break;
        case Written::No:
            EXPECT_FALSE(fileExists(path));
            break;
        case Written::Untouched:
            EXPECT_EQ(readFile(path), kOld);
            break;
    }
}

// Each row gets a folder with valid inputs and three old outputs, changes what it needs, and is
// then judged by the exit status, both streams in full, the three outputs and the names left in
// the folder.
TEST(Failures, EveryFailureIsReportedAndNoExistingFileChanges) {
    const FailureCase cases[] = {
        {"missing graph file", [](const TempDir& d, Paths& p) { p.graph = d.path("missing.tsv"); }, "50", 2,
         [](const Paths& p) { return "Unable to open file " + p.graph + countLine(1); },
         [](const Paths& p) { return noSuchFile("cannot open", "graph file", p.graph); }, Written::Untouched,
         Written::Untouched, Written::Untouched},
        {"missing merge list", [](const TempDir& d, Paths& p) { p.merge = d.path("missing.tsv"); }, "50", 2,
         [](const Paths&) { return "Unable to open file" + countLine(0); },
         [](const Paths& p) { return noSuchFile("cannot open", "merge list", p.merge); }, Written::Untouched,
         Written::Untouched, Written::Untouched},
        {"both inputs missing",
         [](const TempDir& d, Paths& p) {
             p.graph = d.path("missing-graph.tsv");
             p.merge = d.path("missing-merge.tsv");
         },
         "50", 2,
         [](const Paths& p) {
             // The "Unable to open file" texts carry no line feed, so they run into each other and
             // into the count line. The graph file's text holds its path and the merge list's does
             // not.
             return "Unable to open file " + p.graph + "Unable to open file" + countLine(0);
         },
         [](const Paths& p) {
             return noSuchFile("cannot open", "graph file", p.graph) +
                    noSuchFile("cannot open", "merge list", p.merge);
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"both inputs standard input",
         [](const TempDir&, Paths& p) {
             // Refused before anything is read, so the row expects not even the count line on
             // standard output.
             p.graph = "-";
             p.merge = "-";
         },
         "50", 2, [](const Paths&) { return std::string(); },
         [](const Paths&) {
             return std::string("coarsen: the graph file and the merge list cannot both be standard input\n");
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"graph file is a directory", [](const TempDir& d, Paths& p) { p.graph = d.path(""); }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths& p) { return "coarsen: cannot read graph file '" + p.graph + "': Is a directory\n"; },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"merge list is a directory", [](const TempDir& d, Paths& p) { p.merge = d.path(""); }, "50", 2,
         [](const Paths&) { return countLine(0); },
         [](const Paths& p) { return "coarsen: cannot read merge list '" + p.merge + "': Is a directory\n"; },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"graph path with a newline", [](const TempDir& d, Paths& p) { p.graph = d.path("new\nline.tsv"); },
         "50", 2, [](const Paths& p) { return "Unable to open file " + p.graph + countLine(1); },
         [](const Paths& p) {
             // Standard error spells the line feed in the path as a backslash and an n, which
             // keeps the message on one line, while standard output repeats the raw path. The
             // folder is taken from the merge path because the graph path cannot be used as it
             // stands.
             return noSuchFile("cannot open", "graph file", directoryOf(p.merge) + "new\\nline.tsv");
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"id text beyond int in the graph file",
         [](const TempDir& d, Paths& p) { p.graph = d.write("beyond.tsv", "1\t2\t1\n4294967298\t3\t1\n"); },
         "50", 2, [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             // 4294967298 is 2^32 + 2, so cut to 32 bits it would pass for vertex 2 and quietly
             // join that vertex's edges. The row makes sure it is refused instead.
             return "coarsen: id '4294967298' on line 2 of the graph file '" + p.graph +
                    "' does not fit in an int\n";
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"negative id text beyond int, with blanks and a carriage return",
         [](const TempDir& d, Paths& p) { p.graph = d.write("beyond.tsv", "1\t -2147483649\r\t1\n"); }, "50",
         2, [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             // Fields end at a space or tab only, so the carriage return belongs to the id and
             // appears in the message as an escape. The number itself is one below the smallest
             // int.
             return "coarsen: id '-2147483649\\r' on line 1 of the graph file '" + p.graph +
                    "' does not fit in an int\n";
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"space-separated graph file reads without a warning",
         [](const TempDir&, Paths& p) { p.graph = dataFile("space_separated.tsv"); }, "50", 0,
         [](const Paths&) { return countLine(1); }, [](const Paths&) { return std::string(); }, Written::Yes,
         Written::Yes, Written::Yes},
        {"merge list with a comment line; two ids are enough",
         [](const TempDir& d, Paths& p) { p.merge = d.write("short.tsv", "1\t2\n# pairs\n2\t3\n"); }, "50", 0,
         [](const Paths&) { return countLine(2); },
         [](const Paths& p) {
             // Half of 3 vertices is a budget of 1, which allows two contractions. 1 2 leaves 1
             // and 3 joined with weight 1, then 2 3 finds root 1 for 2 and contracts as well, so
             // one vertex and no edge remain.
             return "coarsen: warning: the coarse graph file '" + p.coarse +
                    "' is empty: no edge is left, and its one vertex is in the map file only\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"short merge-list line counted by its physical line number",
         [](const TempDir& d, Paths& p) { p.merge = d.write("short.tsv", "# pairs\n\n1\t2\n2\t\t\n"); }, "50",
         0, [](const Paths&) { return countLine(2); },
         [](const Paths& p) {
             // The comment and the empty line are no entries, so the count line says 2, yet they
             // count among the 4 lines and in the number of the bad one. Its two tabs leave the
             // second id empty.
             return "coarsen: warning: 1 of 4 lines in the merge list '" + p.merge +
                    "' lack two ids (first: line 4); such a field reads as 0\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"a malformed line before an id beyond int: only the id, which stops the run, is reported",
         [](const TempDir& d, Paths& p) {
             p.graph = d.write("beyond.tsv", "1\t2\t1\nweight\n4294967298\t3\t1\n");
         },
         "50", 2, [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             return "coarsen: id '4294967298' on line 3 of the graph file '" + p.graph +
                    "' does not fit in an int\n";
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"infinite combined weights are counted in a warning",
         [](const TempDir& d, Paths& p) { p.graph = d.write("inf.tsv", "1\t2\tinf\n2\t3\t1\n"); }, "50", 0,
         [](const Paths&) { return countLine(1); },
         [](const Paths&) {
             // Contracting 1 and 2 multiplies the weights between 2 and 3 by 1 + inf, once for the
             // edge into the survivor and once for the edge out of it, hence 2.
             return std::string(
                 "coarsen: warning: 2 combined weights came out infinite or not a number; weights above 1 "
                 "grow "
                 "with every contraction of their cluster\n");
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"every edge contracted: the coarse graph file is empty, and a warning says where the vertices are",
         [](const TempDir& d, Paths& p) {
             // Four vertices at 100 percent leave room for both pairs. They share no edge, so each
             // contraction uses up the only edge of its pair and the two clusters end up
             // unconnected.
             p.graph = d.write("pairs.tsv", "1\t2\t1\n3\t4\t1\n");
             p.merge = d.write("pairs-merge.tsv", "1\t2\n3\t4\n");
         },
         "100", 0, [](const Paths&) { return countLine(2); },
         [](const Paths& p) {
             return "coarsen: warning: the coarse graph file '" + p.coarse +
                    "' is empty: no edge is left, and its 2 vertices are in the map file only\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"a graph without edges gives an empty coarse graph file without a warning",
         [](const TempDir& d, Paths& p) { p.graph = d.write("zero.tsv", "1\t2\t0\n"); }, "50", 0,
         [](const Paths&) { return countLine(1); }, [](const Paths&) { return std::string(); }, Written::Yes,
         Written::Yes, Written::Yes},
        {"percent that holds no number", [](const TempDir&, Paths&) {}, "half", 0,
         [](const Paths&) { return countLine(1); },
         [](const Paths&) {
             // Percent 0 still allows one contraction, so this run writes new outputs and ends
             // with status 0.
             return std::string("coarsen: warning: percent 'half' holds no number; it reads as 0\n");
         },
         Written::Yes, Written::Yes, Written::Yes},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Paths paths{dir.write("graph.tsv", kGraph), dir.write("merge.tsv", kMerge),
                    dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld), dir.write("time.txt", kOld)};
        c.arrange(dir, paths);
        // Taken after arrange, so files that the row itself wrote are part of the list. Comparing
        // it again after the run shows any temporary file left behind and any output that
        // vanished.
        const std::vector<std::string> before = directoryEntries(dir.path(""));
        const CommandResult result =
            runCoarsenBinary({paths.graph, paths.merge, c.percent, "0", paths.coarse, paths.map, paths.time});
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.out, c.out(paths));
        EXPECT_EQ(result.err, c.err(paths));
        expectWritten(paths.coarse, c.coarse, {});
        expectWritten(paths.map, c.map, {});
        expectWritten(paths.time, c.time, {});
        EXPECT_EQ(directoryEntries(dir.path("")), before);
    }
}

// Path 1 - 2 - 3 - 4 - 5 - 6, weight 1: each listed pair is an edge of its own.
TEST(Failures, BudgetEdgeValuesAndOutOfRangeMergeEntries) {
    // The number of map lines follows from the budget: percent 0 allows one contraction and leaves
    // 5 of 6 vertices, a clamped huge percent lets all three pairs contract and leaves 3, and a
    // clamped negative one allows none and leaves 6.
    struct Case {
        const char* label;
        std::string merge;
        std::string percent;
        int clusters;  // map lines left of the six vertices
        std::string err;
    };
    // In the first row five bad entries stand ahead of 1 2. If one of them counted as a
    // contraction, budget 0 would be spent before the first valid pair and six map lines would
    // stay instead of five.
    const Case cases[] = {
        {"entries naming no vertex, or ids beyond int, are rejected and do not count",
         "-1\t2\n1\t99\n7\t1\n4294967297\t2\n1\t-4294967294\n1\t2\n3\t4\n", "0", 5, ""},
        {"percent nan gives budget 0", "1\t2\n3\t4\n5\t6\n", "nan", 5, ""},
        {"percent 1e300 clamps to the largest budget", "1\t2\n3\t4\n5\t6\n", "1e300", 3, ""},
        {"percent -1e300 clamps to the smallest budget", "1\t2\n3\t4\n5\t6\n", "-1e300", 6, ""},
        {"percent abc gives budget 0", "1\t2\n3\t4\n5\t6\n", "abc", 5,
         "coarsen: warning: percent 'abc' holds no number; it reads as 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string graph = dir.write("g.tsv", "1\t2\t1\n2\t3\t1\n3\t4\t1\n4\t5\t1\n5\t6\t1\n");
        std::string merge;
        // Rows list bare id pairs; each line feed becomes a tab, a 0 and a line feed, so "1 2"
        // reaches the binary as a full line of three fields.
        for (char ch : c.merge) {
            merge += ch == '\n' ? std::string("\t0\n") : std::string(1, ch);
        }
        const CommandResult result = runCoarsenBinary(
            {graph, dir.write("m.tsv", merge), c.percent, "0", dir.path("c"), dir.path("m"), dir.path("t")});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(parseMapFile(readFile(dir.path("m"))).members.size(), static_cast<std::size_t>(c.clusters));
    }
}

// Keeps the permission bits together with set-user-id, set-group-id and sticky. stat follows
// links, so for a link this is the mode of its target.
mode_t permissionsOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(Commit, ExistingOutputsKeepTheirPermissionsAndNewOnesFollowTheUmask) {
    TempDir dir;
    const Paths paths{dir.write("graph.tsv", kGraph), dir.write("merge.tsv", kMerge),
                      dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld), dir.path("time.txt")};
    ::chmod(paths.coarse.c_str(), 0604);
    ::chmod(paths.map.c_str(), 0750);
    // With umask 027 a new file made from 0666 gets 0640. The two old outputs carry 0604 and 0750,
    // which differ from that, so an output that took the default mode would be noticed.
    const CommandResult result = runCoarsenBinary(
        {paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, {}, "umask 027");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(linesOf(readFile(paths.coarse)), kCoarseLines);
    EXPECT_EQ(parseMapFile(readFile(paths.map)).members, kClusters);
    EXPECT_EQ(permissionsOf(paths.coarse), 0604u);
    EXPECT_EQ(permissionsOf(paths.map), 0750u);
    EXPECT_EQ(permissionsOf(paths.time), 0640u);
}

TEST(Commit, SymbolicLinkOutputStaysALinkToTheNewContent) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("elsewhere"));
    // The target lies in a folder of its own, so the test can tell whether the link or the file
    // behind it was replaced, and can look for leftovers beside the target.
    const std::string target = dir.write("elsewhere/coarse.tsv", kOld);
    const std::string link = dir.path("coarse-link.tsv");
    std::filesystem::create_symlink(target, link);
    const CommandResult result =
        runCoarsenBinary({dir.write("g.tsv", kGraph), dir.write("m.tsv", kMerge), "50", "0", link,
                          dir.path("map.txt"), dir.path("time.txt")});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(linesOf(readFile(target)), kCoarseLines);
    // The old target, now with new content, must be the single entry here: a temporary file made
    // next to it has to be gone.
    EXPECT_EQ(directoryEntries(dir.path("elsewhere")), std::vector<std::string>{"coarse.tsv"});
}

// Standard output captured into a file is still written in place: the coarse
// graph follows the count line instead of replacing the file.
TEST(Commit, StandardOutputAsAnOutputFollowsTheCountLine) {
    TempDir dir;
    const CommandResult result =
        runCoarsenBinary({dir.write("g.tsv", kGraph), dir.write("m.tsv", kMerge), "50", "0", "/dev/stdout",
                          dir.path("map.txt"), dir.path("time.txt")});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // rfind with position 0 matches at the start only, so this asserts that the count line comes
    // first. The rest of the output after it must be exactly the coarse graph.
    ASSERT_EQ(result.out.rfind(countLine(1), 0), 0u) << result.out;
    EXPECT_EQ(linesOf(result.out.substr(countLine(1).size())), kCoarseLines);
}

// A graph big enough that loading needs more memory than starting the
// program: a ring of n vertices with two chords each, and a merge list that
// contracts every other ring edge.
void writeRingGraph(const TempDir& dir, int n, std::string* graph, std::string* merge) {
    // Hands the two paths back to the caller while opening the files. Both streams are closed when
    // the function returns, so the files are complete before a run reads them.
    std::ofstream graphFile(*graph = dir.path("ring.tsv"));
    std::ofstream mergeFile(*merge = dir.path("ring-merge.tsv"));
    unsigned state = 12345;
    const auto next = [&state, n] {
        // A fixed start value gives the same chords on every call. The unsigned product wraps by
        // definition, and the shift below drops the low bits, which repeat quickly in a generator
        // of this kind.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(n)) + 1;
    };
    for (int v = 1; v <= n; ++v) {
        // v % n + 1 is the next vertex on the ring and takes n back to 1.
        graphFile << v << '\t' << v % n + 1 << "\t1\n"
                  << v << '\t' << next() << "\t0.5\n"
                  << v << '\t' << next() << "\t2\n";
        // Only odd vertices start a merge entry, so for an even n the pairs 1 2, 3 4, 5 6 and so
        // on share no vertex.
        if (v % 2 == 1) {
            mergeFile << v << '\t' << v % n + 1 << "\t0\n";
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro and Clang through __has_feature. The second test sits
// in an inner #if because a compiler without __has_feature could not parse it on the same line.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(Failures, MemoryLimitsEndInAReportedFailureOrCompleteFiles) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
    }
    TempDir inputs;
    std::string graph;
    std::string merge;
    writeRingGraph(inputs, 30000, &graph, &merge);
    // A run without a limit gives the content that every limited run which succeeds must
    // reproduce. It also shows that the inputs themselves are good before limits are blamed for a
    // failure.
    const CommandResult reference = runCoarsenBinary(
        {graph, merge, "50", "0", inputs.path("coarse"), inputs.path("map"), inputs.path("time")});
    ASSERT_EQ(reference.exitStatus, 0);
    const std::multiset<std::string> coarseLines = linesOf(readFile(inputs.path("coarse")));
    const std::multiset<std::string> mapLines = linesOf(readFile(inputs.path("map")));

    // "out of memory" alone: the limit was met before the run's steps began.
    const std::set<std::string> reports = {
        "coarsen: out of memory\n", "coarsen: out of memory while loading\n",
        "coarsen: out of memory while contracting\n", "coarsen: out of memory while writing\n"};
    std::set<std::string> seen;
    // Overwritten by each limit at which the program started, so after the loop it tells how the
    // last of them, normally the largest, ended.
    bool largestSucceeded = false;
    // Seventeen limits from 8000 to 40000 KiB. Where exactly memory runs out depends on the
    // machine, so no step is tied to one outcome; each must be either a reported failure or
    // complete files.
    for (int kilobytes = 8000; kilobytes <= 40000; kilobytes += 2000) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
        TempDir dir;
        const Paths paths{graph, merge, dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld),
                          dir.write("time.txt", kOld)};
        const std::vector<std::string> before = directoryEntries(dir.path(""));
        const CommandResult result =
            runCoarsenBinary({paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, {},
                             "ulimit -v " + std::to_string(kilobytes));
        // Too little to start any program: the loader or the shell's exec fails,
        // or the C++ runtime finds no room for its first exception (its
        // emergency pool is taken from the heap before main) and aborts.
        const bool notStarted =
            (result.exitStatus == 127 &&
             result.err.find("error while loading shared libraries") != std::string::npos) ||
            (result.exitStatus != 0 && result.err.rfind("sh: ", 0) == 0) ||
            (result.exitStatus == 128 + SIGABRT &&
             result.err == "terminate called without an active exception\n");
        // Such a run proves nothing about the program's own reports, so it does not count toward
        // seen or largestSucceeded. The old outputs must still be as they were.
        if (notStarted) {
            expectWritten(paths.coarse, Written::Untouched, {});
            expectWritten(paths.map, Written::Untouched, {});
            expectWritten(paths.time, Written::Untouched, {});
            continue;
        }
        largestSucceeded = result.exitStatus == 0;
        if (result.exitStatus == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(linesOf(readFile(paths.coarse)), coarseLines);
            EXPECT_EQ(linesOf(readFile(paths.map)), mapLines);
        } else {
            EXPECT_EQ(result.exitStatus, 2);
            // The whole of standard error must be one of the four reports, so a second line or a
            // mixed message fails as well.
            EXPECT_EQ(reports.count(result.err), 1u) << result.err;
            seen.insert(result.err);
            expectWritten(paths.coarse, Written::Untouched, {});
            expectWritten(paths.map, Written::Untouched, {});
            expectWritten(paths.time, Written::Untouched, {});
        }
        EXPECT_EQ(directoryEntries(dir.path("")), before);
    }
    // Guards the sweep itself: at least one limit has to run out during loading and the last one
    // has to suffice, otherwise the loop could pass without meeting either case.
    EXPECT_EQ(seen.count("coarsen: out of memory while loading\n"), 1u);
    EXPECT_TRUE(largestSucceeded);
}

// A graph of many lines, over several pages: cut to half, its later pages
// are gone, and the first touch of one raises SIGBUS.
std::string manyLines(int lines) {
    // A path in which line i joins i and i + 1: three lines give 1 2, 2 3 and 3 4, all of weight
    // 1.
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        text += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t1\n";
    }
    return text;
}

// Inputs that cannot be read whole fail with one line and status 2, whatever
// the input is: a file cut while it is read (by the fault injection library,
// as soon as it is mapped), standard input closed or endless, an id of
// thousands of digits. No output file changes.
TEST(Failures, InputsThatCannotBeReadWholeFailCleanly) {
    // A shell prefix that loads the fault injection library into the binary. The sanitizer would
    // otherwise object that its runtime is not first in the load order. The closing separator lets
    // shrinking append a further export.
    const std::string preload = std::string("export LD_PRELOAD=") + FAULT_INJECTION_LIBRARY +
                                " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0; ";
    // The path goes to the library through the environment, and the library cuts that file once
    // the binary maps it. The quotes let the path hold blanks.
    const auto shrinking = [&preload](const std::string& path) {
        return preload + "export COARSEN_SHRINK_MAPPED='" + path + "'";
    };
    struct Case {
        const char* label;
        std::string graph;  // "-" or a name in the folder
        std::string merge;
        std::string graphText;
        std::string mergeText;
        std::string shell;  // run first; SHRUNK stands for the path to cut
        std::string shrunk;
        std::string err;  // PATH stands for the path of the input that fails
        bool threadsOne = false;
        bool limitsAddressSpace = false;
    };
    // ulimit -v counts KiB, so the limit of 1000000 in the endless rows is 1024000000 bytes, and
    // half of that is the 512000000 named here. Changing the limit in those rows means changing
    // this text too.
    const std::string bound = "it holds more than 512000000 bytes, half of the memory the run may use";
    // In the last row the id has 1 + 20 + 1 + 9 + 2 + 100 = 133 bytes. The first 31 are shown,
    // because the next character takes two bytes and would be split; the control byte among them
    // is printed as an escape.
    const Case cases[] = {
        {"graph file cut over many pages", "graph.tsv", "merge.tsv", manyLines(20000), kMerge, "",
         "graph.tsv", "coarsen: cannot read graph file 'PATH': the file shrank while it was read\n"},
        {"graph file cut over many pages, one thread", "graph.tsv", "merge.tsv", manyLines(20000), kMerge, "",
         "graph.tsv", "coarsen: cannot read graph file 'PATH': the file shrank while it was read\n", true},
        {"graph file cut within its one page: no SIGBUS, the size tells", "graph.tsv", "merge.tsv", kGraph,
         kMerge, "", "graph.tsv",
         "coarsen: cannot read graph file 'PATH': the file shrank while it was read\n"},
        {"merge list cut", "graph.tsv", "merge.tsv", kGraph, manyLines(20000), "", "merge.tsv",
         "coarsen: cannot read merge list 'PATH': the file shrank while it was read\n"},
        {"closed standard input", "-", "merge.tsv", "", kMerge, "exec 0<&-", "",
         "coarsen: cannot read graph file '-': Bad file descriptor\n"},
        {"closed standard input as the merge list", "graph.tsv", "-", kGraph, "", "exec 0<&-", "",
         "coarsen: cannot read merge list '-': Bad file descriptor\n"},
        {"endless zeros", "-", "merge.tsv", "", kMerge, "exec 0</dev/zero; ulimit -v 1000000", "",
         "coarsen: cannot read graph file '-': " + bound + "\n", true, true},
        {"endless /dev/full", "-", "merge.tsv", "", kMerge, "exec 0<>/dev/full; ulimit -v 1000000", "",
         "coarsen: cannot read graph file '-': " + bound + "\n", true, true},
        {"an id of 5000 digits is shortened", "graph.tsv", "merge.tsv",
         "1\t2\t1\n1\t" + std::string(5000, '7') + "\t1\n", kMerge, "", "",
         "coarsen: id '77777777777777777777777777777777...' of 5000 bytes on line 2 of the graph file "
         "'PATH' does not fit in an int\n"},
        {"a shortened id is cut on a character's start and stays escaped", "graph.tsv", "merge.tsv",
         "1\t2\t1\n-" + std::string(20, '9') + "\x01" + std::string(9, '9') + "\xC3\xA9" +
             std::string(100, '9') + "\t2\t1\n",
         kMerge, "", "",
         "coarsen: id '-" + std::string(20, '9') + "\\x01" + std::string(9, '9') +
             "...' of 133 bytes on line 2 of the graph file 'PATH' does not fit in an int\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.limitsAddressSpace && kAddressSanitizer) {
            continue;  // the sanitizer reserves more address space than the limit leaves
        }
        TempDir dir;
        // A dash is passed on as it is; what standard input then holds is decided by the row's
        // shell commands.
        const std::string graph = c.graph == "-" ? "-" : dir.write(c.graph, c.graphText);
        const std::string merge = c.merge == "-" ? "-" : dir.write(c.merge, c.mergeText);
        const Paths paths{graph, merge, dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld),
                          dir.write("time.txt", kOld)};
        const std::vector<std::string> before = directoryEntries(dir.path(""));
        std::string shell = c.shell;
        if (!c.shrunk.empty()) {
            shell = shrinking(dir.path(c.shrunk));
        }
        if (c.threadsOne) {
            // The separator goes in only when commands stand before it, since a shell rejects a
            // line that begins with a semicolon.
            shell += std::string(shell.empty() ? "" : "; ") + "export COARSEN_THREADS=1";
        }
        const CommandResult result = runCoarsenBinary(
            {paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, {}, shell);
        std::string err = c.err;
        // The cut file is the one that fails; otherwise it is the graph file. The rows that read a
        // closed or endless standard input spell out the dash and have no PATH to fill in.
        const std::string failing = !c.shrunk.empty() ? dir.path(c.shrunk) : graph;
        if (const std::size_t at = err.find("PATH"); at != std::string::npos) {
            err.replace(at, 4, failing);
        }
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err, err);
        expectWritten(paths.coarse, Written::Untouched, {});
        expectWritten(paths.map, Written::Untouched, {});
        expectWritten(paths.time, Written::Untouched, {});
        EXPECT_EQ(directoryEntries(dir.path("")), before);
    }
}

TEST(Failures, FileSizeLimitIsReportedAsFileTooLarge) {
    TempDir dir;
    // The complete graph on 1..20: 380 coarse lines, far beyond 1024 bytes;
    // the map file and the time file stay below.
    std::string complete;
    // Each pair is written once with the smaller id first, 190 lines in all; the coarse file lists
    // both directions of what is left.
    for (int u = 1; u <= 20; ++u) {
        for (int v = u + 1; v <= 20; ++v) {
            complete += std::to_string(u) + "\t" + std::to_string(v) + "\t1\n";
        }
    }
    const Paths paths{dir.write("graph.tsv", complete), dir.write("merge.tsv", kMerge),
                      dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld), dir.write("time.txt", kOld)};
    const std::vector<std::string> before = directoryEntries(dir.path(""));
    // Crossing the limit raises SIGXFSZ, which kills a process by default. Status 2 and a "File
    // too large" message therefore need the signal to be out of the way, so that the write returns
    // an error instead.
    const CommandResult result = runCoarsenBinary(
        {paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, {}, "ulimit -f 2");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, countLine(1));
    EXPECT_EQ(result.err, "coarsen: cannot write coarse graph file '" + paths.coarse + "': File too large\n");
    expectWritten(paths.coarse, Written::Untouched, {});
    expectWritten(paths.map, Written::Untouched, {});
    expectWritten(paths.time, Written::Untouched, {});
    EXPECT_EQ(directoryEntries(dir.path("")), before);
}

// A pipe whose reading end is already closed: every write to it fails.
struct ClosedPipe {
    ClosedPipe() {
        int ends[2];
        // Close-on-exec keeps both ends from leaking into children by inheritance. A child should
        // see the writing end only where a test hands it over as one of its streams.
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            writeEnd = ends[1];
        }
    }
    // The object owns the descriptor and must not be copied, or two destructors would close the
    // same number. If pipe2 failed, writeEnd is still -1.
    ~ClosedPipe() { ::close(writeEnd); }
    int writeEnd = -1;
};

TEST(Failures, FailedStandardOutputIsReportedAndTheFilesAreStillWritten) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const ClosedPipe pipe;
    struct Case {
        const char* label;
        int out;
        std::string reason;
    };
    // Three ways for a write to fail: a full device, a descriptor that is not open, and a pipe
    // nobody reads. The pipe row also needs SIGPIPE not to end the run before it can report the
    // reason.
    const Case cases[] = {
        {"full device", full, "No space left on device"},
        {"closed descriptor", ChildStreams::kClosed, "Bad file descriptor"},
        {"pipe without a reader", pipe.writeEnd, "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Paths paths{dir.write("graph.tsv", kGraph), dir.write("merge.tsv", kMerge),
                          dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld), dir.path("time.txt")};
        const CommandResult result = runCoarsenBinary(
            {paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, {c.out});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err, "coarsen: cannot write standard output: " + c.reason + "\n");
        // Trouble with standard output changes the exit status but does not hold back the files,
        // so all three must be new.
        expectWritten(paths.coarse, Written::Yes, kCoarseLines);
        EXPECT_EQ(parseMapFile(readFile(paths.map)).members, kClusters);
        EXPECT_TRUE(fileExists(paths.time));
        // The time file did not exist before this run, so the list is spelled out in place of a
        // comparison with an earlier one. The outer parentheses keep the macro from splitting the
        // braces at the commas.
        EXPECT_EQ(directoryEntries(dir.path("")),
                  (std::vector<std::string>{"coarse.tsv", "graph.tsv", "map.txt", "merge.tsv", "time.txt"}));
    }
    ::close(full);
}

// Nothing can be reported when standard error itself fails; the run must
// still end with its own status instead of being killed.
TEST(Failures, ClosedPipeOnStandardErrorEndsWithStatusTwoWhenAnythingFailed) {
    const ClosedPipe pipe;
    struct Case {
        const char* label;
        const char* graph;  // null: missing
        int exitStatus;
        Written outputs;
    };
    // A named string because the rows keep only a pointer to its characters; it has to live as
    // long as the table. The extra line lacks its fields, so it earns a warning but adds no edge.
    const std::string withWord = std::string(kGraph) + "weight\n";
    // The middle row is the telling one: the run would succeed with a warning, but the warning
    // cannot be written, so the outputs are new and the status is 2 all the same.
    const Case cases[] = {
        {"missing graph file", nullptr, 2, Written::Untouched},
        {"warning about a line without numbers", withWord.c_str(), 2, Written::Yes},
        {"clean run, nothing to report", kGraph, 0, Written::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Paths paths{c.graph == nullptr ? dir.path("missing.tsv") : dir.write("graph.tsv", c.graph),
                          dir.write("merge.tsv", kMerge), dir.write("coarse.tsv", kOld),
                          dir.write("map.txt", kOld), dir.write("time.txt", kOld)};
        const std::vector<std::string> before = directoryEntries(dir.path(""));
        ChildStreams streams;
        streams.err = pipe.writeEnd;
        const CommandResult result = runCoarsenBinary(
            {paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, streams);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        // A search rather than an equality, because with a missing graph file the "Unable to open
        // file" text stands before the count line.
        EXPECT_NE(result.out.find(countLine(1)), std::string::npos);
        expectWritten(paths.coarse, c.outputs,
                      c.outputs == Written::Yes ? kCoarseLines : std::multiset<std::string>{});
        expectWritten(paths.map, c.outputs, {});
        EXPECT_EQ(directoryEntries(dir.path("")), before);
    }
}

TEST(Failures, FifoOutputWhoseReaderLeavesEarlyIsReportedAsABrokenPipe) {
    TempDir dir;
    std::string graph;
    std::string merge;
    // 60000 coarse lines, far more than a pipe holds.
    writeRingGraph(dir, 10000, &graph, &merge);
    const std::string fifo = dir.path("coarse.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string map = dir.write("map.txt", kOld);
    const std::string time = dir.write("time.txt", kOld);
    // The FIFO is already in this list, so it must still be there after the run, neither replaced
    // by a regular file nor removed.
    const std::vector<std::string> before = directoryEntries(dir.path(""));

    // Opened before the run so that the run's open does not wait; the reader
    // takes one byte and leaves.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Waits up to a minute for the first data, takes one byte and closes the only reading end. The
    // run is then stopped by a full pipe or still writing, and its next write finds no reader.
    std::thread leaving([reader] {
        pollfd wait{reader, POLLIN, 0};
        char byte = 0;
        if (::poll(&wait, 1, 60000) == 1 && ::read(reader, &byte, 1) < 0) {
            ADD_FAILURE() << "the reader got nothing";
        }
        ::close(reader);
    });
    const CommandResult result = runCoarsenBinary({graph, merge, "50", "0", fifo, map, time});
    // Joined before the checks, so the thread has finished with the descriptor and with its own
    // failure report.
    leaving.join();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "coarsen: cannot write coarse graph file '" + fifo + "': Broken pipe\n");
    expectWritten(map, Written::Untouched, {});
    expectWritten(time, Written::Untouched, {});
    EXPECT_EQ(directoryEntries(dir.path("")), before);
}

// ---------------------------------------------------------------------------
// Output faults. Every row runs the binary on a folder of its own and checks
// the status, the whole of standard error, and the bytes (and permission
// bits) of every file in the folder before and after: a failed run leaves
// each one as it was and no .NAME.coarsen-XXXXXX behind, unless the row says
// which temporary files the run names as left. Rows that need what this
// machine may not allow (another user, a mount, file attributes) skip with
// the reason.

namespace fs = std::filesystem;

// Every entry of a folder, recursively: relative path -> what it is.
using Snapshot = std::map<std::string, std::string>;

// relative is empty for the root and ends in a slash below it, so keys read like "sub/map.txt".
// Each value joins the kind of entry with its mode or content, and comparing two maps therefore
// covers names, types, permissions and bytes.
void snapshotInto(const std::string& root, const std::string& relative, Snapshot* snapshot) {
    for (const auto& entry : fs::directory_iterator(root + relative)) {
        const std::string name = relative + entry.path().filename().string();
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        char mode[16];
        // For a file of mode 0644 the value starts "file 0644: ", so a change of permissions shows
        // even when the bytes stay the same. A FIFO gets its own branch below because opening it
        // to read could block.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        if (S_ISLNK(status.st_mode)) {
            (*snapshot)[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (S_ISDIR(status.st_mode)) {
            (*snapshot)[name] = std::string("folder ") + mode;
            snapshotInto(root, name + "/", snapshot);
        } else if (S_ISFIFO(status.st_mode)) {
            (*snapshot)[name] = "fifo";
        } else if (S_ISREG(status.st_mode)) {
            (*snapshot)[name] = std::string("file ") + mode + ": " + readFile(entry.path().string());
        } else {
            (*snapshot)[name] = "other";
        }
    }
}

Snapshot snapshotOf(const std::string& root) {
    Snapshot snapshot;
    snapshotInto(root, "", &snapshot);
    return snapshot;
}

constexpr std::string_view kTemporaryMark = ".coarsen-";
constexpr std::size_t kSuffixLength = 6;

// The cast matters because isalnum is undefined for negative values, which a plain char can hold.
bool isSuffixCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// .NAME.coarsen-XXXXXX, the name of a temporary file, as the last part of path.
bool isTemporaryName(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // The length is tested first, since the subtraction would wrap for a short name. For
    // .map.txt.coarsen-aB3xY9, 23 characters less 9 and 6 put the mark at 8.
    const std::size_t mark = name.size() >= kTemporaryMark.size() + kSuffixLength
                                 ? name.size() - kTemporaryMark.size() - kSuffixLength
                                 : std::string::npos;
    return name.size() > 1 && name.front() == '.' && mark != std::string::npos &&
           name.compare(mark, kTemporaryMark.size(), kTemporaryMark) == 0 &&
           std::all_of(name.end() - kSuffixLength, name.end(), isSuffixCharacter);
}

// The random part of temporary names, as the rows spell it.
std::string withTemporaryNamesMasked(std::string text) {
    for (std::size_t at = text.find(kTemporaryMark); at != std::string::npos;
         at = text.find(kTemporaryMark, at + 1)) {
        const std::size_t suffix = at + kTemporaryMark.size();
        // A mark without six letters or digits after it is left as it stands. The replacement has
        // the same length, so the search can go on from the next character.
        if (suffix + kSuffixLength <= text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(suffix),
                        text.begin() + static_cast<std::ptrdiff_t>(suffix + kSuffixLength),
                        isSuffixCharacter)) {
            text.replace(suffix, kSuffixLength, "XXXXXX");
        }
    }
    return text;
}

// Works on its own copy, so the caller can compare the sizes of both snapshots to learn how many
// temporary files there were.
Snapshot withoutTemporaries(Snapshot snapshot) {
    std::erase_if(snapshot, [](const auto& entry) { return isTemporaryName(entry.first); });
    return snapshot;
}

int countTemporaries(const std::string& root) {
    int count = 0;
    for (const auto& [name, what] : snapshotOf(root)) {
        count += isTemporaryName(name) ? 1 : 0;
    }
    return count;
}

// How a row starts the binary, beyond its arguments.
struct Launch {
    std::vector<std::string> wrapper;      // words before the binary, looked up on PATH
    std::vector<std::string> environment;  // NAME=VALUE, replacing an inherited NAME
    std::function<void(pid_t)> during;     // runs beside the child, given its pid
    int timeoutSeconds = 60;               // then the child is killed
};

CommandResult launchCoarsen(const std::vector<std::string>& args, const Launch& launch) {
    // A folder of its own for the two captured streams, since files in the row's folder would turn
    // up in its snapshots.
    TempDir capture;
    const std::string outPath = capture.path("stdout");
    const std::string errPath = capture.path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal that the test runner ignores would stay ignored across exec. Resetting these makes
    // the child start with the usual reactions, whatever the runner or its parent had set.
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&defaults, signal);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn pays no attention to the two signal sets above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The wrapper comes first and ends by running the words after it, so the binary and its
    // arguments arrive unchanged. argv points into these strings, which must not move or change
    // until the child has started.
    std::vector<std::string> words = launch.wrapper;
    words.emplace_back(COARSEN_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const bool replaced = std::any_of(
            launch.environment.begin(), launch.environment.end(), [&text](const std::string& added) {
                // Compares up to and including the equals sign, so an added COARSEN_THREADS=1
                // drops an inherited COARSEN_THREADS=8 but not a longer name that merely begins
                // alike. That leaves one entry per name and no doubt about which wins.
                return text.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
            });
        if (!replaced) {
            variables.push_back(text);
        }
    }
    variables.insert(variables.end(), launch.environment.begin(), launch.environment.end());
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    pid_t child = 0;
    // Looks the first word up on PATH, which the wrappers need. The error number is the return
    // value, not errno.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    std::thread beside;
    if (launch.during) {
        // Started after the spawn because the function needs the child's pid. Its own waits have
        // to cover whatever the child has or has not done by then.
        beside = std::thread(launch.during, child);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(launch.timeoutSeconds);
    bool killed = false;
    // Polls in place of a blocking wait so that the deadline can be enforced. After the kill it
    // keeps going until the child is reaped, which also fills in status.
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run took longer than " << launch.timeoutSeconds << " s and is killed";
            ::kill(child, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The thread may still be using the row's Folder and recording what it expects, so it is
    // joined before anything is returned.
    if (beside.joinable()) {
        beside.join();
    }
    CommandResult result;
    // A death by signal is reported as a shell would: SIGTERM, number 15, becomes 143. An ordinary
    // exit with the same number would look no different.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// One row's folder: the inputs, three outputs holding old bytes, and how the binary is started.
struct Folder {
    TempDir dir;
    Paths paths;
    Launch launch;
    // Set when the row itself changes the folder while the binary runs.
    std::optional<Snapshot> expected;
    // Needed where a row leaves something that hinders the cleanup of the folder, such as an
    // append-only mark, which must go before the files can be deleted.
    std::vector<std::string> undo;  // shell commands run after the binary ended
    std::string root() const { return dir.path(""); }
    // Spelled with six X, the form that withTemporaryNamesMasked gives to the real names, so
    // expected and actual messages can be compared as plain text.
    std::string temporaryOf(const std::string& name) const { return root() + "." + name + ".coarsen-XXXXXX"; }
};

// One row of the fault table. arrange does all the preparation, and err is called after the run
// because it needs the paths that arrange settled on. Without a check of its own, a row demands
// that each file be just as it was.
struct OutputFaultCase {
    std::string label;
    // Arranges the folder; returns why the row cannot run on this machine, or "".
    std::function<std::string(Folder&)> arrange;
    int exitStatus;
    bool inputsRead;  // standard output holds the count line
    std::function<std::string(const Folder&)> err;
    int leftovers = 0;  // temporary files the run names as left behind
    // For rows whose outputs change on purpose: checks them in place of the
    // equality of every file (leftovers already taken out of after).
    std::function<void(const Folder&, const Snapshot& before, const Snapshot& after)> check = nullptr;
};

bool shellSucceeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Meant for paths that hold no single quote, since one would end the quoting early.
std::string shellWord(const std::string& text) {
    return "'" + text + "'";
}

// Three different texts, so a restore that put one output's old content under another's name would
// be seen.
const std::string kOldCoarse = "old coarse graph\n";
const std::string kOldMap = "old map\n";
const std::string kOldTime = "old time\n";

std::string line(const std::string& message) {
    return "coarsen: " + message + "\n";
}

std::string fileFault(const std::string& action, const std::string& role, const std::string& path,
                      const std::string& reason) {
    return line(action + " " + role + " '" + path + "': " + reason);
}

// The run's message when the time file, the last output, cannot replace its target.
std::string timeFileBusy(const Folder& f) {
    return fileFault("cannot replace", "time file", f.paths.time, "Device or resource busy");
}
std::string timeFileNotPermitted(const Folder& f) {
    return fileFault("cannot replace", "time file", f.paths.time, "Operation not permitted");
}

// The fault injection library with these faults (see FaultInjection.cpp).
std::string injecting(Folder& folder, const std::string& faults) {
    // Returns an empty string, or the reason to skip, so a row can pass the result straight on. In
    // the faults, a number after @ picks one call by its count, and a name without a number stands
    // for all calls of that kind.
    if (kAddressSanitizer && faults.find("out-of-memory") != std::string::npos) {
        return "the address sanitizer replaces malloc, which the injected fault takes over";
    }
    const bool memory = faults.find("out-of-memory") != std::string::npos;
    // Replaces the whole list of added variables, so a row that wants more of them has to append
    // after this call.
    folder.launch.environment = {
        std::string("LD_PRELOAD=") + (memory ? MEMORY_FAULT_INJECTION_LIBRARY : FAULT_INJECTION_LIBRARY),
        "COARSEN_FAULTS=" + faults, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    if (memory) {
        // Every allocation fails from then on: a worker thread could not even
        // hand its exception over (the run then ends by SIGABRT, whose row is
        // below), so the writers run on the calling thread.
        folder.launch.environment.emplace_back("COARSEN_THREADS=1");
    }
    return "";
}

std::string asNobody(Folder& folder) {
    if (::geteuid() != 0) {
        return "running coarsen as another user needs root";
    }
    // Being root is not enough: the binary may sit below a folder closed to other users. Trying
    // test -x under the other id finds that out before the run and gives a reason to skip.
    if (!shellSucceeds("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " COARSEN_BINARY)) {
        return "setpriv cannot run coarsen as user 65534 here";
    }
    ::chmod(folder.root().c_str(), 0755);
    folder.launch.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    return "";
}

// Why chattr +a cannot be set on path here, or "" (and path as it was).
std::string appendOnlyRefused(const std::string& path) {
    // Sets the mark and takes it off again, as a trial for rows that set it later from the side
    // thread, where it would be too late to skip.
    if (!shellSucceeds("chattr +a " + shellWord(path))) {
        return "chattr +a is refused here (no CAP_LINUX_IMMUTABLE, or a file system without it)";
    }
    shellSucceeds("chattr -a " + shellWord(path));
    return "";
}

// chattr +a on path, undone after the run; a reason when it cannot be set.
std::string appendOnly(Folder& folder, const std::string& path) {
    if (!shellSucceeds("chattr +a " + shellWord(path))) {
        return "chattr +a is refused here (no CAP_LINUX_IMMUTABLE, or a file system without it)";
    }
    // An append-only file cannot be deleted, so without this the temporary folder could not be
    // cleared away.
    folder.undo.push_back("chattr -a " + shellWord(path));
    return "";
}

void makeFifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Waits until the run has created count temporary files in root.
bool awaitTemporaries(const std::string& root, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the folder because the run gives no other sign of how far it has come. The 30 seconds
    // are an upper bound that is reached only when something is wrong; then the caller gets false
    // and must not count on the files.
    while (countTemporaries(root) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run made no " << count << " temporary files";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads a FIFO output to its end, as its reader would.
void drainFifo(const std::string& path) {
    // Opened without blocking, so this returns at once even if the run has not reached the FIFO
    // yet.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        // A result of 0 means that no writer is connected, which is also true before the run opens
        // the FIFO. It therefore counts as the end only once some bytes have come through.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            seen = true;
        } else if (n == 0 && seen) {
            break;
        }
    }
    ::close(fd);
}

// Feeds a FIFO input once the run opens it, after calling changeFolder.
void feedFifo(const std::string& path, const std::string& content,
              const std::function<void()>& changeFolder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = -1;
    // A non-blocking open for writing fails with ENXIO while nobody reads, so the first success
    // marks the moment the run opened its input. Any other error, or 30 seconds without a reader,
    // fails the test.
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run never opened its input " << path;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The run has its input open but no bytes yet, so the change falls after the checks made at
    // the start and before the graph is loaded.
    changeFolder();
    ::fcntl(fd, F_SETFL, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

void replaceByLink(const std::string& path, const std::string& target) {
    ::unlink(path.c_str());
    // The old name has to go first, as symlink does not overwrite. A relative target is resolved
    // from the folder the link is in, so "coarse.tsv" means the file beside it.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
}

// A new file renamed over path.
void replaceByRegularFile(const Folder& folder, const std::string& path) {
    // The path keeps its name and is still a regular file, but a different one. A check of the
    // name or the type would notice nothing; the identity of the file has to be compared.
    const std::string other = folder.dir.write("other.txt", "other\n");
    EXPECT_EQ(::rename(other.c_str(), path.c_str()), 0);
}

// The graph file is a FIFO: change runs once the run opens it, before the
// graph is fed, and the folder as it leaves is what the run must keep.
std::string changeWhileLoading(Folder& f, std::function<void(Folder&)> change) {
    f.paths.graph = f.dir.path("graph.fifo");
    makeFifo(f.paths.graph);
    // The thread works on the caller's Folder through this pointer, so that object must stay in
    // place until launchCoarsen has joined the thread.
    Folder* const folder = &f;
    f.launch.during = [folder, change = std::move(change)](pid_t) {
        feedFifo(folder->paths.graph, kGraph, [folder, &change] {
            change(*folder);
            // The picture after the change is what the run must leave behind, so it takes the
            // place of the snapshot made before the run.
            folder->expected = snapshotOf(folder->root());
        });
    };
    return "";
}

// The time file is a FIFO, opened last: change runs once the run has made
// the other two temporary files, while the outputs are written.
std::string changeWhileWriting(Folder& f, std::function<void(Folder&)> change) {
    f.paths.time = f.dir.path("time.fifo");
    makeFifo(f.paths.time);
    Folder* const folder = &f;
    f.launch.during = [folder, change = std::move(change)](pid_t) {
        // Two temporary files mean that the coarse graph and map files are under way and the run
        // is at or near the opening of the FIFO, where it has to wait for a reader.
        if (awaitTemporaries(folder->root(), 2)) {
            change(*folder);
            // The two files in progress are left out, since they must be gone by the end.
            folder->expected = withoutTemporaries(snapshotOf(folder->root()));
        }
        // Done even if the wait above failed; without a reader the run would hang on the FIFO
        // until the timeout kills it.
        drainFifo(folder->paths.time);
    };
    return "";
}

std::string leadsElsewhere(const std::string& role, const std::string& path) {
    return line("cannot replace " + role + " '" + path +
                "': it leads to another file than when the run started");
}

// A signal while the outputs are written: the time file is a FIFO, opened
// last, so the run waits on it with the other two temporary files made.
OutputFaultCase signalDuringTheWrite(int signal, const char* name) {
    // Nobody reads the FIFO, so the run cannot finish by itself and the signal decides how it
    // ends. The expected status is 128 plus its number, with nothing on standard error and no
    // temporary file in the folder.
    return {std::string(name) + " while the outputs are written removes every temporary file",
            [signal](Folder& f) {
                f.paths.time = f.dir.path("time.fifo");
                makeFifo(f.paths.time);
                // Copied by value, so the thread needs nothing from the Folder itself.
                const std::string root = f.root();
                f.launch.during = [root, signal](pid_t child) {
                    if (awaitTemporaries(root, 2)) {
                        ::kill(child, signal);
                    }
                };
                return std::string();
            },
            128 + signal, true, [](const Folder&) { return std::string(); }};
}

// The outputs of a clean run are new; every other file kept its bytes.
void expectNewOutputs(const Folder& f, const Snapshot& before, const Snapshot& after) {
    EXPECT_EQ(linesOf(readFile(f.paths.coarse)), kCoarseLines);
    EXPECT_EQ(parseMapFile(readFile(f.paths.map)).members, kClusters);
    // The processor time written there cannot be predicted, so it is enough that the old text is
    // gone.
    EXPECT_NE(readFile(f.paths.time), kOldTime);
    Snapshot unchangedBefore = before;
    Snapshot unchangedAfter = after;
    // What remains after dropping the three outputs, inputs and bystanders alike, must be the same
    // on both sides. The names are fixed, so this check suits rows that keep the default output
    // paths.
    for (const char* const name : {"coarse.tsv", "map.txt", "time.txt"}) {
        unchangedBefore.erase(name);
        unchangedAfter.erase(name);
    }
    EXPECT_EQ(unchangedAfter, unchangedBefore);
}

// Builds the table in groups, from clashing paths through races and failed replacements to
// leftovers and full disks. The false or true after the status tells whether the inputs were read,
// so it also separates faults found at the start from those met while writing or committing.
std::vector<OutputFaultCase> outputFaultCases() {
    const auto none = [](const Folder&) { return std::string(); };
    std::vector<OutputFaultCase> cases = {
        // 1. Two outputs that lead to one file, a link to a file not created yet included.
        {"an output that is a link to another output not created yet",
         [](Folder& f) {
             ::unlink(f.paths.map.c_str());
             // The link points at map.txt, which does not exist at this point, so there is no file
             // whose identity could be compared. The clash can be found only by following the link
             // to the name it leads to.
             f.paths.coarse = f.dir.path("link");
             ::symlink("map.txt", f.paths.coarse.c_str());
             return std::string();
         },
         2, false,
         [](const Folder& f) {
             return sameFile("map file", f.paths.map, "coarse graph file", f.paths.coarse);
         }},
        {"a chain of links from another folder to an output not created yet",
         [](Folder& f) {
             ::unlink(f.paths.time.c_str());
             // "first" leads to sub/second, which leads to ../time.txt. That last step counts from
             // sub, not from the folder of the first link, and so ends at the time file.
             fs::create_directory(f.dir.path("sub"));
             ::symlink("../time.txt", f.dir.path("sub/second").c_str());
             ::symlink("sub/second", f.dir.path("first").c_str());
             f.paths.map = f.dir.path("first");
             return std::string();
         },
         2, false,
         [](const Folder& f) { return sameFile("time file", f.paths.time, "map file", f.paths.map); }},
        {"map file is the coarse graph file spelled with ./",
         [](Folder& f) {
             f.paths.map = f.dir.path("./coarse.tsv");
             return std::string();
         },
         2, false,
         [](const Folder& f) {
             return sameFile("map file", f.paths.map, "coarse graph file", f.paths.coarse);
         }},
        {"time file is a hard link to the map file",
         [](Folder& f) {
             // Two names for one existing file, and no link to follow. The paths stay different
             // however they are resolved; only the file behind them is the same.
             f.paths.time = f.dir.path("link.txt");
             ::link(f.paths.map.c_str(), f.paths.time.c_str());
             return std::string();
         },
         2, false,
         [](const Folder& f) { return sameFile("time file", f.paths.time, "map file", f.paths.map); }},
        {"one new file spelled twice",
         [](Folder& f) {
             // The folder has to exist, otherwise sub/.. would lead nowhere and the second
             // spelling would fail for another reason.
             fs::create_directory(f.dir.path("sub"));
             f.paths.coarse = f.dir.path("new.tsv");
             f.paths.map = f.dir.path("sub/../new.tsv");
             return std::string();
         },
         2, false,
         [](const Folder& f) {
             return sameFile("map file", f.paths.map, "coarse graph file", f.paths.coarse);
         }},

        // 2. The same, by a race.
        {"an output replaced by a link to another output while the graph loads",
         [](Folder& f) {
             return changeWhileLoading(f, [](Folder& g) { replaceByLink(g.paths.map, "coarse.tsv"); });
         },
         2, true,
         [](const Folder& f) {
             return sameFile("map file", f.paths.map, "coarse graph file", f.paths.coarse);
         }},
        {"an output replaced by a link to another output while the outputs are written",
         [](Folder& f) {
             // Here the change comes when the coarse graph and map files are already written
             // beside their targets, so it has to be caught by a check made after the writing and
             // before the first replacement.
             return changeWhileWriting(f, [](Folder& g) { replaceByLink(g.paths.map, "coarse.tsv"); });
         },
         2, true,
         [](const Folder& f) {
             return sameFile("map file", f.paths.map, "coarse graph file", f.paths.coarse);
         }},
        {"an output that leads to another file by the time of the commit",
         [](Folder& f) {
             f.dir.write("other.txt", "other\n");
             return changeWhileWriting(f, [](Folder& g) { replaceByLink(g.paths.map, "other.txt"); });
         },
         2, true, [](const Folder& f) { return leadsElsewhere("map file", f.paths.map); }},

        {"an output replaced by a link to another file while the graph loads",
         [](Folder& f) {
             f.dir.write("other.txt", "other\n");
             return changeWhileLoading(f, [](Folder& g) { replaceByLink(g.paths.map, "other.txt"); });
         },
         2, true, [](const Folder& f) { return leadsElsewhere("map file", f.paths.map); }},
        {"an output replaced by another regular file while the graph loads",
         [](Folder& f) {
             // The run compares the file it finds now with the one it saw at the start. The new
             // file must survive: the expected folder is the one taken after the swap.
             return changeWhileLoading(f, [](Folder& g) { replaceByRegularFile(g, g.paths.coarse); });
         },
         2, true, [](const Folder& f) { return leadsElsewhere("coarse graph file", f.paths.coarse); }},
        {"an output replaced by another regular file by the time of the commit",
         [](Folder& f) {
             return changeWhileWriting(f, [](Folder& g) { replaceByRegularFile(g, g.paths.map); });
         },
         2, true, [](const Folder& f) { return leadsElsewhere("map file", f.paths.map); }},

        // 3. Every output path is checked before any input is read.
        {"an empty output path",
         [](Folder& f) {
             f.paths.time = "";
             return std::string();
         },
         2, false, [](const Folder&) { return noSuchFile("cannot open", "time file", ""); }},
        {"three empty output paths",
         [](Folder& f) {
             // Three faults in one run must give three lines, so the check may not stop at the
             // first bad path.
             f.paths.coarse = f.paths.map = f.paths.time = "";
             return std::string();
         },
         2, false,
         [](const Folder&) {
             return noSuchFile("cannot open", "coarse graph file", "") +
                    noSuchFile("cannot open", "map file", "") + noSuchFile("cannot open", "time file", "");
         }},
        {"coarse graph file in a missing directory",
         [](Folder& f) {
             f.paths.coarse = f.dir.path("no/such/dir/coarse.tsv");
             return std::string();
         },
         2, false,
         [](const Folder& f) { return noSuchFile("cannot open", "coarse graph file", f.paths.coarse); }},
        {"control bytes and a backslash in an output path",
         [](Folder& f) {
             f.paths.map = f.dir.path("no\tdir\\\x1b/map\r");
             return std::string();
         },
         2, false,
         [](const Folder& f) {
             // In the raw literal each backslash stands for itself. Tab, escape byte and carriage
             // return come out as escapes, and the one real backslash comes out doubled, so that
             // it cannot be mistaken for the start of an escape.
             return noSuchFile("cannot open", "map file", f.root() + R"(no\tdir\\\x1b/map\r)");
         }},
        {"an output that is a folder, or a new name ending in a slash",
         [](Folder& f) {
             // "sub" is an existing folder, while "new/" names nothing yet; its final slash alone
             // asks for a folder, and the row expects the same reason for both.
             fs::create_directory(f.dir.path("sub"));
             f.paths.coarse = f.dir.path("sub");
             f.paths.map = f.dir.path("new/");
             return std::string();
         },
         2, false,
         [](const Folder& f) {
             return fileFault("cannot open", "coarse graph file", f.paths.coarse, "Is a directory") +
                    fileFault("cannot open", "map file", f.paths.map, "Is a directory");
         }},
        {"outputs that another user may not write: a file, a folder, a new name in that folder",
         [](Folder& f) {
             if (std::string reason = asNobody(f); !reason.empty()) {
                 return reason;
             }
             // Three different obstacles for user 65534: a file without write permission, a
             // writable file in a folder where no temporary file can be made, and a name that
             // cannot be created in that folder. The messages differ accordingly.
             f.paths.coarse = f.dir.write("readonly.tsv", kOldCoarse);
             ::chmod(f.paths.coarse.c_str(), 0444);
             fs::create_directory(f.dir.path("ro"));
             f.paths.map = f.dir.write("ro/map.txt", kOldMap);
             ::chown(f.paths.map.c_str(), 65534, 65534);
             ::chmod(f.dir.path("ro").c_str(), 0555);
             f.paths.time = f.dir.path("ro/new.txt");
             return std::string();
         },
         2, false,
         [](const Folder& f) {
             return fileFault("cannot open", "coarse graph file", f.paths.coarse, "Permission denied") +
                    fileFault("cannot create a temporary file beside", "map file", f.paths.map,
                              "Permission denied") +
                    fileFault("cannot open", "time file", f.paths.time, "Permission denied");
         }},

        // 4. Faults that a rename would meet: seen before anything is read when
        // they are there from the start, undone at the commit when they come later.
        {"an append-only target (chattr +a) is refused before anything is read",
         [](Folder& f) { return appendOnly(f, f.paths.time); }, 2, false, timeFileNotPermitted},
        {"outputs in an append-only folder are refused before anything is read",
         [](Folder& f) {
             // An append-only folder lets new entries in but lets none be renamed or removed. The
             // two outputs that exist are therefore reported as not replaceable, and the new map
             // file as one that cannot be opened.
             fs::create_directory(f.dir.path("log"));
             f.paths.coarse = f.dir.write("log/coarse.tsv", kOldCoarse);
             f.paths.map = f.dir.path("log/map.txt");
             f.paths.time = f.dir.write("log/time.txt", kOldTime);
             return appendOnly(f, f.dir.path("log"));
         },
         2, false,
         [](const Folder& f) {
             return fileFault("cannot replace", "coarse graph file", f.paths.coarse,
                              "Operation not permitted") +
                    fileFault("cannot open", "map file", f.paths.map, "Operation not permitted") +
                    fileFault("cannot replace", "time file", f.paths.time, "Operation not permitted");
         }},
        {"a bind-mounted target is refused before anything is read",
         [](Folder& f) {
             if (::geteuid() != 0) {
                 return std::string("mounting needs root");
             }
             const std::string source = f.dir.write("mounted.txt", "mounted\n");
             // A trial in a mount namespace that ends with the command, so nothing stays mounted
             // if it works.
             if (!shellSucceeds("unshare -m --propagation private mount --bind " + shellWord(source) + " " +
                                shellWord(f.paths.time))) {
                 return std::string("mount --bind in a new mount namespace is refused here");
             }
             // The script mounts first and then turns into the binary, so only the run sees the
             // mount, and the snapshots outside still see the plain time file. Status 99 marks a
             // failed mount and differs from the status the row expects.
             const std::string script =
                 f.dir.write("wrap.sh", "mount --bind " + shellWord(source) + " " + shellWord(f.paths.time) +
                                            " || exit 99\nexec \"$@\"\n");
             f.launch.wrapper = {"unshare", "-m", "--propagation", "private", "/bin/sh", script};
             return std::string();
         },
         2, false, timeFileBusy},
        {"the last target turned append-only during the run: the outputs replaced before it are put back",
         [](Folder& f) {
             // The real mark is set in the middle of the run, when skipping is no longer possible,
             // so the permission to set it is tried out here on another file.
             if (std::string reason = appendOnlyRefused(f.paths.coarse); !reason.empty()) {
                 return reason;
             }
             // This time the map file is the FIFO that holds the run up, since the time file has
             // to be an ordinary target that turns append-only. The two temporary files awaited
             // are those of the coarse graph and the time file.
             f.paths.map = f.dir.path("map.fifo");
             makeFifo(f.paths.map);
             f.undo.push_back("chattr -a " + shellWord(f.paths.time));
             Folder* const folder = &f;
             f.launch.during = [folder](pid_t) {
                 if (awaitTemporaries(folder->root(), 2)) {
                     EXPECT_TRUE(shellSucceeds("chattr +a " + shellWord(folder->paths.time)));
                 }
                 // Reading the FIFO lets the run go on to its commit, which now meets the mark on
                 // the time file after replacing the coarse graph.
                 drainFifo(folder->paths.map);
             };
             return std::string();
         },
         2, true, timeFileNotPermitted},
        {"a target of another user in a sticky folder: the outputs replaced before it are put back",
         [](Folder& f) {
             // In a sticky folder an ordinary user may rename or remove only entries of their own.
             // The time file belongs to root but is writable by all, so the early checks pass and
             // the refusal comes at the commit, after two outputs were replaced.
             if (std::string reason = asNobody(f); !reason.empty()) {
                 return reason;
             }
             const std::string sticky = f.dir.path("sticky");
             fs::create_directory(sticky);
             ::chmod(sticky.c_str(), 01777);
             f.paths.coarse = f.dir.write("sticky/coarse.tsv", kOldCoarse);
             f.paths.map = f.dir.write("sticky/map.txt", kOldMap);
             ::chown(f.paths.coarse.c_str(), 65534, 65534);
             ::chown(f.paths.map.c_str(), 65534, 65534);
             f.paths.time = f.dir.write("sticky/time.txt", kOldTime);
             ::chmod(f.paths.time.c_str(), 0666);
             return std::string();
         },
         2, true, timeFileNotPermitted},
        {"a late failure to replace the last output puts the others back",
         [](Folder& f) { return injecting(f, "exchange@3=EBUSY"); }, 2, true, timeFileBusy},
        {"a late failure removes an output that did not exist before",
         [](Folder& f) {
             ::unlink(f.paths.map.c_str());
             // The new map file has no old content to swap with, so the second exchange is the one
             // for the time file. Undoing the commit then means deleting the map file that has
             // just appeared.
             return injecting(f, "exchange@2=EBUSY");
         },
         2, true, timeFileBusy},
        {"without an exchange of names, each old target is kept under a second link until the end",
         [](Folder& f) { return injecting(f, "exchange=EINVAL;renameat@2=EBUSY"); }, 2, true,
         [](const Folder& f) {
             // With exchange refused the run falls back to plain renames. The first puts the
             // coarse graph in place and the second, for the map file, fails, so the coarse graph
             // has to come back from its second link.
             return fileFault("cannot replace", "map file", f.paths.map, "Device or resource busy");
         }},
        {"without an exchange of names or second links, each old target is moved aside until the end",
         [](Folder& f) { return injecting(f, "exchange=EINVAL;linkat=EPERM;renameat@2=EBUSY"); }, 2, true,
         [](const Folder& f) {
             return fileFault("cannot replace", "map file", f.paths.map, "Device or resource busy");
         }},
        {"without an exchange of names a clean run replaces every output",
         [](Folder& f) { return injecting(f, "exchange=EINVAL"); }, 0, true, none, 0, expectNewOutputs},
        {"an old content that cannot be put back is named",
         [](Folder& f) { return injecting(f, "exchange@3=EBUSY;exchange@4=EIO"); }, 2, true,
         [](const Folder& f) {
             // The third exchange, for the time file, fails and starts the undoing. The fourth is
             // the first step back and belongs to the map file, so outputs are restored in reverse
             // order.
             return fileFault("cannot replace", "time file", f.paths.time, "Device or resource busy") +
                    line("cannot restore map file '" + f.paths.map +
                         "': Input/output error; its old content is in '" + f.temporaryOf("map.txt") + "'");
         },
         1,
         [](const Folder& f, const Snapshot&, const Snapshot&) {
             // One restore that fails must not stop the others: the coarse graph has its old bytes
             // again, the map file keeps the new ones, and the old map is in the temporary file
             // that the message names.
             EXPECT_EQ(readFile(f.paths.coarse), kOldCoarse);
             EXPECT_EQ(parseMapFile(readFile(f.paths.map)).members, kClusters);
             EXPECT_EQ(readFile(f.paths.time), kOldTime);
             for (const auto& [name, what] : snapshotOf(f.root())) {
                 if (isTemporaryName(name)) {
                     EXPECT_EQ(readFile(f.root() + name), kOldMap);
                 }
             }
         }},

        // 5. Durable once committed: the syncs, and their failures.
        {"a failed sync of a temporary file", [](Folder& f) { return injecting(f, "fsync@1=EIO"); }, 2, true,
         [](const Folder& f) {
             return fileFault("cannot write", "coarse graph file", f.paths.coarse, "Input/output error");
         }},
        {"a failed sync of the folder after the renames puts every output back",
         [](Folder& f) { return injecting(f, "fsync@4=EIO"); }, 2, true,
         [](const Folder& f) {
             // The first three syncs are for the three temporary files, so the fourth is the
             // folder's, after the renames. All outputs are in place by then and all have to be
             // put back.
             return fileFault("cannot replace", "coarse graph file", f.paths.coarse, "Input/output error");
         }},

        // 6. Leftovers.
        signalDuringTheWrite(SIGINT, "SIGINT"),
        signalDuringTheWrite(SIGTERM, "SIGTERM"),
        signalDuringTheWrite(SIGHUP, "SIGHUP"),
        signalDuringTheWrite(SIGABRT, "SIGABRT (std::terminate)"),
        {"out of memory right after a temporary file is created",
         [](Folder& f) { return injecting(f, "out-of-memory-after-create"); }, 2, true,
         [](const Folder&) { return line("out of memory while writing"); }},
        {"out of memory once the first output is swapped in: the commit still completes",
         [](Folder& f) { return injecting(f, "out-of-memory-after-exchange"); }, 0, true, none, 0,
         expectNewOutputs},
        {"out of memory once the first output is swapped in, then a failed swap: every output is put back",
         [](Folder& f) { return injecting(f, "out-of-memory-after-exchange;exchange@3=EBUSY"); }, 2, true,
         timeFileBusy},
        {"out of memory once swapped in, without an exchange of names: the old contents are put back",
         [](Folder& f) {
             // The first swap works and uses up the memory. The second is refused, so the map file
             // goes the way of plain renames, and the second rename, for the time file, fails.
             // Both ways of undoing are needed in one run, without a single allocation.
             return injecting(f, "out-of-memory-after-exchange;exchange@2=EINVAL;renameat@2=EBUSY");
         },
         2, true, timeFileBusy},
        {"temporary files that cannot be removed are named",
         [](Folder& f) {
             // The full device makes the run fail after it has written the other two outputs to
             // temporary files. These should be deleted, cannot be, and so are named, which is why
             // the row allows two leftovers.
             f.paths.time = "/dev/full";
             return injecting(f, "unlink=EPERM");
         },
         2, true,
         [](const Folder& f) {
             return fullDisk("time file") +
                    line("cannot remove temporary file '" + f.temporaryOf("coarse.tsv") +
                         "': Operation not permitted") +
                    line("cannot remove temporary file '" + f.temporaryOf("map.txt") +
                         "': Operation not permitted");
         },
         2},
        {"old contents that cannot be removed after a clean commit are named",
         [](Folder& f) { return injecting(f, "unlink=EPERM"); }, 0, true,
         [](const Folder& f) {
             // After a swap the temporary name holds the old content, so a commit that worked
             // still has three files to delete. Failing at that costs a warning each, in output
             // order, and the status stays 0.
             std::string text;
             for (const auto& [name, role, path] :
                  {std::tuple{"coarse.tsv", "coarse graph file", f.paths.coarse},
                   std::tuple{"map.txt", "map file", f.paths.map},
                   std::tuple{"time.txt", "time file", f.paths.time}}) {
                 text += line(std::string("warning: cannot remove '") + f.temporaryOf(name) +
                              "', the old content of " + role + " '" + path + "': Operation not permitted");
             }
             return text;
         },
         3, expectNewOutputs},

        // 7. A FIFO output is opened last, and not at all after a failure.
        {"a FIFO output without a reader after another output failed",
         [](Folder& f) {
             f.paths.coarse = "/dev/full";
             f.paths.map = f.dir.path("map.fifo");
             makeFifo(f.paths.map);
             // Opening the FIFO would block for good, as nothing reads it. A run that wrongly
             // tries is killed after 20 seconds, a third of the usual time.
             f.launch.timeoutSeconds = 20;
             return std::string();
         },
         2, true, [](const Folder&) { return fullDisk("coarse graph file"); }},

        // 8. One fault, one line.
        {"a failed fchmod of a temporary file", [](Folder& f) { return injecting(f, "fchmod@1=EPERM"); }, 2,
         true,
         [](const Folder& f) {
             return fileFault("cannot set the permissions of", "coarse graph file", f.paths.coarse,
                              "Operation not permitted");
         }},
        {"coarse graph file on a full disk",
         [](Folder& f) {
             f.paths.coarse = "/dev/full";
             return std::string();
         },
         2, true, [](const Folder&) { return fullDisk("coarse graph file"); }},
        {"map file on a full disk",
         [](Folder& f) {
             f.paths.map = "/dev/full";
             return std::string();
         },
         2, true, [](const Folder&) { return fullDisk("map file"); }},
        {"two outputs on a full disk are both named",
         [](Folder& f) {
             // The failure of the first output must not keep the run from trying the last one,
             // since both are expected in the report.
             f.paths.coarse = f.paths.time = "/dev/full";
             return std::string();
         },
         2, true, [](const Folder&) { return fullDisk("coarse graph file") + fullDisk("time file"); }},
    };
    return cases;
}

// Found by GoogleTest through the argument's type; without it a failing row would be printed as
// raw bytes.
void PrintTo(const OutputFaultCase& c, std::ostream* out) {
    *out << c.label;
}

class OutputFaults : public ::testing::TestWithParam<OutputFaultCase> {};

TEST_P(OutputFaults, EveryFileKeepsItsBytesAndNoTemporaryFileStays) {
    const OutputFaultCase& c = GetParam();
    Folder f;
    f.paths = {f.dir.write("graph.tsv", kGraph), f.dir.write("merge.tsv", kMerge),
               f.dir.write("coarse.tsv", kOldCoarse), f.dir.write("map.txt", kOldMap),
               f.dir.write("time.txt", kOldTime)};
    const std::string skipped = c.arrange(f);
    if (!skipped.empty()) {
        // arrange may have done part of its work before it gave up, and the folder cannot be
        // cleared while that is in force.
        for (const std::string& command : f.undo) {
            shellSucceeds(command);
        }
        GTEST_SKIP() << skipped;
    }
    // Taken after arrange, so the links, folders and modes that a row sets up are part of what the
    // run has to keep.
    const Snapshot before = snapshotOf(f.root());
    const CommandResult result = launchCoarsen(
        {f.paths.graph, f.paths.merge, "50", "0", f.paths.coarse, f.paths.map, f.paths.time}, f.launch);
    // Comes before the second snapshot and before the folder is deleted. Each command must succeed
    // here, unlike in the skipped case, where the state is not certain.
    for (const std::string& command : f.undo) {
        EXPECT_TRUE(shellSucceeds(command)) << command;
    }
    Snapshot after = snapshotOf(f.root());

    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.out, c.inputsRead ? countLine(1) : "");
    EXPECT_EQ(withTemporaryNamesMasked(result.err), c.err(f));
    const Snapshot kept = withoutTemporaries(after);
    // The difference in size is the number of temporary files left behind. It must match exactly,
    // so a file that the run failed to name counts against it.
    EXPECT_EQ(static_cast<int>(after.size() - kept.size()), c.leftovers);
    after = kept;
    if (c.check) {
        c.check(f, before, after);
    } else {
        // Rows that changed the folder during the run recorded what they left; for all others the
        // state before the run is the measure.
        EXPECT_EQ(after, f.expected.value_or(before));
    }
}

// Test names may hold letters and digits but no blanks or punctuation, so the label is run
// together: "map file on a full disk" becomes MapFileOnAFullDisk. Names must be unique, hence two
// labels may not differ in punctuation or in the case of a word's first letter alone.
std::string rowName(const ::testing::TestParamInfo<OutputFaultCase>& info) {
    std::string name;
    bool upper = true;
    for (const char c : info.param.label) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// The table is built when the tests are registered, before any of them runs. A row must therefore
// leave work on files to arrange, which the test calls with its own folder.
INSTANTIATE_TEST_SUITE_P(Rows, OutputFaults, ::testing::ValuesIn(outputFaultCases()), rowName);

}  // namespace

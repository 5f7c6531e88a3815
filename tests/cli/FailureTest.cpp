// Failures are reported on standard error, one "coarsen:" line each, with exit
// status 2, while standard output keeps exactly its documented lines. A failed
// run changes no existing file and leaves no temporary file behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "TestSupport.h"

namespace {

// A small graph with edges, 1 --1-- 2 --1-- 3, and a merge list of one valid entry.
constexpr const char* kGraph = "1\t2\t1\n2\t3\t1\n";
constexpr const char* kMerge = "1\t2\t0\n";
// What the run writes for them: 1 absorbs 2, and 3's edge becomes 1 -- 3.
const std::multiset<std::string> kCoarseLines = {"1\t3\t1", "3\t1\t1"};
const std::map<int, std::multiset<int>> kClusters = {{1, {1, 2}}, {3, {3}}};

struct Paths {
    std::string graph;
    std::string merge;
    std::string coarse;
    std::string map;
    std::string time;
};

enum class Written { Yes, No, Untouched };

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

const std::string kOld = "old content\n";

std::string noSuchFile(const std::string& action, const std::string& role, const std::string& path) {
    return "coarsen: " + action + " " + role + " '" + path + "': No such file or directory\n";
}

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

std::string fullDisk(const std::string& role) {
    return "coarsen: cannot write " + role + " '/dev/full': No space left on device\n";
}

std::string sameFile(const std::string& role, const std::string& path, const std::string& earlierRole,
                     const std::string& earlierPath) {
    return "coarsen: cannot write " + role + " '" + path + "': it names the same file as the " + earlierRole +
           " '" + earlierPath + "'\n";
}

// A clean run's files kept their bytes or hold the new content.
void expectWritten(const std::string& path, Written written, const std::multiset<std::string>& lines) {
    if (path.rfind("/dev/", 0) == 0) {
        return;
    }
    SCOPED_TRACE(path);
    switch (written) {
        case Written::Yes:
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
             return "Unable to open file " + p.graph + "Unable to open file" + countLine(0);
         },
         [](const Paths& p) {
             return noSuchFile("cannot open", "graph file", p.graph) +
                    noSuchFile("cannot open", "merge list", p.merge);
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
             return noSuchFile("cannot open", "graph file", directoryOf(p.merge) + "new\\nline.tsv");
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"coarse graph file in a missing directory",
         [](const TempDir& d, Paths& p) { p.coarse = d.path("no/such/dir/coarse.tsv"); }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths& p) { return noSuchFile("cannot open", "coarse graph file", p.coarse); }, Written::No,
         Written::Untouched, Written::Untouched},
        {"control bytes and a backslash in an output path",
         [](const TempDir& d, Paths& p) { p.map = d.path("no\tdir\\\x1b/map\r"); }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             return noSuchFile("cannot open", "map file", directoryOf(p.merge) + "no\\tdir\\\\\\x1b/map\\r");
         },
         Written::Untouched, Written::No, Written::Untouched},
        {"coarse graph file on a full disk", [](const TempDir&, Paths& p) { p.coarse = "/dev/full"; }, "50",
         2, [](const Paths&) { return countLine(1); },
         [](const Paths&) { return fullDisk("coarse graph file"); }, Written::No, Written::Untouched,
         Written::Untouched},
        {"map file on a full disk", [](const TempDir&, Paths& p) { p.map = "/dev/full"; }, "50", 2,
         [](const Paths&) { return countLine(1); }, [](const Paths&) { return fullDisk("map file"); },
         Written::Untouched, Written::No, Written::Untouched},
        {"time file on a full disk", [](const TempDir&, Paths& p) { p.time = "/dev/full"; }, "50", 2,
         [](const Paths&) { return countLine(1); }, [](const Paths&) { return fullDisk("time file"); },
         Written::Untouched, Written::Untouched, Written::No},
        {"two faults of two outputs are both named",
         [](const TempDir& d, Paths& p) {
             p.coarse = d.path("missing/coarse.tsv");
             p.time = "/dev/full";
         },
         "50", 2, [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             return noSuchFile("cannot open", "coarse graph file", p.coarse) + fullDisk("time file");
         },
         Written::No, Written::Untouched, Written::No},
        {"map file is the coarse graph file spelled with ./",
         [](const TempDir& d, Paths& p) { p.map = d.path("./coarse.tsv"); }, "50", 2,
         [](const Paths&) { return std::string(); },
         [](const Paths& p) { return sameFile("map file", p.map, "coarse graph file", p.coarse); },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"time file is a hard link to the map file",
         [](const TempDir& d, Paths& p) {
             p.time = d.path("link.txt");
             ::link(p.map.c_str(), p.time.c_str());
         },
         "50", 2, [](const Paths&) { return std::string(); },
         [](const Paths& p) { return sameFile("time file", p.time, "map file", p.map); }, Written::Untouched,
         Written::Untouched, Written::Untouched},
        {"time file is a symbolic link to the coarse graph file",
         [](const TempDir& d, Paths& p) {
             p.time = d.path("link.txt");
             ::symlink(p.coarse.c_str(), p.time.c_str());
         },
         "50", 2, [](const Paths&) { return std::string(); },
         [](const Paths& p) { return sameFile("time file", p.time, "coarse graph file", p.coarse); },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"one new file spelled twice",
         [](const TempDir& d, Paths& p) {
             std::filesystem::create_directory(d.path("sub"));
             p.coarse = d.path("new.tsv");
             p.map = d.path("sub/../new.tsv");
         },
         "50", 2, [](const Paths&) { return std::string(); },
         [](const Paths& p) { return sameFile("map file", p.map, "coarse graph file", p.coarse); },
         Written::No, Written::No, Written::Untouched},
        {"id text beyond int in the graph file",
         [](const TempDir& d, Paths& p) { p.graph = d.write("beyond.tsv", "1\t2\t1\n4294967298\t3\t1\n"); },
         "50", 2, [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             return "coarsen: id '4294967298' on line 2 of the graph file '" + p.graph +
                    "' does not fit in an int\n";
         },
         Written::Untouched, Written::Untouched, Written::Untouched},
        {"negative id text beyond int, with blanks and a carriage return",
         [](const TempDir& d, Paths& p) { p.graph = d.write("beyond.tsv", "1\t -2147483649\r\t1\n"); }, "50",
         2, [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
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
         [](const Paths&) { return countLine(2); }, [](const Paths&) { return std::string(); }, Written::Yes,
         Written::Yes, Written::Yes},
        {"short merge-list line counted by its physical line number",
         [](const TempDir& d, Paths& p) { p.merge = d.write("short.tsv", "# pairs\n\n1\t2\n2\t\t\n"); }, "50",
         0, [](const Paths&) { return countLine(2); },
         [](const Paths& p) {
             return "coarsen: warning: 1 of 4 lines in the merge list '" + p.merge +
                    "' lack two ids (first: line 4); such a field reads as 0\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"infinite combined weights are counted in a warning",
         [](const TempDir& d, Paths& p) { p.graph = d.write("inf.tsv", "1\t2\tinf\n2\t3\t1\n"); }, "50", 0,
         [](const Paths&) { return countLine(1); },
         [](const Paths&) {
             return std::string(
                 "coarsen: warning: 2 combined weights came out infinite or not a number; weights above 1 "
                 "grow "
                 "with every contraction of their cluster\n");
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"percent that holds no number", [](const TempDir&, Paths&) {}, "half", 0,
         [](const Paths&) { return countLine(1); },
         [](const Paths&) {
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
    struct Case {
        const char* label;
        std::string merge;
        std::string percent;
        int clusters;  // map lines left of the six vertices
        std::string err;
    };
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
    const std::string target = dir.write("elsewhere/coarse.tsv", kOld);
    const std::string link = dir.path("coarse-link.tsv");
    std::filesystem::create_symlink(target, link);
    const CommandResult result =
        runCoarsenBinary({dir.write("g.tsv", kGraph), dir.write("m.tsv", kMerge), "50", "0", link,
                          dir.path("map.txt"), dir.path("time.txt")});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(linesOf(readFile(target)), kCoarseLines);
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
    ASSERT_EQ(result.out.rfind(countLine(1), 0), 0u) << result.out;
    EXPECT_EQ(linesOf(result.out.substr(countLine(1).size())), kCoarseLines);
}

// A graph big enough that loading needs more memory than starting the
// program: a ring of n vertices with two chords each, and a merge list that
// contracts every other ring edge.
void writeRingGraph(const TempDir& dir, int n, std::string* graph, std::string* merge) {
    std::ofstream graphFile(*graph = dir.path("ring.tsv"));
    std::ofstream mergeFile(*merge = dir.path("ring-merge.tsv"));
    unsigned state = 12345;
    const auto next = [&state, n] {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(n)) + 1;
    };
    for (int v = 1; v <= n; ++v) {
        graphFile << v << '\t' << v % n + 1 << "\t1\n"
                  << v << '\t' << next() << "\t0.5\n"
                  << v << '\t' << next() << "\t2\n";
        if (v % 2 == 1) {
            mergeFile << v << '\t' << v % n + 1 << "\t0\n";
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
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
    const CommandResult reference = runCoarsenBinary(
        {graph, merge, "50", "0", inputs.path("coarse"), inputs.path("map"), inputs.path("time")});
    ASSERT_EQ(reference.exitStatus, 0);
    const std::multiset<std::string> coarseLines = linesOf(readFile(inputs.path("coarse")));
    const std::multiset<std::string> mapLines = linesOf(readFile(inputs.path("map")));

    const std::set<std::string> reports = {"coarsen: out of memory while loading\n",
                                           "coarsen: out of memory while contracting\n",
                                           "coarsen: out of memory while writing\n"};
    std::set<std::string> seen;
    bool largestSucceeded = false;
    for (int kilobytes = 8000; kilobytes <= 40000; kilobytes += 2000) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
        TempDir dir;
        const Paths paths{graph, merge, dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld),
                          dir.write("time.txt", kOld)};
        const std::vector<std::string> before = directoryEntries(dir.path(""));
        const CommandResult result =
            runCoarsenBinary({paths.graph, paths.merge, "50", "0", paths.coarse, paths.map, paths.time}, {},
                             "ulimit -v " + std::to_string(kilobytes));
        // Too little to start any program: the loader or the shell's exec fails.
        const bool notStarted =
            (result.exitStatus == 127 &&
             result.err.find("error while loading shared libraries") != std::string::npos) ||
            (result.exitStatus != 0 && result.err.rfind("sh: ", 0) == 0);
        if (notStarted) {
            continue;
        }
        largestSucceeded = result.exitStatus == 0;
        if (result.exitStatus == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(linesOf(readFile(paths.coarse)), coarseLines);
            EXPECT_EQ(linesOf(readFile(paths.map)), mapLines);
        } else {
            EXPECT_EQ(result.exitStatus, 2);
            EXPECT_EQ(reports.count(result.err), 1u) << result.err;
            seen.insert(result.err);
            expectWritten(paths.coarse, Written::Untouched, {});
            expectWritten(paths.map, Written::Untouched, {});
            expectWritten(paths.time, Written::Untouched, {});
        }
        EXPECT_EQ(directoryEntries(dir.path("")), before);
    }
    EXPECT_EQ(seen.count("coarsen: out of memory while loading\n"), 1u);
    EXPECT_TRUE(largestSucceeded);
}

TEST(Failures, FileSizeLimitIsReportedAsFileTooLarge) {
    TempDir dir;
    // The complete graph on 1..20: 380 coarse lines, far beyond 1024 bytes;
    // the map file and the time file stay below.
    std::string complete;
    for (int u = 1; u <= 20; ++u) {
        for (int v = u + 1; v <= 20; ++v) {
            complete += std::to_string(u) + "\t" + std::to_string(v) + "\t1\n";
        }
    }
    const Paths paths{dir.write("graph.tsv", complete), dir.write("merge.tsv", kMerge),
                      dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld), dir.write("time.txt", kOld)};
    const std::vector<std::string> before = directoryEntries(dir.path(""));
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
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            writeEnd = ends[1];
        }
    }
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
        expectWritten(paths.coarse, Written::Yes, kCoarseLines);
        EXPECT_EQ(parseMapFile(readFile(paths.map)).members, kClusters);
        EXPECT_TRUE(fileExists(paths.time));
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
    const std::string withWord = std::string(kGraph) + "weight\n";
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
    const std::vector<std::string> before = directoryEntries(dir.path(""));

    // Opened before the run so that the run's open does not wait; the reader
    // takes one byte and leaves.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::thread leaving([reader] {
        pollfd wait{reader, POLLIN, 0};
        char byte = 0;
        if (::poll(&wait, 1, 60000) == 1 && ::read(reader, &byte, 1) < 0) {
            ADD_FAILURE() << "the reader got nothing";
        }
        ::close(reader);
    });
    const CommandResult result = runCoarsenBinary({graph, merge, "50", "0", fifo, map, time});
    leaving.join();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "coarsen: cannot write coarse graph file '" + fifo + "': Broken pipe\n");
    expectWritten(map, Written::Untouched, {});
    expectWritten(time, Written::Untouched, {});
    EXPECT_EQ(directoryEntries(dir.path("")), before);
}

}  // namespace

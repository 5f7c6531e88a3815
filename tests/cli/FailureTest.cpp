// Failures are reported on standard error with exit status 2, while standard
// output keeps exactly its documented lines.

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"

namespace {

// A small graph with edges, 1 --1-- 2 --1-- 3, and a merge list of one valid entry.
constexpr const char* kGraph = "1\t2\t1\n2\t3\t1\n";
constexpr const char* kMerge = "1\t2\t0\n";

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
    std::function<std::string(const Paths&)> errStart;  // empty: no standard error at all
    Written coarse;
    Written map;
    Written time;
};

std::string countLine(int n) {
    return "Total edges to merge = " + std::to_string(n) + "\n";
}

const std::string kOld = "old content\n";

TEST(Failures, EveryFailureIsReportedAndEveryOtherFileStillWritten) {
    const FailureCase cases[] = {
        {"missing graph file", [](const TempDir& d, Paths& p) { p.graph = d.path("missing.tsv"); }, "50", 2,
         [](const Paths& p) { return "Unable to open file " + p.graph + countLine(1); },
         [](const Paths& p) {
             return "coarsen: cannot open graph file '" + p.graph + "': No such file or directory\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"missing merge list", [](const TempDir& d, Paths& p) { p.merge = d.path("missing.tsv"); }, "50", 2,
         [](const Paths&) { return "Unable to open file" + countLine(0); },
         [](const Paths& p) {
             return "coarsen: cannot open merge list '" + p.merge + "': No such file or directory\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"graph file is a directory", [](const TempDir& d, Paths& p) { p.graph = d.path(""); }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths& p) { return "coarsen: cannot read graph file '" + p.graph + "': Is a directory\n"; },
         Written::Yes, Written::Yes, Written::Yes},
        {"merge list is a directory", [](const TempDir& d, Paths& p) { p.merge = d.path(""); }, "50", 2,
         [](const Paths&) { return countLine(0); },
         [](const Paths& p) { return "coarsen: cannot read merge list '" + p.merge + "': Is a directory\n"; },
         Written::Yes, Written::Yes, Written::Yes},
        {"coarse graph file in a missing directory",
         [](const TempDir& d, Paths& p) { p.coarse = d.path("no/such/dir/coarse.tsv"); }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             return "coarsen: cannot open coarse graph file '" + p.coarse + "': No such file or directory\n";
         },
         Written::No, Written::Yes, Written::Yes},
        {"coarse graph file on a full disk", [](const TempDir&, Paths& p) { p.coarse = "/dev/full"; }, "50",
         2, [](const Paths&) { return countLine(1); },
         [](const Paths&) {
             return std::string(
                 "coarsen: cannot write coarse graph file '/dev/full': No space left on device\n");
         },
         Written::No, Written::Yes, Written::Yes},
        {"map file on a full disk", [](const TempDir&, Paths& p) { p.map = "/dev/full"; }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths&) {
             return std::string("coarsen: cannot write map file '/dev/full': No space left on device\n");
         },
         Written::Yes, Written::No, Written::Yes},
        {"time file on a full disk", [](const TempDir&, Paths& p) { p.time = "/dev/full"; }, "50", 2,
         [](const Paths&) { return countLine(1); },
         [](const Paths&) {
             return std::string("coarsen: cannot write time file '/dev/full': No space left on device\n");
         },
         Written::Yes, Written::Yes, Written::No},
        {"space-separated graph file",
         [](const TempDir&, Paths& p) { p.graph = dataFile("space_separated.tsv"); }, "50", 0,
         [](const Paths&) { return countLine(1); },
         [](const Paths& p) {
             return "coarsen: warning: 3 of 3 lines in the graph file '" + p.graph +
                    "' have fewer than three tab-separated fields (first: line 1)\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
        {"merge list with a short line",
         [](const TempDir& d, Paths& p) { p.merge = d.write("short.tsv", "1\t2\t0\n2\t3\n"); }, "50", 0,
         [](const Paths&) { return countLine(2); },
         [](const Paths& p) {
             return "coarsen: warning: 1 of 2 lines in the merge list '" + p.merge +
                    "' have fewer than three tab-separated fields (first: line 2)\n";
         },
         Written::Yes, Written::Yes, Written::Yes},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Paths paths{dir.write("graph.tsv", kGraph), dir.write("merge.tsv", kMerge),
                    dir.write("coarse.tsv", kOld), dir.write("map.txt", kOld), dir.write("time.txt", kOld)};
        c.arrange(dir, paths);
        const CommandResult result =
            runCoarsenBinary({paths.graph, paths.merge, c.percent, "0", paths.coarse, paths.map, paths.time});
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.out, c.out(paths));
        EXPECT_EQ(result.err, c.errStart(paths));
        const std::pair<const std::string*, Written> outputs[] = {
            {&paths.coarse, c.coarse}, {&paths.map, c.map}, {&paths.time, c.time}};
        for (const auto& [path, written] : outputs) {
            if (*path == "/dev/full") {
                continue;
            }
            SCOPED_TRACE(*path);
            switch (written) {
                case Written::Yes:
                    EXPECT_NE(readFile(*path), kOld);
                    break;
                case Written::No:
                    EXPECT_FALSE(fileExists(*path));
                    break;
                case Written::Untouched:
                    EXPECT_EQ(readFile(*path), kOld);
                    break;
            }
        }
    }
}

// Path 1 - 2 - 3 - 4 - 5 - 6, weight 1: each listed pair is an edge of its own.
TEST(Failures, BudgetEdgeValuesAndOutOfRangeMergeEntries) {
    struct Case {
        const char* label;
        std::string merge;
        std::string percent;
        int clusters;  // map lines left of the six vertices
    };
    const Case cases[] = {
        {"out-of-range entries are rejected and do not count", "-1\t2\n1\t99\n7\t1\n1\t2\n3\t4\n", "0", 5},
        {"percent nan gives budget 0", "1\t2\n3\t4\n5\t6\n", "nan", 5},
        {"percent 1e300 clamps to the largest budget", "1\t2\n3\t4\n5\t6\n", "1e300", 3},
        {"percent -1e300 clamps to the smallest budget", "1\t2\n3\t4\n5\t6\n", "-1e300", 6},
        {"percent abc gives budget 0", "1\t2\n3\t4\n5\t6\n", "abc", 5},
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
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(parseMapFile(readFile(dir.path("m"))).members.size(), static_cast<std::size_t>(c.clusters));
    }
}

}  // namespace

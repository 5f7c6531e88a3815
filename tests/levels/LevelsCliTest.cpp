// coarsen-levels end to end: the real binary against the real coarsen.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LevelsTestSupport.h"
#include "TestSupport.h"

namespace {

CommandResult runLevels(const std::vector<std::string>& args, const std::string& shellCommands = "") {
    return runBinary(COARSEN_LEVELS_BINARY, args, {}, shellCommands);
}

const std::string kLevelsUsage =
    "Usage: coarsen-levels GRAPH OUTDIR [--levels L] [--percent P] [--threshold T] "
    "[--order heavy|random|matching|FILE...] [--seed S]\n";

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::map<int, int> headOfMember(const MapFile& map) {
    std::map<int, int> head;
    for (const auto& [representative, members] : map.members) {
        for (const int member : members) {
            head[member] = representative;
        }
    }
    return head;
}

std::string joinedPath(const std::string& directory, const std::string& name) {
    std::string path = directory;
    path += '/';
    path += name;
    return path;
}

struct OrderCase {
    const char* label;
    std::vector<std::string> options;  // after GRAPH OUTDIR; "FILES" makes merge lists
};

// The bar: on random graphs with sparse and negative ids, for every order,
// each level equals coarsen on the previous level's file and the level's
// merge list; the partition names every input vertex once, in id order, and
// is the composition of the level maps; matching lists are matchings.
TEST(LevelsCli, EveryLevelEqualsCoarsenOnThePreviousFileAndItsMergeList) {
    const OrderCase orders[] = {
        {"matching", {}},
        {"heavy", {"--order", "heavy"}},
        {"random", {"--order", "random", "--seed", "12"}},
        {"files", {"FILES"}},
    };
    std::mt19937 random(41);
    for (const OrderCase& order : orders) {
        for (int round = 0; round < 6; ++round) {
            TempDir dir;
            const Lines lines = randomLines(random, 80, 300);
            const std::string graphPath = dir.write("graph.tsv", textOf(lines));
            const std::string percent = std::to_string(20 + random() % 80);
            const std::string threshold = round % 2 == 0 ? "0" : "0.2";
            const std::string out = dir.path("out");
            std::vector<std::string> args{graphPath, out, "--percent", percent, "--threshold", threshold};
            std::vector<std::string> userLists;
            if (order.options == std::vector<std::string>{"FILES"}) {
                args.emplace_back("--order");
                std::set<int> ids;
                for (const auto& [u, v, w] : lines) {
                    ids.insert(u);
                    ids.insert(v);
                }
                const std::vector<int> pool(ids.begin(), ids.end());
                for (int level = 1; level <= 3; ++level) {
                    std::string text;
                    for (int i = 0; i < 40; ++i) {
                        // Some entries name ids that are no vertex of the level.
                        text += std::to_string(pool[random() % pool.size()]) + "\t" +
                                std::to_string(pool[random() % pool.size()] + (i % 7 == 0 ? 1 : 0)) + "\n";
                    }
                    userLists.push_back(dir.write("list" + std::to_string(level), text));
                    args.push_back(userLists.back());
                }
            } else {
                args.insert(args.end(), order.options.begin(), order.options.end());
            }
            const std::string label = std::string(order.label) + ", round " + std::to_string(round);
            const CommandResult levels = runLevels(args);
            ASSERT_EQ(levels.exitStatus, 0) << label << ": " << levels.err;
            EXPECT_EQ(levels.err, "") << label;

            std::map<int, int> top;
            for (const auto& [u, v, w] : lines) {
                top[u] = u;
                top[v] = v;
            }
            const std::vector<std::string> said = splitLines(levels.out);
            std::string previous = graphPath;
            int made = 0;
            for (int level = 1; level <= 3 && fileExists(out + "/level-" + std::to_string(level) + ".tsv");
                 ++level) {
                ++made;
                const std::string prefix = out + "/level-" + std::to_string(level);
                const std::string mergeList = readFile(prefix + ".merge");
                ASSERT_GE(said.size(), static_cast<std::size_t>(level)) << label;
                if (userLists.empty()) {
                    EXPECT_EQ(said[level - 1],
                              "Level " + std::to_string(level) +
                                  ": total edges to merge = " + std::to_string(linesOf(mergeList).size()))
                        << label;
                }
                std::vector<std::string> lists{prefix + ".merge"};
                if (!userLists.empty()) {
                    lists.push_back(userLists[level - 1]);
                }
                for (const std::string& list : lists) {
                    const CommandResult coarsen =
                        runCoarsenBinary({previous, list, percent, threshold, dir.path("c.tsv"),
                                          dir.path("m.map"), dir.path("t")});
                    ASSERT_EQ(coarsen.exitStatus, 0) << label << ": " << coarsen.err;
                    EXPECT_EQ(linesOf(readFile(prefix + ".tsv")), linesOf(readFile(dir.path("c.tsv"))))
                        << label << ", level " << level << ", list " << list;
                    EXPECT_EQ(parseMapFile(readFile(prefix + ".map")).members,
                              parseMapFile(readFile(dir.path("m.map"))).members)
                        << label << ", level " << level << ", list " << list;
                }
                if (std::string(order.label) == "matching") {
                    std::map<std::string, int> times;
                    for (const std::string& line : splitLines(mergeList)) {
                        const std::vector<std::string> fields = [&line] {
                            std::vector<std::string> parts;
                            std::istringstream in(line);
                            for (std::string part; std::getline(in, part, '\t');) {
                                parts.push_back(part);
                            }
                            return parts;
                        }();
                        ASSERT_EQ(fields.size(), 3u) << line;
                        EXPECT_EQ(++times[fields[0]], 1) << label << ": " << fields[0] << " matched twice";
                        EXPECT_EQ(++times[fields[1]], 1) << label << ": " << fields[1] << " matched twice";
                    }
                }
                const std::map<int, int> head = headOfMember(parseMapFile(readFile(prefix + ".map")));
                for (auto& [id, cluster] : top) {
                    if (const auto found = head.find(cluster); found != head.end()) {
                        cluster = found->second;
                    }
                }
                previous = prefix + ".tsv";
            }
            EXPECT_GE(made, 1) << label;
            std::string expected;
            for (const auto& [id, cluster] : top) {
                expected += std::to_string(id) + "\t" + std::to_string(cluster) + "\n";
            }
            EXPECT_EQ(readFile(out + "/partition.tsv"), expected) << label;
        }
    }
}

// Weights that %g spells inexactly or not at all (NaN, infinities, negative,
// subnormal, huge, many digits, often repeated so that the orders tie): each
// level still equals coarsen on the previous level's file and its merge list,
// with thresholds that keep negative weights and ones that drop them.
TEST(LevelsCli, EveryLevelEqualsCoarsenOnThePreviousFileWhateverTheWeights) {
    std::mt19937 random(47);
    int checked = 0;
    for (const char* order : {"matching", "heavy", "random"}) {
        for (int round = 0; round < 4; ++round) {
            TempDir dir;
            const std::string graphPath =
                dir.write("graph.tsv", textOf(randomLinesOfAnyWeight(random, 120, 500)));
            const std::string percent = std::to_string(30 + random() % 70);
            const std::string threshold = round % 2 == 0 ? "0" : "-1e300";
            const std::string out = dir.path("out");
            const std::string label = std::string(order) + ", round " + std::to_string(round);
            const CommandResult levels = runLevels({graphPath, out, "--levels", "4", "--percent", percent,
                                                    "--threshold", threshold, "--order", order});
            ASSERT_EQ(levels.exitStatus, 0) << label << ": " << levels.err;
            std::string previous = graphPath;
            int made = 0;
            for (int level = 1; level <= 4; ++level) {
                const std::string prefix = out + "/level-" + std::to_string(level);
                if (!fileExists(prefix + ".tsv")) {
                    break;
                }
                ++made;
                const CommandResult coarsen =
                    runCoarsenBinary({previous, prefix + ".merge", percent, threshold, dir.path("c.tsv"),
                                      dir.path("m.map"), dir.path("t")});
                ASSERT_EQ(coarsen.exitStatus, 0) << label << ": " << coarsen.err;
                EXPECT_EQ(linesOf(readFile(prefix + ".tsv")), linesOf(readFile(dir.path("c.tsv"))))
                    << label << ", level " << level;
                EXPECT_EQ(parseMapFile(readFile(prefix + ".map")).members,
                          parseMapFile(readFile(dir.path("m.map"))).members)
                    << label << ", level " << level;
                previous = prefix + ".tsv";
            }
            EXPECT_GE(made, 1) << label;
            checked += made;
        }
    }
    // Most graphs give several levels, whose weights are the rounded ones.
    EXPECT_GE(checked, 30);
}

// The same bytes in every file whatever the number of threads, on a graph
// large enough for every parallel loop to split.
TEST(LevelsCli, TheThreadCountChangesNoByte) {
    TempDir dir;
    std::mt19937 random(43);
    std::string text;
    for (int i = 0; i < 150000; ++i) {
        text += std::to_string(static_cast<int>(random() % 100000) - 30000) + "\t" +
                std::to_string(static_cast<int>(random() % 100000)) + "\t" +
                std::to_string(1 + random() % 999) + "e-3\n";
    }
    const std::string graph = dir.write("graph.tsv", text);
    for (const char* order : {"matching", "heavy", "random"}) {
        std::map<std::string, std::string> first;
        for (const char* threads : {"1", "7"}) {
            const std::string out = dir.path(std::string(order) + threads);
            const CommandResult result =
                runLevels({graph, out, "--order", order}, std::string("export COARSEN_THREADS=") + threads);
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            for (const std::string& name : directoryEntries(out)) {
                const std::string bytes = readFile(joinedPath(out, name));
                if (first.count(name) == 0) {
                    first[name] = bytes;
                } else {
                    EXPECT_TRUE(first[name] == bytes) << order << ": " << name << " differs with " << threads;
                }
            }
        }
        EXPECT_EQ(first.size(), 10u) << order;
    }
}

TEST(LevelsCli, NoOptionsMeanTheDocumentedDefaults) {
    TempDir dir;
    std::mt19937 random(47);
    const std::string graph = dir.write("graph.tsv", textOf(randomLines(random, 200, 800)));
    const CommandResult plain = runLevels({graph, dir.path("plain")});
    const CommandResult spelled = runLevels({graph, dir.path("spelled"), "--levels", "3", "--percent", "50",
                                             "--threshold", "0", "--order", "matching", "--seed", "0"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    ASSERT_EQ(spelled.exitStatus, 0) << spelled.err;
    EXPECT_EQ(plain.out, spelled.out);
    const std::vector<std::string> names = directoryEntries(dir.path("plain"));
    EXPECT_EQ(names, directoryEntries(dir.path("spelled")));
    for (const std::string& name : names) {
        EXPECT_EQ(readFile(dir.path("plain/" + name)), readFile(dir.path("spelled/" + name))) << name;
    }
}

// 1 --1-- 2: the first level merges the pair and leaves no edge.
TEST(LevelsCli, StopsWithALineThatSaysSoWhenALevelContractsNothing) {
    TempDir dir;
    const std::string graph = dir.write("graph.tsv", "1\t2\t1\n");
    const CommandResult result = runLevels({graph, dir.path("out")});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "Level 1: total edges to merge = 1\n"
              "Level 2: total edges to merge = 0\n"
              "Level 2 contracts nothing: stopped after 1 level\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(directoryEntries(dir.path("out")),
              (std::vector<std::string>{"level-1.map", "level-1.merge", "level-1.tsv", "partition.tsv"}));
    EXPECT_EQ(readFile(dir.path("out/partition.tsv")), "1\t1\n2\t1\n");
    EXPECT_EQ(readFile(dir.path("out/level-1.tsv")), "");
}

TEST(LevelsCli, HelpAndVersionAloneSucceedAndAnythingBesideThemIsAUsageError) {
    struct Case {
        const char* label;
        const char* binary;
        std::vector<std::string> args;
        int status;
        std::string outStart;
    };
    const std::string coarsenUsage =
        "Usage: executable_file graph.inf to_merge_list percent threshold coarse_graph_file final_map_file "
        "time_file\n";
    const Case cases[] = {
        {"levels help", COARSEN_LEVELS_BINARY, {"--help"}, 0, kLevelsUsage + "\n"},
        {"levels version", COARSEN_LEVELS_BINARY, {"--version"}, 0, "coarsen-levels 1.0.0\n"},
        {"coarsen help", COARSEN_BINARY, {"--help"}, 0, coarsenUsage + "\n"},
        {"coarsen version", COARSEN_BINARY, {"--version"}, 0, "coarsen 1.0.0\n"},
        {"coarsen help with more", COARSEN_BINARY, {"--help", "x"}, 1, coarsenUsage},
        {"coarsen version with more", COARSEN_BINARY, {"a", "--version"}, 1, coarsenUsage},
        {"coarsen without arguments", COARSEN_BINARY, {}, 1, coarsenUsage},
    };
    for (const Case& c : cases) {
        const CommandResult result = runBinary(c.binary, c.args);
        EXPECT_EQ(result.exitStatus, c.status) << c.label;
        EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << c.label;
        EXPECT_EQ(result.err, "") << c.label;
        if (c.status == 1) {
            EXPECT_EQ(result.out, c.outStart) << c.label;
        }
    }
    // The version is the whole line.
    EXPECT_EQ(runLevels({"--version"}).out, "coarsen-levels 1.0.0\n");
}

TEST(LevelsCli, WrongArgumentsPrintTheUsageLineWithStatusOne) {
    TempDir dir;
    const std::string graph = dir.write("graph.tsv", "1\t2\t1\n");
    const std::string out = dir.path("out");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"nothing", {}, ""},
        {"one path", {graph}, ""},
        {"three paths", {graph, out, "x"}, ""},
        {"help beside a path", {graph, "--help"}, "coarsen: unknown option '--help'\n"},
        {"unknown option", {graph, out, "--level", "2"}, "coarsen: unknown option '--level'\n"},
        {"missing value", {graph, out, "--levels"}, "coarsen: option '--levels' needs a value\n"},
        {"zero levels", {graph, out, "--levels", "0"}, "coarsen: levels '0' is no integer from 1 to 256\n"},
        {"levels with a suffix",
         {graph, out, "--levels", "2x"},
         "coarsen: levels '2x' is no integer from 1 to 256\n"},
        {"too many levels",
         {graph, out, "--levels", "257"},
         "coarsen: levels '257' is no integer from 1 to 256\n"},
        {"negative seed",
         {graph, out, "--seed", "-1"},
         "coarsen: seed '-1' is no integer from 0 to 18446744073709551615\n"},
        {"twice", {graph, out, "--seed", "1", "--seed", "2"}, "coarsen: option '--seed' given twice\n"},
        {"levels against files",
         {graph, out, "--levels", "2", "--order", "a", "b", "c"},
         "coarsen: levels 2 differ from the 3 merge lists given\n"},
        {"files swallow the paths", {"--order", "a", graph, out}, ""},
    };
    for (const Case& c : cases) {
        const CommandResult result = runLevels(c.args);
        EXPECT_EQ(result.exitStatus, 1) << c.label;
        EXPECT_EQ(result.out, kLevelsUsage) << c.label;
        EXPECT_EQ(result.err, c.err) << c.label;
        EXPECT_FALSE(fileExists(out)) << c.label;
    }
}

// A failed run reports one line, writes no file, and takes away the output
// folder when it made it.
TEST(LevelsCli, FailuresLeaveTheOutputFolderAsItWas) {
    TempDir dir;
    const std::string graph = dir.write("graph.tsv", "1\t2\t1\n2\t3\t1\n3\t4\t1\n");
    const std::string list = dir.write("list", "1\t2\n");
    const std::string file = dir.write("file", "x");
    const std::string missing = dir.path("missing");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"graph missing",
         {missing, dir.path("out")},
         "coarsen: cannot open graph file '" + missing + "': No such file or directory\n"},
        {"second list missing",
         {graph, dir.path("out"), "--order", list, missing},
         "coarsen: cannot open merge list '" + missing + "': No such file or directory\n"},
        {"folder is a file",
         {graph, file},
         "coarsen: cannot write into output folder '" + file + "': Not a directory\n"},
        {"folder's parent missing",
         {graph, missing + "/out"},
         "coarsen: cannot create output folder '" + missing + "/out': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const CommandResult result = runLevels(c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.label;
        EXPECT_EQ(result.err, c.err) << c.label;
        EXPECT_FALSE(fileExists(dir.path("out"))) << c.label;
        EXPECT_EQ(readFile(file), "x") << c.label;
    }
    // An existing folder stays, empty.
    const std::string existing = dir.path("existing");
    ASSERT_EQ(runBinary("/bin/mkdir", {existing}).exitStatus, 0);
    EXPECT_EQ(runLevels({graph, existing, "--order", list, missing}).exitStatus, 2);
    EXPECT_TRUE(directoryEntries(existing).empty());

    // A link in the folder that makes two outputs one file is refused before
    // anything is written.
    dir.write("existing/level-1.map", "old map\n");
    ASSERT_EQ(runBinary("/bin/ln", {"-s", "level-1.map", existing + "/level-1.tsv"}).exitStatus, 0);
    const CommandResult joined = runLevels({graph, existing, "--levels", "1"});
    EXPECT_EQ(joined.exitStatus, 2);
    EXPECT_NE(joined.err.find("names the same file"), std::string::npos) << joined.err;
    EXPECT_EQ(directoryEntries(existing), (std::vector<std::string>{"level-1.map", "level-1.tsv"}));
    EXPECT_EQ(readFile(existing + "/level-1.map"), "old map\n");
}

// Every file the run may write is checked before the graph is read (the
// graph here does not exist), with coarsen's messages, every fault named.
TEST(LevelsCli, EveryOutputIsCheckedBeforeTheGraphIsRead) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> folders;                        // made in OUTDIR
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        std::string err;                                         // with D for OUTDIR
    };
    const Case cases[] = {
        {"a coarse graph file that is a folder",
         {},
         {"level-1.tsv"},
         {},
         "coarsen: cannot open level 1 coarse graph file 'D/level-1.tsv': Is a directory\n"},
        {"the partition file a folder",
         {},
         {"partition.tsv"},
         {},
         "coarsen: cannot open partition file 'D/partition.tsv': Is a directory\n"},
        {"the last level's map",
         {"--levels", "5"},
         {"level-5.map"},
         {},
         "coarsen: cannot open level 5 map file 'D/level-5.map': Is a directory\n"},
        {"a level beyond --levels is no output",
         {"--levels", "2"},
         {"level-3.map"},
         {},
         "coarsen: cannot open graph file 'G': No such file or directory\n"},
        {"two outputs made one by a link",
         {},
         {},
         {{"level-1.map", "level-1.tsv"}},
         "coarsen: cannot write level 1 map file 'D/level-1.map': it names the same file as the level 1 "
         "coarse graph file 'D/level-1.tsv'\n"},
        {"a link into a missing folder",
         {},
         {},
         {{"level-2.merge", "missing/list"}},
         "coarsen: cannot open level 2 merge list 'D/level-2.merge': No such file or directory\n"},
        {"every fault named",
         {},
         {"level-1.tsv", "level-3.merge"},
         {},
         "coarsen: cannot open level 1 coarse graph file 'D/level-1.tsv': Is a directory\n"
         "coarsen: cannot open level 3 merge list 'D/level-3.merge': Is a directory\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string out = dir.path("out");
        const std::string graph = dir.path("graph.tsv");
        ASSERT_EQ(runBinary("/bin/mkdir", {out}).exitStatus, 0);
        for (const std::string& folder : c.folders) {
            ASSERT_EQ(runBinary("/bin/mkdir", {dir.path("out/" + folder)}).exitStatus, 0);
        }
        for (const auto& [name, target] : c.links) {
            ASSERT_EQ(runBinary("/bin/ln", {"-s", target, dir.path("out/" + name)}).exitStatus, 0);
        }
        const std::vector<std::string> before = directoryEntries(out);
        std::vector<std::string> args{graph, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = runLevels(args);
        std::string expected = c.err;
        for (std::size_t at = expected.find("'D/"); at != std::string::npos; at = expected.find("'D/")) {
            expected.replace(at + 1, 1, out);
        }
        if (const std::size_t at = expected.find("'G'"); at != std::string::npos) {
            expected.replace(at + 1, 1, graph);
        }
        EXPECT_EQ(result.exitStatus, 2) << c.label;
        EXPECT_EQ(result.err, expected) << c.label;
        if (c.err.find("'G'") == std::string::npos) {
            EXPECT_EQ(result.out, "") << c.label;
        }
        EXPECT_EQ(directoryEntries(out), before) << c.label;
    }
}

}  // namespace

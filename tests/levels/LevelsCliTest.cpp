// coarsen-levels end to end: the real binary against the real coarsen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LevelsTestSupport.h"
#include "TestSupport.h"
#include "Threads.h"

namespace {

CommandResult runLevels(const std::vector<std::string>& args, const std::string& shellCommands = "") {
    return runBinary(COARSEN_LEVELS_BINARY, args, {}, shellCommands);
}

// Compared word for word: a usage error must print exactly this text on standard output, and
// --help must begin with it followed by a blank line. A new or renamed option in the program
// therefore needs the same edit here.
const std::string kLevelsUsage =
    "Usage: coarsen-levels GRAPH OUTDIR [--levels L] [--percent P] [--threshold T] "
    "[--order clusters|matching|heavy|random|FILE...] [--rating heavy|expansion2|inner-outer|graclus] "
    "[--max-cluster W] [--until N] [--min-shrink S] [--seed S] [--format edges|metis|mtx] "
    "[--write-format edges|metis|edges,metis] [--metis-scale S|auto] [--names]\n"
    "   or: coarsen-levels --project OUTDIR LABELS [-o FILE] [--names]\n";

// Lines come back without their newline. Blank lines inside the text are kept, a last line without
// a newline still counts, and empty text gives no lines, which is why callers check the size
// before they index or call back().
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Turns a level's map round, from cluster -> members to member -> representative, so that a vertex
// can be followed through the levels. Clusters {1: 1 2} and {4: 4 7} give 1->1, 2->1, 4->4, 7->4.
// An id that no cluster lists is absent from the result, and the caller has to decide what that
// means.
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

// One way to order the merges, with the options that select it. The word "FILES" is a marker for
// the test and is not passed to the program: it is replaced by --order and three generated lists.
struct OrderCase {
    const char* label;
    std::vector<std::string> options;  // after GRAPH OUTDIR; "FILES" makes merge lists
};

// The bar: on random graphs with sparse and negative ids, for every order,
// each level equals coarsen on the previous level's file and the level's
// merge list; the partition names every input vertex once, in id order, and
// is the composition of the level maps; matching lists are matchings; each
// level's weights count the input vertices of its clusters.
TEST(LevelsCli, EveryLevelEqualsCoarsenOnThePreviousFileAndItsMergeList) {
    const OrderCase orders[] = {
        {"clusters", {}},
        {"clusters by heavy edges", {"--rating", "heavy", "--max-cluster", "4", "--seed", "3"}},
        {"matching", {"--order", "matching"}},
        {"heavy", {"--order", "heavy"}},
        {"random", {"--order", "random", "--seed", "12"}},
        {"files", {"FILES"}},
    };
    // The fixed seed makes a failure repeatable. The one generator runs on through all orders and
    // rounds, so adding or moving a case changes the graphs of the cases after it.
    std::mt19937 random(43);
    for (const OrderCase& order : orders) {
        for (int round = 0; round < 6; ++round) {
            TempDir dir;
            const Lines lines = randomLines(random, 80, 300);
            const std::string graphPath = dir.write("graph.tsv", textOf(lines));
            // 20 to 99 percent: the remainder runs from 0 to 79. The value is kept as text because
            // the same words go to coarsen-levels and to coarsen, so both parse the identical
            // percent and threshold.
            const std::string percent = std::to_string(20 + random() % 80);
            const std::string threshold = round % 2 == 0 ? "0" : "0.2";
            const std::string out = dir.path("out");
            std::vector<std::string> args{graphPath, out, "--percent", percent, "--threshold", threshold};
            std::vector<std::string> userLists;
            // The lists must exist before the run starts, so they are drawn from the input graph's
            // ids. Vertices merged away at level 1 may still be named by the lists for levels 2
            // and 3.
            if (order.options == std::vector<std::string>{"FILES"}) {
                args.emplace_back("--order");
                // The set removes repeated ids and sorts them, and the vector made from it allows
                // a random pick by index.
                std::set<int> ids;
                for (const auto& [u, v, w] : lines) {
                    ids.insert(u);
                    ids.insert(v);
                }
                const std::vector<int> pool(ids.begin(), ids.end());
                // One file stands for one level, so three lists ask for three levels without
                // --levels, which matches the bound of the checking loop further down.
                for (int level = 1; level <= 3; ++level) {
                    std::string text;
                    // Forty pairs without a weight column. The second id is raised by one where i
                    // is a multiple of 7 (0, 7, 14, 21, 28, 35), so six of the forty may point at
                    // an id the graph does not have.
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
            // A successful run must also be silent on standard error, so an unexpected warning
            // fails the test as well.
            EXPECT_EQ(levels.err, "") << label;

            // The test's own copy of the partition: input vertex -> the cluster it is in now. It
            // starts with each vertex alone in a cluster of its own name, and the loop over the
            // levels moves it on by one level map at a time.
            std::map<int, int> top;
            for (const auto& [u, v, w] : lines) {
                top[u] = u;
                top[v] = v;
            }
            const std::vector<std::string> said = splitLines(levels.out);
            // Names the graph that the next level was computed from: the input for level 1, then
            // the coarse graph file of the level before.
            std::string previous = graphPath;
            int made = 0;
            // A run may stop before its third level, so the loop ends at the first coarse graph
            // file that does not exist. The count in made later shows that the loop did run.
            for (int level = 1; level <= 3 && fileExists(out + "/level-" + std::to_string(level) + ".tsv");
                 ++level) {
                ++made;
                const std::string prefix = out + "/level-" + std::to_string(level);
                const std::string mergeList = readFile(prefix + ".merge");
                // ASSERT rather than EXPECT, since the next check indexes said and would read past
                // its end if the count line were missing.
                ASSERT_GE(said.size(), static_cast<std::size_t>(level)) << label;
                // The count line is held against the merge list's length only for orders the
                // program computes itself; runs with lists from files skip this check.
                if (userLists.empty()) {
                    EXPECT_EQ(said[level - 1],
                              "Level " + std::to_string(level) +
                                  ": total edges to merge = " + std::to_string(linesOf(mergeList).size()))
                        << label;
                }
                // With lists from files coarsen is run twice per level, once with the .merge file
                // the program wrote and once with the user's own list. Both must give the same
                // level, so the written list has to stand in fully for the one that was read.
                std::vector<std::string> lists{prefix + ".merge"};
                if (!userLists.empty()) {
                    lists.push_back(userLists[level - 1]);
                }
                for (const std::string& list : lists) {
                    // The arguments are graph, merge list, percent, threshold, then the three
                    // outputs: coarse graph, map and times. The outputs are scratch files that the
                    // next call overwrites, so they have to be compared before the loop goes on.
                    const CommandResult coarsen =
                        runCoarsenBinary({previous, list, percent, threshold, dir.path("c.tsv"),
                                          dir.path("m.map"), dir.path("t")});
                    ASSERT_EQ(coarsen.exitStatus, 0) << label << ": " << coarsen.err;
                    EXPECT_EQ(linesOf(readFile(prefix + ".tsv")), linesOf(readFile(dir.path("c.tsv"))))
                        << label << ", level " << level << ", list " << list;
                    // The maps are compared as parsed clusters, not as bytes, so this check is
                    // about which vertices belong together under which representative.
                    EXPECT_EQ(parseMapFile(readFile(prefix + ".map")).members,
                              parseMapFile(readFile(dir.path("m.map"))).members)
                        << label << ", level " << level << ", list " << list;
                }
                // A matching may use a vertex in one pair at most. One counter serves both
                // columns, so an id that stands first in one line and second in another is caught
                // too: for the lines "1 2" and "2 3" the count of 2 reaches 2 and the check fails.
                if (std::string(order.label) == "matching") {
                    std::map<std::string, int> times;
                    for (const std::string& line : splitLines(mergeList)) {
                        // Splits on tabs only. The lambda is called on the spot so that fields can
                        // be const.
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
                // From here on the test repeats the composition of the maps by hand and counts the
                // input vertices of each cluster on the way.
                const MapFile map = parseMapFile(readFile(prefix + ".map"));
                const std::map<int, int> head = headOfMember(map);
                std::map<int, long long> inputVertices;
                // The cluster is taken by reference, so the assignment updates top for the next
                // level. A vertex 7 that level 1 puts under 4 and level 2 puts 4 under 1 goes 7 ->
                // 4 -> 1 and ends in the partition as 1.
                for (auto& [id, cluster] : top) {
                    // A cluster the level's map does not mention keeps its name. Such vertices
                    // stay in top, because the partition has to list the whole input whatever the
                    // later levels still contain.
                    if (const auto found = head.find(cluster); found != head.end()) {
                        cluster = found->second;
                    }
                    // Counted after the move, under the new cluster, so the number is in input
                    // vertices and not in vertices of the previous level: a cluster made from two
                    // clusters of 3 and 2 input vertices must weigh 5.
                    ++inputVertices[cluster];
                }
                // Counts the lines of the weights file. The loop alone would accept a file with
                // lines missing, so the total is compared with the number of clusters in the map
                // afterwards.
                std::size_t weighed = 0;
                for (const std::string& line : splitLines(readFile(prefix + ".weights"))) {
                    const std::size_t tab = line.find('\t');
                    ASSERT_NE(tab, std::string::npos) << line;
                    const int id = std::stoi(line.substr(0, tab));
                    // The weight is compared as text and must be a plain integer. An id that holds
                    // no input vertex is looked up as 0 here, so a line for an unknown cluster
                    // with a positive weight fails.
                    EXPECT_EQ(line.substr(tab + 1), std::to_string(inputVertices[id]))
                        << label << ": " << line;
                    ++weighed;
                }
                EXPECT_EQ(weighed, map.members.size()) << label << ", level " << level;
                // The next level is checked against the file as written, with its weights as they
                // were spelled there, and not against values held in memory.
                previous = prefix + ".tsv";
            }
            // Without this a run that wrote no level would pass, because the loop above would have
            // checked nothing.
            EXPECT_GE(made, 1) << label << ": " << levels.out;
            // std::map walks its keys in increasing numeric order, so negative ids come first. The
            // comparison is on bytes and therefore covers the order of the lines, repeated or
            // missing vertices and the final newline together.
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
    // Counts the levels checked over all twelve runs, for the lower bound at the end.
    std::mt19937 random(47);
    int checked = 0;
    for (const char* order : {"matching", "heavy", "random"}) {
        for (int round = 0; round < 4; ++round) {
            TempDir dir;
            const std::string graphPath =
                dir.write("graph.tsv", textOf(randomLinesOfAnyWeight(random, 120, 500)));
            // 30 to 99 percent, a higher floor than in the test before. As there, the text itself
            // is handed to both programs.
            const std::string percent = std::to_string(30 + random() % 70);
            // Even rounds use 0 and odd rounds use -1e300, so each order meets both thresholds
            // twice.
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
                // A run may stop before level 4. The first missing coarse graph ends the loop, and
                // the levels found so far have been checked.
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
                // This is what carries the rounding on: the next comparison starts from the
                // weights as this file spells them.
                previous = prefix + ".tsv";
            }
            EXPECT_GE(made, 1) << label << ": " << levels.out;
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
        // The cast to int comes before the subtraction because the generator's type is unsigned
        // and would wrap below zero. First ids run from -30000 to 69999 and second ids from 0 to
        // 99999. Weights run from 1e-3 to 999e-3, with many ties among 150000 edges for the orders
        // to break in the same way.
        text += std::to_string(static_cast<int>(random() % 100000) - 30000) + "\t" +
                std::to_string(static_cast<int>(random() % 100000)) + "\t" +
                std::to_string(1 + random() % 999) + "e-3\n";
    }
    const std::string graph = dir.write("graph.tsv", text);
    for (const char* order : {"clusters", "matching", "heavy", "random"}) {
        // Holds the bytes of the first run, with one thread, by file name. The runs with 2 and 7
        // threads are compared with them.
        std::map<std::string, std::string> first;
        std::string firstOut;
        for (const char* threads : {"1", "2", "7"}) {
            // The folder name joins order and thread count, as in "heavy7", so no run finds files
            // of another.
            const std::string out = dir.path(std::string(order) + threads);
            const CommandResult result =
                runLevels({graph, out, "--order", order}, std::string("export COARSEN_THREADS=") + threads);
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            if (firstOut.empty()) {
                firstOut = result.out;
            }
            EXPECT_EQ(result.out, firstOut) << order << ": standard output differs with " << threads;
            for (const std::string& name : directoryEntries(out)) {
                const std::string bytes = readFile(joinedPath(out, name));
                if (first.count(name) == 0) {
                    first[name] = bytes;
                } else {
                    // EXPECT_TRUE on the comparison reports only the file's name. EXPECT_EQ would
                    // print both contents, which are very long for this graph.
                    EXPECT_TRUE(first[name] == bytes) << order << ": " << name << " differs with " << threads;
                }
            }
        }
        // Three levels, the default, with four files each (merge list, map, weights, coarse graph)
        // and the partition make 13. The graph must be large enough to reach level 3, and a file
        // that only a later run writes raises the count and fails here.
        EXPECT_EQ(first.size(), 13u) << order;
    }
}

// A compressed graph file and merge lists give the plain files' folder, byte for byte.
TEST(LevelsCli, CompressedInputsGiveThePlainFilesOutputs) {
    TempDir dir;
    std::mt19937 random(5);
    const std::string graph = dir.write("graph.tsv", textOf(randomLines(random, 60, 200)));
    // Tabs and a space both separate the ids, so the list reader meets both forms in the plain and
    // in the packed file.
    const std::string list = dir.write("list.tsv", "1\t2\n3\t4\n5 6\n");
    // The same list is given twice, which makes two levels. At the second one the list may name
    // vertices that the first has already merged.
    const CommandResult plain = runLevels({graph, dir.path("plain"), "--order", list, list});
    ASSERT_EQ(plain.exitStatus, 0);
    for (const bool zstd : {false, true}) {
        SCOPED_TRACE(zstd ? "zstd" : "gzip");
        const std::string out = dir.path(zstd ? "zstd" : "gzip");
        const std::string packedGraph = zstd ? zstdFile(graph) : gzipFile(graph);
        const std::string packedList = zstd ? zstdFile(list) : gzipFile(list);
        // Only the first list is packed and the second stays plain, so one run has to recognise
        // the compression of its inputs file by file.
        const CommandResult packed = runLevels({packedGraph, out, "--order", packedList, list});
        EXPECT_EQ(packed.exitStatus, 0);
        EXPECT_EQ(packed.out, plain.out);
        const std::vector<std::string> names = directoryEntries(dir.path("plain"));
        // The folder listings are compared first, so a file too many in the packed run fails here;
        // the loop below only visits the plain run's names.
        EXPECT_EQ(directoryEntries(out), names);
        for (const std::string& name : names) {
            EXPECT_EQ(readFile(joinedPath(out, name)), readFile(joinedPath(dir.path("plain"), name))) << name;
        }
    }
}

// Karate's weighted edges (NetworkX's karate_club_graph, ids from 1) in each
// format: every file gives the edge list's partition and lines, compressed or not.
struct KarateFiles {
    std::string edges;
    std::string metis;         // fmt 1, neighbours in increasing order
    std::string metisUnnamed;  // the same, recognised by its header and lines
    std::string mtxGeneral;    // both entries of each edge
    std::string mtxSymmetric;  // the lower triangle
};

// Builds all the formats in one pass over the edge list. The METIS file needs an edge under both
// of its ends and sorted, so it is assembled afterwards from neighbors; the Matrix Market entries
// can be written as the edges come.
KarateFiles writeKarate(const TempDir& dir) {
    // vertex -> neighbour -> weight. The inner map sorts the neighbours, and the weight stays text
    // so that it reaches the new files exactly as the edge list spells it.
    std::map<int, std::map<int, std::string>> neighbors;
    std::istringstream in(readFile(dataFile("karate.tsv")));
    int edges = 0;
    std::string general;
    std::string symmetric;
    for (int u = 0, v = 0; in >> u >> v;) {
        std::string weight;
        in >> weight;
        neighbors[u][v] = weight;
        neighbors[v][u] = weight;
        ++edges;
        // The general matrix has an entry for both directions of an edge, so its header further
        // down announces 2 * edges entries.
        general += std::to_string(u) + " " + std::to_string(v) + " " + weight + "\n";
        general += std::to_string(v) + " " + std::to_string(u) + " " + weight + "\n";
        // Row first, and the row is the larger id: the edge 1 2 becomes the entry "2 1 weight",
        // below the diagonal. The symmetric file has one entry per edge.
        symmetric +=
            std::to_string(std::max(u, v)) + " " + std::to_string(std::min(u, v)) + " " + weight + "\n";
    }
    // The largest id serves as the number of vertices, which is right only while the ids start at
    // 1.
    const int n = neighbors.rbegin()->first;
    // The header gives vertices, edges and the format 1, which announces edge weights. An edge is
    // counted once here although it appears in two of the lines below. The comment line in front
    // means that the header is not the first line of the file.
    std::string metis =
        "% Zachary's karate club\n" + std::to_string(n) + " " + std::to_string(edges) + " 1\n";
    // In METIS the position of a line is the vertex's id, so there must be exactly one line for
    // each u from 1 to n. An id without neighbours would get an empty entry from neighbors[u] and
    // so a blank line, which keeps the later lines in place.
    for (int u = 1; u <= n; ++u) {
        std::string line;
        for (const auto& [v, weight] : neighbors[u]) {
            if (!line.empty()) {
                line += ' ';
            }
            line.append(std::to_string(v)).append(1, ' ').append(weight);
        }
        metis += line + "\n";
    }
    const std::string size = std::to_string(n) + " " + std::to_string(n) + " ";
    KarateFiles files;
    files.edges = dir.write("karate.tsv", readFile(dataFile("karate.tsv")));
    files.metis = dir.write("karate.metis", metis);
    // The same bytes as karate.metis under another ending, so that only the content can tell the
    // format.
    files.metisUnnamed = dir.write("karate.graph", metis);
    files.mtxGeneral =
        dir.write("general.mtx", "%%MatrixMarket matrix coordinate integer general\n% karate\n" + size +
                                     std::to_string(2 * edges) + "\n" + general);
    // This file says real where the general one says integer, so both kinds of value are read
    // although the weights are the same text.
    files.mtxSymmetric = dir.write("symmetric.mtx", "%%MatrixMarket matrix coordinate real symmetric\n" +
                                                        size + std::to_string(edges) + "\n" + symmetric);
    return files;
}

TEST(LevelsCli, KarateInEveryFormatGivesTheEdgeListsPartition) {
    TempDir dir;
    const KarateFiles files = writeKarate(dir);
    const CommandResult plain = runLevels({files.edges, dir.path("edges")});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    const std::string partition = readFile(dir.path("edges/partition.tsv"));
    // The partition must name all 34 vertices before it is used as the reference; otherwise ten
    // equally incomplete runs would agree with it.
    ASSERT_EQ(linesOf(partition).size(), 34u);
    const std::vector<std::string> names = directoryEntries(dir.path("edges"));
    struct Case {
        const char* label;
        std::string graph;
        std::vector<std::string> options;
        // Left out of the Matrix Market and edge list cases below, it is false there, and
        // partition.part must then not appear.
        bool metis = false;  // gpmetis's form of the partition beside the rest
    };
    // The cases cover recognition by file ending, by content and by --format, in its separate and
    // its attached spelling, and each compression both with and without help from the name.
    const Case cases[] = {
        {"METIS by name", files.metis, {}, true},
        {"METIS by its header", files.metisUnnamed, {}, true},
        {"METIS named", files.metisUnnamed, {"--format", "metis"}, true},
        {"METIS gzip", gzipFile(files.metis), {}, true},
        {"METIS zstd, named", zstdFile(files.metisUnnamed), {"--format=metis"}, true},
        {"Matrix Market general", files.mtxGeneral, {}},
        {"Matrix Market general named", files.mtxGeneral, {"--format", "mtx"}},
        {"Matrix Market symmetric", files.mtxSymmetric, {}},
        {"Matrix Market symmetric gzip", gzipFile(files.mtxSymmetric), {}},
        {"edge list named", files.edges, {"--format", "edges"}},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = dir.path("out" + std::to_string(folder++));
        std::vector<std::string> args = {c.graph, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = runLevels(args);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The count lines on standard output must agree too, so the merge lists have the same
        // length in all formats.
        EXPECT_EQ(result.out, plain.out);
        std::vector<std::string> expectedNames = names;
        if (c.metis) {
            // The new name is appended at the end, and the lists are compared element by element,
            // so it has to be sorted into its place.
            expectedNames.emplace_back("partition.part");
            std::sort(expectedNames.begin(), expectedNames.end());
        }
        ASSERT_EQ(directoryEntries(out), expectedNames);
        for (const std::string& name : names) {
            EXPECT_EQ(linesOf(readFile(joinedPath(out, name))),
                      linesOf(readFile(joinedPath(dir.path("edges"), name))))
                << name;
        }
    }
    // coarsen itself recognises the formats, with no option to name one.
    const std::string list = dir.write("list.tsv", "1\t2\n3\t4\n34\t33\n5\t6\n");
    std::string expectedMap;
    for (const std::string& graph : {files.edges, files.metisUnnamed, files.mtxGeneral}) {
        SCOPED_TRACE(graph);
        const CommandResult result = runCoarsenBinary(
            {graph, list, "50", "0", dir.path("c.tsv"), dir.path("m.tsv"), dir.path("t.tsv")});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string map = readFile(dir.path("m.tsv"));
        // The edge list comes first in the loop and sets the reference for the other two formats.
        if (expectedMap.empty()) {
            expectedMap = map;
        }
        EXPECT_EQ(linesOf(map), linesOf(expectedMap));
    }
}

// A broken METIS or Matrix Market file fails the run with the line named,
// and nothing is written; an edge list whose first line looks like a METIS
// header but whose lines do not fit it stays an edge list.
TEST(LevelsCli, FormatsFailWithTheLineOrStayEdgeLists) {
    TempDir dir;
    const std::string metis = dir.write("bad.graph", "3 2\n2\n1 3\n1\n");
    CommandResult result = runLevels({metis, dir.path("out")});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "coarsen: cannot read graph file '" + metis +
                              "': line 3: vertex 2 lists 3, but vertex 3 (line 4) does not list 2\n");
    EXPECT_FALSE(fileExists(dir.path("out")));
    // The file has no ending at all, so the %%MatrixMarket line alone must select the reader. Its
    // entry carries two numbers for the complex value, as the format asks.
    const std::string mtx =
        dir.write("bad", "%%MatrixMarket matrix coordinate complex general\n2 2 1\n1 2 1 1\n");
    result = runLevels({mtx, dir.path("out")});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "coarsen: cannot read graph file '" + mtx +
                              "': line 1: Matrix Market 'complex' values are not read; only real, integer "
                              "and pattern are\n");
    EXPECT_FALSE(fileExists(dir.path("out")));

    // Read as a METIS header, "4 3" would promise four vertex lines, but five lines follow. As an
    // edge list it is simply the edge between 4 and 3, the first of six.
    const std::string text = "4 3\n1 2\n2 3\n3 4\n4 1\n2 4\n";
    const std::string edges = dir.write("edges.graph", text);
    const std::string twin = dir.write("edges.tsv", text);
    ASSERT_EQ(runLevels({edges, dir.path("a")}).exitStatus, 0);
    // The reference: the same text with its format stated, so nothing is left to recognition.
    ASSERT_EQ(runLevels({twin, dir.path("b"), "--format", "edges"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir.path("a/partition.tsv")), readFile(dir.path("b/partition.tsv")));
    // Guards against two equal but empty partitions: vertex 4 must have a line.
    EXPECT_NE(readFile(dir.path("a/partition.tsv")).find("4\t"), std::string::npos);
}

// The defaults are pinned by comparing a run without options with runs that spell them out.
// Changing a default in the program makes the folders differ, and the values here then have to
// change with it.
TEST(LevelsCli, NoOptionsMeanTheDocumentedDefaults) {
    TempDir dir;
    std::mt19937 random(47);
    const std::string graph = dir.write("graph.tsv", textOf(randomLines(random, 200, 800)));
    const CommandResult plain = runLevels({graph, dir.path("plain")});
    // The two rows hold the same values, once as separate words and once attached with "=", so
    // both spellings must parse alike.
    const std::vector<std::string> spellings[] = {
        {"--levels", "3", "--percent", "50", "--threshold", "0", "--order", "clusters", "--rating",
         "inner-outer", "--max-cluster", "12", "--min-shrink", "5", "--seed", "0"},
        {"--levels=3", "--percent=50", "--threshold=0", "--order=clusters", "--rating=inner-outer",
         "--max-cluster=12", "--min-shrink=5", "--seed=0"},
    };
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    const std::vector<std::string> names = directoryEntries(dir.path("plain"));
    for (std::size_t k = 0; k < std::size(spellings); ++k) {
        // A fresh folder for each spelling, so no file left by another run can hide one that is
        // missing.
        const std::string folder = dir.path("spelled" + std::to_string(k));
        std::vector<std::string> args = {graph, folder};
        args.insert(args.end(), spellings[k].begin(), spellings[k].end());
        const CommandResult spelled = runLevels(args);
        ASSERT_EQ(spelled.exitStatus, 0) << spelled.err;
        EXPECT_EQ(plain.out, spelled.out);
        EXPECT_EQ(names, directoryEntries(folder));
        for (const std::string& name : names) {
            EXPECT_EQ(readFile(joinedPath(dir.path("plain"), name)), readFile(joinedPath(folder, name)))
                << name;
        }
    }
}

// 1 --1-- 2: the first level merges the pair and leaves no edge.
TEST(LevelsCli, StopsWithALineThatSaysSoWhenALevelContractsNothing) {
    TempDir dir;
    const std::string graph = dir.write("graph.tsv", "1\t2\t1\n");
    const CommandResult result = runLevels({graph, dir.path("out")});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The count line of level 2 is printed before the run finds that there is nothing to contract,
    // so a stopped level still has a line here although it has no files.
    EXPECT_EQ(result.out,
              "Level 1: total edges to merge = 1\n"
              "Level 2: total edges to merge = 0\n"
              "Level 2 contracts nothing: stopped after 1 level\n");
    EXPECT_EQ(result.err, "");
    // No level-2 file may remain, not even an empty merge list.
    EXPECT_EQ(directoryEntries(dir.path("out")),
              (std::vector<std::string>{"level-1.map", "level-1.merge", "level-1.tsv", "level-1.weights",
                                        "partition.tsv"}));
    EXPECT_EQ(readFile(dir.path("out/partition.tsv")), "1\t1\n2\t1\n");
    // The coarse graph exists but is empty: the single edge lies inside the merged cluster. The
    // next line shows that the cluster itself is not lost, as the weights file still gives it 2
    // input vertices.
    EXPECT_EQ(readFile(dir.path("out/level-1.tsv")), "");
    EXPECT_EQ(readFile(dir.path("out/level-1.weights")), "1\t2\n");
}

// The path 1 - 2 - ... - 16 of equal weights: its matchings take it to 9, 5
// and 4 vertices.
// A target size or a level that shrinks too little ends the run after the
// level that reached it, with a line that says why; that level's files stay.
TEST(LevelsCli, ATargetSizeOrTooLittleShrinkStopsWithALineThatSaysSo) {
    TempDir dir;
    std::string text;
    // i stops at 15 and each line joins i to i + 1, so there are 15 edges over 16 vertices.
    for (int i = 1; i < 16; ++i) {
        text += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t0.5\n";
    }
    const std::string graph = dir.write("graph.tsv", text);
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string lastLine;
        int levels;  // levels whose files are written
    };
    // The numbers follow from the path. Level 1 matches 7 pairs, so 16 - 7 = 9 vertices remain,
    // which is at most 10. With --percent 0 a single pair is contracted, 16 -> 15, which is 1/16 =
    // 6.25%: less than 10, so the run stops with a reason, but not less than 6.25, so the last
    // case ends only because --levels 1 is reached and prints no reason.
    const Case cases[] = {
        {"reached after level 1",
         {"--until", "10"},
         "Level 1 has 9 vertices, at most 10: stopped after 1 level",
         1},
        {"reached after level 2",
         {"--until", "5"},
         "Level 2 has 5 vertices, at most 5: stopped after 2 levels",
         2},
        {"the input is small enough",
         {"--until", "16"},
         "The graph has 16 vertices, at most 16: stopped after 0 levels",
         0},
        {"one contraction is 6.25%",
         {"--percent", "0", "--min-shrink", "10"},
         "Level 1 shrinks 16 -> 15 vertices, by less than 10%: stopped after 1 level",
         1},
        {"6.25% is enough",
         {"--percent", "0", "--min-shrink", "6.25", "--levels", "1"},
         "Level 1: total edges to merge = 7",
         1},
    };
    for (const Case& c : cases) {
        // The index of the case within the array names its folder; this needs c to be a reference
        // into cases and not a copy.
        const std::string out = dir.path(std::string("out-") + std::to_string(&c - cases));
        std::vector<std::string> args{graph, out, "--order", "matching", "--levels", "5"};
        // An option given twice is a usage error, so the "--levels 5" just added is taken off
        // again for the case that brings its own --levels. It is recognised by its last word, "1";
        // a new case that ends in "1" for another reason would lose the two words too.
        if (c.options.back() == "1") {
            args.resize(args.size() - 2);
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = runLevels(args);
        EXPECT_EQ(result.exitStatus, 0) << c.label << ": " << result.err;
        const std::vector<std::string> said = splitLines(result.out);
        ASSERT_FALSE(said.empty()) << c.label;
        EXPECT_EQ(said.back(), c.lastLine) << c.label;
        // One count line per level and one line for the reason. The last case has only its count
        // line, so nothing is added there; the case of 0 levels has only the reason, 0 + 1 = 1.
        EXPECT_EQ(said.size(),
                  static_cast<std::size_t>(c.levels) + (c.lastLine.starts_with("Level 1:") ? 0 : 1))
            << c.label << ": " << result.out;
        std::vector<std::string> expected;
        for (int level = 1; level <= c.levels; ++level) {
            // The suffixes are in alphabetical order, so the list built here has the order in
            // which the folder's names are compared.
            for (const char* suffix : {".map", ".merge", ".tsv", ".weights"}) {
                expected.push_back("level-" + std::to_string(level) + suffix);
            }
        }
        expected.emplace_back("partition.tsv");
        EXPECT_EQ(directoryEntries(out), expected) << c.label;
        // Sixteen lines even after 0 levels: the partition covers the input although no level was
        // written.
        EXPECT_EQ(linesOf(readFile(out + "/partition.tsv")).size(), 16U) << c.label;
    }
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
    // Status 0 goes with the usage followed by a blank line, as more help text may come after it.
    // Status 1 goes with the bare usage. Help and version succeed only as the single argument,
    // whether the extra word stands before or after them.
    const Case cases[] = {
        {"levels help", COARSEN_LEVELS_BINARY, {"--help"}, 0, kLevelsUsage + "\n"},
        {"levels version", COARSEN_LEVELS_BINARY, {"--version"}, 0, "coarsen-levels 1.0.0\n"},
        {"coarsen help", COARSEN_BINARY, {"--help"}, 0, coarsenUsage + "\n"},
        {"coarsen version", COARSEN_BINARY, {"--version"}, 0, "coarsen 1.0.0\n"},
        {"levels -h", COARSEN_LEVELS_BINARY, {"-h"}, 0, kLevelsUsage + "\n"},
        {"levels -V", COARSEN_LEVELS_BINARY, {"-V"}, 0, "coarsen-levels 1.0.0\n"},
        {"coarsen -h", COARSEN_BINARY, {"-h"}, 0, coarsenUsage + "\n"},
        {"coarsen -V", COARSEN_BINARY, {"-V"}, 0, "coarsen 1.0.0\n"},
        {"coarsen help with more", COARSEN_BINARY, {"--help", "x"}, 1, coarsenUsage},
        {"coarsen version with more", COARSEN_BINARY, {"a", "--version"}, 1, coarsenUsage},
        {"coarsen without arguments", COARSEN_BINARY, {}, 1, coarsenUsage},
    };
    for (const Case& c : cases) {
        const CommandResult result = runBinary(c.binary, c.args);
        EXPECT_EQ(result.exitStatus, c.status) << c.label;
        // Only the beginning is compared, which lets the rest of the help text change without
        // touching this test. substr copes with output shorter than expected, and the comparison
        // then fails.
        EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart) << c.label;
        EXPECT_EQ(result.err, "") << c.label;
        // A usage error must print the usage and nothing more, so here the whole output is
        // compared.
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
    // An empty err means that only the number of paths was wrong and the usage says enough. Some
    // cases fix less obvious rules: a repeated option is refused even with the same value; -o and
    // --output count as one option; --order takes all the words that follow, so a graph and folder
    // placed after it are read as merge lists and no path is left; 18446744073709551615 is 2^64 -
    // 1, the largest seed.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"one path", {graph}, ""},
        {"three paths", {graph, out, "x"}, ""},
        {"help beside a path", {graph, "--help"}, "coarsen: unknown option '--help'\n"},
        {"unknown option", {graph, out, "--level", "2"}, "coarsen: unknown option '--level'\n"},
        {"missing value", {graph, out, "--levels"}, "coarsen: option '--levels' needs a value\n"},
        {"empty attached value",
         {graph, out, "--seed="},
         "coarsen: seed '' is no integer from 0 to 18446744073709551615\n"},
        {"twice, once attached",
         {graph, out, "--levels=2", "--levels", "2"},
         "coarsen: option '--levels' given twice\n"},
        {"unknown attached option", {graph, out, "--level=2"}, "coarsen: unknown option '--level'\n"},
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
        {"unknown format",
         {graph, out, "--format", "csv"},
         "coarsen: format 'csv' is none of edges, metis, mtx\n"},
        {"unknown rating",
         {graph, out, "--rating", "light"},
         "coarsen: rating 'light' is none of heavy, expansion2, inner-outer, graclus\n"},
        {"a bound below one vertex",
         {graph, out, "--max-cluster", "0.5"},
         "coarsen: max-cluster '0.5' is no number of at least 1\n"},
        {"a bound of no number",
         {graph, out, "--max-cluster=nan"},
         "coarsen: max-cluster 'nan' is no number of at least 1\n"},
        {"a target of none", {graph, out, "--until", "0"}, "coarsen: until '0' is no positive integer\n"},
        {"a shrink above all",
         {graph, out, "--min-shrink", "101"},
         "coarsen: min-shrink '101' is no percent from 0 to 100\n"},
        {"a shrink with a sign",
         {graph, out, "--min-shrink", "5%"},
         "coarsen: min-shrink '5%' is no percent from 0 to 100\n"},
        {"projection without labels", {"--project", out}, ""},
        {"projection with two labels", {"--project", out, graph, "x"}, ""},
        {"projection without a folder",
         {graph, out, "--project"},
         "coarsen: option '--project' needs a value\n"},
        {"projection with a run's option",
         {graph, "--project", out, "--levels", "2"},
         "coarsen: option '--levels' is not read with --project\n"},
        {"projection twice",
         {"--project", out, "--project=" + graph},
         "coarsen: option '--project' given twice\n"},
        {"projection output without a value",
         {"--project", out, graph, "-o"},
         "coarsen: option '-o' needs a value\n"},
        {"projection output twice",
         {"--project=" + out, graph, "-o", "a", "--output=b"},
         "coarsen: option '--output' given twice\n"},
        {"projection output empty",
         {"--project", out, graph, "--output="},
         "coarsen: option '--output' needs a value\n"},
        {"projection names with a value",
         {"--project", out, graph, "--names=yes"},
         "coarsen: option '--names' takes no value\n"},
        {"projection names twice",
         {"--names", "--project", out, graph, "--names"},
         "coarsen: option '--names' given twice\n"},
    };
    for (const Case& c : cases) {
        const CommandResult result = runLevels(c.args);
        EXPECT_EQ(result.exitStatus, 1) << c.label;
        // The usage goes to standard output and the reason to standard error, and the two are
        // checked apart.
        EXPECT_EQ(result.out, kLevelsUsage) << c.label;
        EXPECT_EQ(result.err, c.err) << c.label;
        // Arguments are judged before anything is created: even cases with a good graph and folder
        // must leave no folder behind.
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
    // Cut to half as soon as it is mapped (see FaultInjection.cpp).
    const std::string cut = dir.write("cut.tsv", "1\t2\t1\n2\t3\t1\n3\t4\t1\n");
    // This path is only named and not created, so opening it gives "No such file or directory".
    const std::string missing = dir.path("missing");
    const std::string words = dir.write("words.tsv", "# names\na b 1\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
        // Empty by default, so that only the cases that need a redirection or an environment have
        // to mention it.
        std::string shell = "";
    };
    const Case cases[] = {
        {"graph file and merge list both standard input",
         {"-", dir.path("out"), "--order", "-"},
         "coarsen: the graph file and the merge list cannot both be standard input\n",
         "exec <" + graph},
        {"two merge lists both standard input",
         {graph, dir.path("out"), "--order", "-", list, "-"},
         "coarsen: two merge lists cannot both be standard input\n",
         "exec <" + list},
        {"graph file cut while it is read",
         {cut, dir.path("out")},
         "coarsen: cannot read graph file '" + cut + "': the file shrank while it was read\n",
         std::string("export LD_PRELOAD=") + FAULT_INJECTION_LIBRARY +
             " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 COARSEN_SHRINK_MAPPED=" + cut},
        {"closed standard input",
         {"-", dir.path("out")},
         "coarsen: cannot read graph file '-': Bad file descriptor\n",
         "exec 0<&-"},
        {"graph file of words",
         {words, dir.path("out")},
         "coarsen: cannot read graph file '" + words +
             "': not one of its 2 lines is an edge line; line 2 reads 'a b 1', where two integer ids and an "
             "optional weight were expected\n"},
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
        const CommandResult result = runLevels(c.args, c.shell);
        EXPECT_EQ(result.exitStatus, 2) << c.label;
        EXPECT_EQ(result.err, c.err) << c.label;
        EXPECT_FALSE(fileExists(dir.path("out"))) << c.label;
        // The file that one case passes as the output folder must keep its content.
        EXPECT_EQ(readFile(file), "x") << c.label;
    }
    // An existing folder stays, empty.
    const std::string existing = dir.path("existing");
    ASSERT_EQ(runBinary("/bin/mkdir", {existing}).exitStatus, 0);
    // The first list is good and the second missing, so the run has a valid first level and must
    // still leave nothing in the folder.
    EXPECT_EQ(runLevels({graph, existing, "--order", list, missing}).exitStatus, 2);
    EXPECT_TRUE(directoryEntries(existing).empty());

    // A link in the folder that makes two outputs one file is refused before
    // anything is written.
    dir.write("existing/level-1.map", "old map\n");
    // level-1.tsv now leads to level-1.map. Writing both would leave one file holding whichever
    // came last.
    ASSERT_EQ(runBinary("/bin/ln", {"-s", "level-1.map", existing + "/level-1.tsv"}).exitStatus, 0);
    const CommandResult joined = runLevels({graph, existing, "--levels", "1"});
    EXPECT_EQ(joined.exitStatus, 2);
    EXPECT_NE(joined.err.find("names the same file"), std::string::npos) << joined.err;
    // The link and the old file both stay: a refused run does not tidy up names it did not make.
    EXPECT_EQ(directoryEntries(existing), (std::vector<std::string>{"level-1.map", "level-1.tsv"}));
    EXPECT_EQ(readFile(existing + "/level-1.map"), "old map\n");
}

// A file that fails at level K, while the next level is being computed,
// fails the run with one line that names it: no count line of a later level
// is printed, and the folder goes, whatever the thread count. The files are
// synced in the order merge list, map, weights, coarse graph of each level,
// then the partition.
TEST(LevelsCli, AFileThatFailsAtALevelEndsTheRunBeforeTheNextLevelsLine) {
    TempDir dir;
    std::string text;
    for (int i = 1; i < 16; ++i) {
        text += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t0.5\n";
    }
    const std::string graph = dir.write("graph.tsv", text);
    const std::string out = dir.path("out");
    const std::vector<std::string> args{graph, out, "--levels", "3", "--order", "matching"};
    // A run without faults supplies the expected count lines, so the cases need only say how many
    // of them are to appear.
    const CommandResult clean = runLevels({graph, dir.path("clean"), "--levels", "3", "--order", "matching"});
    ASSERT_EQ(clean.exitStatus, 0) << clean.err;
    const std::vector<std::string> countLines = splitLines(clean.out);
    ASSERT_EQ(countLines.size(), 3u) << clean.out;
    struct Case {
        const char* label;
        int fsync;
        int level;  // count lines printed
        std::string file;
        std::string role;
    };
    // Four files are synced per level, so file k of level L is sync number 4 * (L - 1) + k, with
    // the merge list as 1, the map 2, the weights 3 and the coarse graph 4. The weights of level 2
    // are 4 + 3 = 7, the coarse graph of level 3 is 8 + 4 = 12, and the partition follows as 13. A
    // change in the order or number of synced files moves all these numbers.
    const Case cases[] = {
        {"level 1 merge list", 1, 1, "level-1.merge", "level 1 merge list"},
        {"level 1 coarse graph", 4, 1, "level-1.tsv", "level 1 coarse graph file"},
        {"level 2 map", 6, 2, "level-2.map", "level 2 map file"},
        {"level 2 weights", 7, 2, "level-2.weights", "level 2 vertex weights file"},
        {"level 2 coarse graph", 8, 2, "level-2.tsv", "level 2 coarse graph file"},
        {"last level's merge list", 9, 3, "level-3.merge", "level 3 merge list"},
        {"last level's coarse graph", 12, 3, "level-3.tsv", "level 3 coarse graph file"},
        {"partition", 13, 3, "partition.tsv", "partition file"},
    };
    for (const Case& c : cases) {
        // One thread and several: the failure must be reported at the same point of the output in
        // both.
        for (const char* threads : {"1", "4"}) {
            const std::string label = std::string(c.label) + ", threads " + threads;
            const CommandResult result = runLevels(
                args, std::string("export COARSEN_THREADS=") + threads +
                          " LD_PRELOAD=" + FAULT_INJECTION_LIBRARY +
                          " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 COARSEN_FAULTS=fsync@" +
                          std::to_string(c.fsync) + "=EIO");
            EXPECT_EQ(result.exitStatus, 2) << label;
            std::string expectedOut;
            // Exactly the lines up to the failing level. One more would mean that the next level
            // was announced after its predecessor had failed, one fewer that the failing level's
            // own line was lost.
            for (int k = 0; k < c.level; ++k) {
                expectedOut += countLines[static_cast<std::size_t>(k)] + "\n";
            }
            EXPECT_EQ(result.out, expectedOut) << label;
            // On a machine with fewer than 4 cores the run also warns that its thread count is
            // held down. That line is removed, so the expected error is the same on all machines.
            EXPECT_EQ(withoutThreadCapWarning(result.err), "coarsen: cannot write " + c.role + " '" +
                                                               joinedPath(out, c.file) +
                                                               "': Input/output error\n")
                << label;
            EXPECT_FALSE(fileExists(out)) << label;
        }
    }
}

struct FifoRun {
    // Stays -1 when the FIFO could not be made or the program not started, a value that no
    // finished run gives.
    int exitStatus = -1;  // 128 + N after signal N
    std::string err;
};

// Runs coarsen-levels with fifo as one of its inputs. Once the run has opened
// it, act(pid) sends a signal or changes the folder, and returns what to feed
// the FIFO ("" for nothing: it stays open, and the run waits, until the end).
FifoRun runLevelsOnFifo(const std::vector<std::string>& args, const std::string& fifo,
                        const std::string& errPath, const std::function<std::string(pid_t)>& act) {
    FifoRun run;
    // The FIFO must exist before the run starts, or the run would fail on a missing input.
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make the FIFO " << fifo;
        return run;
    }
    std::vector<std::string> words{COARSEN_LEVELS_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    // argv holds pointers into the strings of words, so words must not be changed or destroyed
    // before the spawn. The final null pointer ends the list, as exec requires.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Standard output is thrown away and standard error goes to a file, so the child cannot block
    // on a full pipe that nobody reads while this thread waits for it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = 0;
    // posix_spawn returns the error number itself, hence the test against 0 and not against -1.
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    // No reader yet: ENXIO. The deadline only stops a run that never opens it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int fd = -1;
    // Opening a FIFO for writing without blocking succeeds only when a reader has it open. Success
    // therefore shows that the run has reached this input, without guessing at a delay. Errors
    // other than ENXIO end the loop at once. O_CLOEXEC keeps the write end out of programs started
    // later, which would otherwise hold it open.
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) {
        // The child is killed here because it may be waiting for something that will not come, and
        // waitpid below would then not return.
        ADD_FAILURE() << "the run never opened " << fifo;
        ::kill(child, SIGKILL);
    } else {
        // act runs while the run has the FIFO open and has received no data yet. Afterwards the
        // descriptor is set back to blocking, so that the write waits for room instead of failing.
        const std::string text = act(child);
        ::fcntl(fd, F_SETFL, 0);
        // Closing after the write gives the reader its end of file, and the run can go on with the
        // complete input.
        if (!text.empty()) {
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
            fd = -1;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // With nothing to feed, the write end is closed only after the child has ended. Closed
    // earlier, it would give the run an empty input, and the run could finish by itself instead of
    // by the signal.
    if (fd >= 0) {
        ::close(fd);
    }
    // The shell's convention: SIGTERM, number 15, becomes 143. The caller compares one number for
    // both ways to end.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read after waitpid, when the child can add nothing more.
    run.err = readFile(errPath);
    return run;
}

// A signal while the run waits on an input removes the folder it made, with
// the files it wrote into it, and ends the run by that signal; a folder that
// was there before stays as it was.
TEST(LevelsCli, ASignalTakesAwayTheFolderTheRunMadeAndLeavesAnOldOne) {
    const std::string kGraph = "1\t2\t1\n2\t3\t1\n3\t4\t1\n";
    struct Case {
        const char* label;
        int signal;
        bool folderExists;
        bool waitOnSecondList;  // else on the graph; level 1's files are then written
    };
    // New and old folders are crossed with the two moments of waiting. With an old folder after
    // level 1, the level's files must go while the folder and its other content stay.
    const Case cases[] = {
        {"SIGTERM while the graph is read, a new folder", SIGTERM, false, false},
        {"SIGINT while the graph is read, a new folder", SIGINT, false, false},
        {"SIGHUP while the graph is read, a new folder", SIGHUP, false, false},
        {"SIGTERM while the graph is read, an old folder", SIGTERM, true, false},
        {"SIGTERM after level 1 is written, a new folder", SIGTERM, false, true},
        {"SIGINT after level 1 is written, an old folder", SIGINT, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string out = dir.path("out");
        if (c.folderExists) {
            ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
            dir.write("out/kept.txt", "kept\n");
        }
        std::vector<std::string> args;
        std::string fifo;
        // The FIFO is either the second merge list, which is reached once level 1 is done, or the
        // graph itself, before any level exists.
        if (c.waitOnSecondList) {
            fifo = dir.path("list2.fifo");
            args = {dir.write("graph.tsv", kGraph), out, "--order", dir.write("list1", "1\t2\n"), fifo};
        } else {
            fifo = dir.path("graph.fifo");
            args = {fifo, out};
        }
        const int signal = c.signal;
        // The empty string means that nothing is fed, so the run can end only through the signal.
        const FifoRun run = runLevelsOnFifo(args, fifo, dir.path("err.txt"), [signal](pid_t child) {
            ::kill(child, signal);
            return std::string();
        });
        EXPECT_EQ(run.exitStatus, 128 + c.signal);
        // An ending by signal prints no message of its own.
        EXPECT_EQ(run.err, "");
        if (c.folderExists) {
            // Only the file that was there before may remain, so nothing the run wrote for level 1
            // is left.
            EXPECT_EQ(directoryEntries(out), std::vector<std::string>{"kept.txt"});
            EXPECT_EQ(readFile(dir.path("out/kept.txt")), "kept\n");
        } else {
            EXPECT_FALSE(fileExists(out));
        }
    }
}

// An output path changed while the graph is read, to lead to a file outside
// OUTDIR or to another file in it, is refused: that file keeps its bytes and
// the run leaves nothing behind.
TEST(LevelsCli, AnOutputThatLeadsToAnotherFileThanAtTheStartIsRefused) {
    struct Case {
        const char* label;
        const char* name;  // in OUTDIR
        const char* role;
        bool byLink;  // else by another regular file renamed over it
    };
    const Case cases[] = {
        {"the partition file made a link to a file outside", "partition.tsv", "partition file", true},
        {"a level file made a link to a file outside", "level-1.tsv", "level 1 coarse graph file", true},
        {"the partition file replaced by another file", "partition.tsv", "partition file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string out = dir.path("out");
        // The folder and the output file exist before the start, so the run has a first state of
        // the path to hold the later one against.
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
        const std::string target = dir.write(std::string("out/") + c.name, "old\n");
        const std::string other = dir.write("other.txt", "other\n");
        const bool byLink = c.byLink;
        // The change falls between the moment the run opens the graph and the moment it gets the
        // graph's text. Without the FIFO this gap would be a race that the test could miss.
        const FifoRun run =
            runLevelsOnFifo({dir.path("graph.fifo"), out, "--levels", "1"}, dir.path("graph.fifo"),
                            dir.path("err.txt"), [&](pid_t) {
                                if (byLink) {
                                    ::unlink(target.c_str());
                                    // The old file is unlinked first, as symlink does not replace
                                    // an existing name.
                                    EXPECT_EQ(::symlink(other.c_str(), target.c_str()), 0);
                                } else {
                                    // Made while the old file lives: another inode.
                                    dir.write("replacement", "replacement\n");
                                    // rename puts the new file over the old name in one step, so
                                    // there is no moment at which the path is missing.
                                    EXPECT_EQ(::rename(dir.path("replacement").c_str(), target.c_str()), 0);
                                }
                                // The graph is sent only now, after the path has changed, so the
                                // run goes on to its outputs and must notice the change there.
                                return std::string("1\t2\t1\n2\t3\t1\n3\t4\t1\n");
                            });
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err, "coarsen: cannot replace " + std::string(c.role) + " '" + target +
                               "': it leads to another file than when the run started\n");
        EXPECT_EQ(readFile(other), "other\n");
        // Reading through the link shows the outside file, and the renamed file shows its own
        // text; in both cases the run has not written its partition or graph there.
        EXPECT_EQ(readFile(target), byLink ? "other\n" : "replacement\n");
        // The output name alone is left, so files the run had prepared for its other outputs are
        // gone.
        EXPECT_EQ(directoryEntries(out), std::vector<std::string>{c.name});
    }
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
    // A folder in place of an output makes opening it fail, which shows which names the run
    // checks. When the graph's own error appears instead, the blocked name was not among them:
    // level 3 with --levels 2, or partition.part once --format edges rules METIS out. Without
    // --format the missing graph might still be METIS, so partition.part is checked as well. In
    // the last case two errors must come out in one run, in the order of the levels.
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
        {"gpmetis's form of the partition, which a METIS graph writes",
         {},
         {"partition.part"},
         {},
         "coarsen: cannot open partition part file 'D/partition.part': Is a directory\n"},
        {"no partition.part for a graph named an edge list",
         {"--format", "edges"},
         {"partition.part"},
         {},
         "coarsen: cannot open graph file 'G': No such file or directory\n"},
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
        // The path is named but no file is written there, so an error about an output shows that
        // the output was looked at first.
        const std::string graph = dir.path("graph.tsv");
        ASSERT_EQ(runBinary("/bin/mkdir", {out}).exitStatus, 0);
        for (const std::string& folder : c.folders) {
            ASSERT_EQ(runBinary("/bin/mkdir", {dir.path("out/" + folder)}).exitStatus, 0);
        }
        for (const auto& [name, target] : c.links) {
            ASSERT_EQ(runBinary("/bin/ln", {"-s", target, dir.path("out/" + name)}).exitStatus, 0);
        }
        // Taken after the folders and links are made and before the run, as the state that must
        // come back.
        const std::vector<std::string> before = directoryEntries(out);
        std::vector<std::string> args{graph, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = runLevels(args);
        std::string expected = c.err;
        // Puts the real folder in place of D, skipping the quote with at + 1. The search may start
        // from the beginning again, because a replaced name no longer has D/ straight after its
        // quote.
        for (std::size_t at = expected.find("'D/"); at != std::string::npos; at = expected.find("'D/")) {
            expected.replace(at + 1, 1, out);
        }
        if (const std::size_t at = expected.find("'G'"); at != std::string::npos) {
            expected.replace(at + 1, 1, graph);
        }
        EXPECT_EQ(result.exitStatus, 2) << c.label;
        EXPECT_EQ(result.err, expected) << c.label;
        // When an output is at fault the run must print nothing on standard output. Where the
        // outputs pass and the graph fails, standard output is left unchecked.
        if (c.err.find("'G'") == std::string::npos) {
            EXPECT_EQ(result.out, "") << c.label;
        }
        EXPECT_EQ(directoryEntries(out), before) << c.label;
    }
}

// As for coarsen: a cap far above the cores is held to them, with a word.
TEST(LevelsCli, AThreadCountAboveTheCoresIsHeldToThemWithAWarning) {
    TempDir dir;
    const std::string graph = dir.write("graph.tsv", "1\t2\t0.5\n2\t3\t0.25\n3\t4\t0.75\n");
    // The run with one thread is the reference for the files and for both output streams.
    const CommandResult one = runLevels({graph, dir.path("one")}, "export COARSEN_THREADS=1");
    ASSERT_EQ(one.exitStatus, 0) << one.err;
    // Asked of the program's own function in this process, so the expected number is the one for
    // the machine the test runs on and no core count is written into the test.
    const int cores = coarsen::availableThreads();
    const std::string coreText = std::to_string(cores);
    // The warning has its own wording for a single core, "1 core" and "1 is used", so the expected
    // text needs both forms.
    const std::string heldTo = cores == 1
                                   ? "the 1 core of this machine; 1 is used"
                                   : "the " + coreText + " cores of this machine; " + coreText + " are used";
    // The second value is 2^31 - 1, the largest 32-bit int, so the cap must work at the very end
    // of that range as well.
    for (const char* threads : {"10000000", "2147483647"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.path(std::string("many") + threads);
        const CommandResult result =
            runLevels({graph, out}, std::string("export COARSEN_THREADS=") + threads);
        EXPECT_EQ(result.exitStatus, 0);
        // The warning must follow whatever the reference run printed, as one extra line that
        // quotes the value as it was given.
        EXPECT_EQ(result.err, one.err + "coarsen: warning: COARSEN_THREADS '" + threads + "' is more than " +
                                  heldTo + "\n");
        EXPECT_EQ(result.out, one.out);
        EXPECT_EQ(directoryEntries(out), directoryEntries(dir.path("one")));
        for (const std::string& name : directoryEntries(out)) {
            // A file with "time" in its name would hold durations, which differ from run to run,
            // so its content is left out of the comparison; its presence has been checked just
            // above.
            if (name.find("time") == std::string::npos) {
                EXPECT_TRUE(readFile(joinedPath(out, name)) == readFile(joinedPath(dir.path("one"), name)))
                    << name;
            }
        }
    }
}

}  // namespace

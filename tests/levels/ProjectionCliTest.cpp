// partition.part and coarsen-levels --project end to end: the real binary on
// real files, against the level maps composed by hand.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "LevelsTestSupport.h"
#include "NamedTwin.h"
#include "TestSupport.h"

namespace {

// Projections and the runs that build their folders both go through here; shellCommands carries
// the COARSEN_THREADS export where a test varies the thread count.
CommandResult runLevels(const std::vector<std::string>& args, const std::string& shellCommands = "") {
    return runBinary(COARSEN_LEVELS_BINARY, args, {}, shellCommands);
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and a
// program started next reads the whole text. An existing file is replaced, which the tests use to
// overwrite files that a run wrote.
void writeTo(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Any stretch of blanks or tabs separates two fields, so no field is empty; edgesOf depends on
// that when it looks at the first character of the first field.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// Blank lines come back as empty strings, while the newline that ends the text adds no line. The
// number of elements is therefore the number of lines, which the gpmetis test compares.
std::vector<std::string> orderedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The edge lines of a graph file, comments and blank lines left out.
Lines edgesOf(const std::string& text) {
    Lines edges;
    for (const std::string& line : orderedLines(text)) {
        const std::vector<std::string> fields = fieldsOf(line);
        // A line of fewer than two fields is skipped, and a missing weight counts as 1. std::stoi
        // throws on a name, so this suits graphs with integer ids, such as a twin, and not the
        // named ones.
        if (fields.size() >= 2 && fields[0][0] != '#') {
            edges.emplace_back(std::stoi(fields[0]), std::stoi(fields[1]),
                               fields.size() > 2 ? std::stod(fields[2]) : 1.0);
        }
    }
    return edges;
}

// A METIS graph (fmt 1) of edges over the vertices of order, line i + 1
// being order[i]: each pair once, its directions' weights summed, times
// scale, rounded, at least 1; self-loops dropped, as METIS has none.
std::string metisText(const Lines& edges, const std::vector<int>& order, double scale) {
    // From vertex id to its line in the METIS file, counted from 1. An edge with an endpoint that
    // order lacks makes lineOf.at throw, so order has to hold the endpoints of all edges that are
    // no self-loops.
    std::map<int, int> lineOf;
    for (std::size_t i = 0; i < order.size(); ++i) {
        lineOf[order[i]] = static_cast<int>(i) + 1;
    }
    std::map<std::pair<int, int>, double> pairs;
    for (const auto& [u, v, w] : edges) {
        if (u != v) {
            // Keying by the smaller and then the larger line number brings both directions of an
            // edge together: 1 2 0.5 and 2 1 0.25 add up to 0.75 under {1, 2}.
            pairs[{std::min(lineOf.at(u), lineOf.at(v)), std::max(lineOf.at(u), lineOf.at(v))}] += w;
        }
    }
    // Entry 0 stays unused, so that the index is the METIS vertex number itself.
    std::vector<std::map<int, long long>> neighbors(order.size() + 1);
    for (const auto& [pair, w] : pairs) {
        // METIS takes integer weights above zero. With scale 100 a sum of 0.75 becomes 75, and one
        // of 0.001, which rounds to 0, is raised to 1.
        const long long weight = std::max(1LL, std::llround(w * scale));
        // METIS lists an edge on the lines of both its endpoints with the same weight, while the
        // header counts it once, which is why the header takes the size of pairs.
        neighbors[pair.first][pair.second] = weight;
        neighbors[pair.second][pair.first] = weight;
    }
    std::string text =
        "% made by the test\n" + std::to_string(order.size()) + " " + std::to_string(pairs.size()) + " 1\n";
    // A vertex without neighbours still gets its line, an empty one. Leaving it out would shift
    // the number of each vertex after it and contradict the header's vertex count.
    for (std::size_t u = 1; u <= order.size(); ++u) {
        std::string line;
        for (const auto& [v, weight] : neighbors[u]) {
            if (!line.empty()) {
                line += ' ';
            }
            line.append(std::to_string(v)).append(1, ' ').append(std::to_string(weight));
        }
        text += line + "\n";
    }
    return text;
}

// The levels a run made, from what it printed.
int levelsMade(const std::string& out) {
    // A level is counted when its merge total is printed and taken back when a later line says
    // that it contracts nothing. Two totals and one such line make 1, the number of the last level
    // whose map composeByHand should read.
    int made = 0;
    for (const std::string& line : orderedLines(out)) {
        if (line.find(": total edges to merge = ") != std::string::npos) {
            ++made;
        } else if (line.find(" contracts nothing: ") != std::string::npos) {
            --made;
        }
    }
    return made;
}

// Each input vertex's cluster at the top, followed through the level maps
// by hand: a cluster missing from a map stays as it is.
std::map<int, int> composeByHand(const std::string& out, const std::set<int>& inputs, int levels) {
    std::map<int, int> top;
    for (const int id : inputs) {
        top[id] = id;
    }
    // Only the maps up to the given level are read, so deeper ones that an earlier run left in the
    // folder have no influence. With levels 0 each vertex stays its own cluster.
    for (int level = 1; level <= levels; ++level) {
        // The map file turned round, from member to representative, since the walk below asks
        // where a cluster went.
        std::map<int, int> head;
        for (const auto& [representative, members] :
             parseMapFile(readFile(out + "/level-" + std::to_string(level) + ".map")).members) {
            for (const int member : members) {
                head[member] = representative;
            }
        }
        for (auto& [id, cluster] : top) {
            // The lookup uses the cluster reached so far and not the input vertex, since a level's
            // map speaks of the vertices of the level below. If level 1 puts 5 under 3 and level 2
            // puts 3 under 1, top[5] goes from 5 to 3 to 1.
            if (const auto found = head.find(cluster); found != head.end()) {
                cluster = found->second;
            }
        }
    }
    return top;
}

// Returns each top-level cluster once, in increasing id order. Callers rely on the order: labels
// given one a line without an id file follow it, and the fault test searches the result with
// binary_search.
std::vector<int> topVertices(const std::map<int, int>& top) {
    std::set<int> distinct;
    for (const auto& [id, cluster] : top) {
        distinct.insert(cluster);
    }
    return {distinct.begin(), distinct.end()};
}

// The input vertices of an edge list are the endpoints of its edges; a METIS input uses oneTo
// instead, since its vertices without neighbours are on no edge.
std::set<int> idsOf(const Lines& edges) {
    std::set<int> ids;
    for (const auto& [u, v, w] : edges) {
        ids.insert(u);
        ids.insert(v);
    }
    return ids;
}

// The vertices of a METIS file with n vertex lines, which are numbered from 1.
std::set<int> oneTo(int n) {
    std::set<int> ids;
    for (int i = 1; i <= n; ++i) {
        ids.insert(i);
    }
    return ids;
}

// Karate's edges, and a random graph on the METIS vertices 1..40 whose last
// ones have no neighbour.
struct Inputs {
    std::string karateEdges;
    std::string karateMetis;
    std::string sparseMetis;
    // The parsed edges of karateEdges, kept for tests that need the vertex ids and not the file.
    Lines karate;
};

Inputs writeInputs(const TempDir& dir) {
    Inputs inputs;
    inputs.karateEdges = dir.write("karate.tsv", readFile(dataFile("karate.tsv")));
    inputs.karate = edgesOf(readFile(inputs.karateEdges));
    // Listing the ids 1 to 34 in order makes each METIS line number equal to the id in the edge
    // list, so the two Karate files describe the same graph under the same ids.
    const std::vector<int> karateOrder = [] {
        std::vector<int> order;
        for (int id = 1; id <= 34; ++id) {
            order.push_back(id);
        }
        return order;
    }();
    inputs.karateMetis = dir.write("karate.graph", metisText(inputs.karate, karateOrder, 1.0));
    // The fixed seed gives the same graph in each run of the test, since the standard fixes the
    // sequence of mt19937.
    std::mt19937 random(7);
    Lines sparse;
    for (int i = 0; i < 90; ++i) {
        // Endpoints are drawn from 1 to 34 while the file below is written for 40 vertices, so 35
        // to 40 are sure to have no neighbour. A pair drawn more than once is summed by metisText.
        const int u = 1 + static_cast<int>(random() % 34);
        const int v = 1 + static_cast<int>(random() % 34);
        if (u != v) {
            sparse.emplace_back(u, v, 1.0 + static_cast<double>(random() % 9));
        }
    }
    std::vector<int> order;
    for (int id = 1; id <= 40; ++id) {
        order.push_back(id);
    }
    inputs.sparseMetis = dir.write("sparse.metis", metisText(sparse, order, 1.0));
    return inputs;
}

// The blocks of partition.part as gpmetis numbers them: by the first vertex
// of each, in vertex order.
std::string blocksByFirstVertex(const std::map<int, int>& top) {
    std::map<int, int> blockOf;
    std::string text;
    for (const auto& [id, cluster] : top) {
        const auto [found, added] = blockOf.emplace(cluster, static_cast<int>(blockOf.size()));
        text += std::to_string(found->second) + "\n";
    }
    return text;
}

// For a METIS input, partition.part: one line per vertex of the file, its
// cluster's block, blocks 0..k-1 numbered by their first vertex, a vertex
// without neighbours a block of its own. Other inputs have none.
TEST(Projection, PartitionPartHoldsOneBlockPerVertexInGpmetisForm) {
    TempDir dir;
    const Inputs inputs = writeInputs(dir);
    struct Case {
        const char* label;
        std::string graph;
        std::vector<std::string> options;
        int vertices;  // 0: no partition.part
    };
    // The compressed case names the format, the other METIS cases leave it to be recognised. For
    // the case without a level the maps composed by hand leave each vertex alone, so its file has
    // to count from 0 to 33.
    const Case cases[] = {
        {"Karate", inputs.karateMetis, {}, 34},
        {"Karate compressed", gzipFile(inputs.karateMetis), {"--format", "metis"}, 34},
        {"Karate by matching, two levels", inputs.karateMetis, {"--order", "matching", "--levels", "2"}, 34},
        {"vertices without neighbours", inputs.sparseMetis, {"--levels", "4"}, 40},
        {"no level made", inputs.karateMetis, {"--until", "40"}, 34},
        {"an edge list", inputs.karateEdges, {}, 0},
        {"an edge list named as one", inputs.karateEdges, {"--format", "edges"}, 0},
    };
    // Each case writes into a folder of its own; a partition.part left by a METIS case would
    // otherwise fail the check that an edge list has none.
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = dir.path("out" + std::to_string(folder++));
        std::vector<std::string> args{c.graph, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult run = runLevels(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        if (c.vertices == 0) {
            EXPECT_FALSE(fileExists(out + "/partition.part"));
            continue;
        }
        // The vertices come from the count and not from the maps, because a vertex without
        // neighbours need not be in any map and still has to have its line.
        const std::map<int, int> top = composeByHand(out, oneTo(c.vertices), levelsMade(run.out));
        EXPECT_EQ(readFile(out + "/partition.part"), blocksByFirstVertex(top));
    }
}

// A run's folder and what --project of a labelling of its top level must
// write, from the maps composed by hand.
struct ProjectCase {
    const char* label;
    std::string graph;
    std::vector<std::string> options;
    int metisVertices;       // 0 for an edge list
    std::string earlierRun;  // options of a run into the same folder first
};

// --project of a labelling of the top level gives every input vertex its
// cluster's label, as the level maps composed by hand do, in each form of
// the labels: ID LABEL lines (in any order, blank-separated, with comments),
// one label a line in increasing id order, or in the order of the top
// level's METIS id file (one id a line, or numbered); in partition.tsv's
// order, or for a METIS input in its vertex order; on standard output or
// into -o FILE.
TEST(Projection, ALabellingOfTheTopLevelEqualsComposingTheMapsByHand) {
    TempDir dir;
    const Inputs inputs = writeInputs(dir);
    std::mt19937 random(11);
    const Lines randomEdges = randomLines(random, 90, 260);
    const std::string randomGraph = dir.write("random.tsv", textOf(randomEdges));
    // The last case builds three levels first and then one level in the same folder, so that a
    // projection which went by the files present, and not by the latest run, would use the wrong
    // maps.
    const ProjectCase cases[] = {
        {"Karate", inputs.karateEdges, {}, 0, ""},
        {"Karate as METIS", inputs.karateMetis, {}, 34, ""},
        {"METIS with vertices without neighbours", inputs.sparseMetis, {"--levels", "5"}, 40, ""},
        {"random ids, matching", randomGraph, {"--order", "matching", "--levels", "4"}, 0, ""},
        {"random ids, one level", randomGraph, {"--levels", "1", "--percent", "30"}, 0, ""},
        {"no level made", inputs.karateMetis, {"--until", "40"}, 34, ""},
        {"over a deeper run's folder", inputs.karateEdges, {"--levels", "1"}, 0, "--levels=3"},
    };
    enum class Form { pairs, part, partByIds, partByNumberedIds };
    const Form forms[] = {Form::pairs, Form::part, Form::partByIds, Form::partByNumberedIds};
    int folder = 0;
    for (const ProjectCase& c : cases) {
        const std::string out = dir.path("run" + std::to_string(folder++));
        // The earlier run has to come first, as the folder is meant to hold the later run's result
        // with the deeper level files left beside it.
        if (!c.earlierRun.empty()) {
            ASSERT_EQ(runLevels({c.graph, out, c.earlierRun}).exitStatus, 0) << c.label;
        }
        std::vector<std::string> args{c.graph, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult run = runLevels(args);
        ASSERT_EQ(run.exitStatus, 0) << c.label << ": " << run.err;
        const int levels = levelsMade(run.out);
        const std::map<int, int> top = composeByHand(
            out, c.metisVertices > 0 ? oneTo(c.metisVertices) : idsOf(edgesOf(readFile(c.graph))), levels);
        const std::vector<int> vertices = topVertices(top);
        for (const Form form : forms) {
            const std::string label =
                std::string(c.label) + ", form " + std::to_string(static_cast<int>(form));
            SCOPED_TRACE(label);
            // About a quarter of the labels are words and the rest small numbers, so a label has
            // to be passed through as text. Few distinct values mean that several top-level
            // vertices can share one.
            std::map<int, std::string> labelOf;
            for (const int vertex : vertices) {
                labelOf[vertex] =
                    random() % 4 == 0 ? "block-" + std::to_string(vertex % 3) : std::to_string(random() % 5);
            }
            std::vector<int> order = vertices;
            std::string text;
            const std::string idsPath = out + "/level-" + std::to_string(levels) + ".ids";
            // The folder serves all forms of a case, so an id file from the form before has to go:
            // it would set the order of the labels where increasing id order is expected.
            std::remove(idsPath.c_str());
            // Lines that carry their id may come in any order, so they are shuffled. The comment,
            // the blank line and the mix of a tab and two spaces are all part of what the reader
            // has to accept.
            if (form == Form::pairs) {
                std::shuffle(order.begin(), order.end(), random);
                text = "# labels of the top level\n\n";
                for (const int vertex : order) {
                    text +=
                        std::to_string(vertex) + (random() % 2 == 0 ? "\t" : "  ") + labelOf[vertex] + "\n";
                }
            } else {
                if (form != Form::part) {
                    if (levels == 0) {
                        continue;  // no level, no METIS file of one
                    }
                    // The same shuffled order is used for the id file and, further down, for the
                    // labels, so label i belongs to the id on line i.
                    std::shuffle(order.begin(), order.end(), random);
                    std::string ids;
                    for (std::size_t i = 0; i < order.size(); ++i) {
                        // The numbered form puts the line's own number before the id: if 17 is the
                        // first vertex, its line is "1", a tab and "17", where the plain form has
                        // "17" alone.
                        ids += (form == Form::partByNumberedIds ? std::to_string(i + 1) + "\t" : "") +
                               std::to_string(order[i]) + "\n";
                    }
                    writeTo(idsPath, ids);
                    // A deeper level's id file, of an earlier run, is not the top level's.
                    std::string reversed;
                    // Each id is put in front of the text so far, which reverses the order. Were
                    // such a file read in place of the top level's, the labels would go to other
                    // vertices and the output would differ.
                    for (const int vertex : order) {
                        reversed.insert(0, std::to_string(vertex) + "\n");
                    }
                    // Going on for as long as a map file exists finds the levels an earlier run
                    // left behind; in a fresh folder the loop has nothing to do.
                    for (int deeper = levels + 1;
                         fileExists(out + "/level-" + std::to_string(deeper) + ".map"); ++deeper) {
                        writeTo(out + "/level-" + std::to_string(deeper) + ".ids", reversed);
                    }
                }
                for (const int vertex : order) {
                    text += labelOf[vertex] + "\n";
                }
            }
            const std::string labels = dir.write("labels", text);
            std::string expected;
            // Walking the map gives increasing ids, the order of partition.tsv and of a METIS
            // file's vertices alike. A METIS input gets the bare label, since there the line
            // number is the vertex.
            for (const auto& [id, cluster] : top) {
                expected += (c.metisVertices > 0 ? "" : std::to_string(id) + "\t") + labelOf[cluster] + "\n";
            }
            const CommandResult projected = runLevels({"--project", out, labels});
            EXPECT_EQ(projected.exitStatus, 0) << projected.err;
            EXPECT_EQ(projected.err, "");
            EXPECT_EQ(projected.out, expected);
            const std::string file = dir.path("projected");
            // The folder is given here as "--project=DIR" and above as a separate argument, so
            // both spellings are covered. The output file is the same path for all forms and has
            // to be replaced, not added to.
            const CommandResult written = runLevels({"--project=" + out, labels, "-o", file});
            EXPECT_EQ(written.exitStatus, 0) << written.err;
            EXPECT_EQ(written.out, "");
            EXPECT_EQ(readFile(file), expected);
        }
    }
}

// Names that a map line's commas and the numbers' reading could confuse:
// commas inside, first or last, digits with leading zeros, UTF-8, on a
// random graph.
std::string oddlyNamedGraph(std::mt19937& random) {
    // The number k is part of each name and k % 6 picks its shape, so the names stay distinct: 7
    // gives ",7p", 8 gives "q8,", 3 gives "003" and 5 gives "5". A reader that took "003" for a
    // number would lose its zeros.
    const auto nameOf = [](unsigned k) {
        std::string n = std::to_string(k);
        switch (k % 6) {
            case 0:
                return "m" + n + ",c";
            case 1:
                return "," + n + "p";
            case 2:
                return "q" + n + ",";
            case 3:
                return "00" + n;
            case 4:
                return "\xc3\xa9t\xc3\xa9" + n;
            default:
                return n;
        }
    };
    std::string text;
    // Tab and blank take turns as separator, so a comma is left as part of a name. Endpoints may
    // coincide or pairs repeat, which gives self-loops and parallel edges.
    for (int line = 0; line < 150; ++line) {
        const unsigned u = random() % 48;
        const unsigned v = random() % 48;
        text += nameOf(u) + (line % 2 == 0 ? "\t" : " ") + nameOf(v) + " " +
                std::to_string(1 + random() % 9) + "\n";
    }
    return text;
}

// --project --names of a hierarchy built with --names gives each input
// vertex the label of its top-level vertex, as the level maps of the run on
// the graph's integer twin (every name replaced by its number) composed by
// hand do, the numbers spelled as names: lines NAME LABEL, a .part in the
// order of the top level's id file the run wrote, or without that file in
// the order the names first appear in the graph. The same bytes for every
// thread count of the run.
TEST(Projection, ANamedHierarchyProjectsAsItsIntegerTwinsMapsComposedByHand) {
    TempDir dir;
    std::mt19937 random(5);
    const std::string lesmis = readFile(dataFile("lesmis_names.txt"));
    struct Case {
        const char* label;
        std::string graph;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"Les Miserables", lesmis, {}},
        {"Les Miserables by matching, four levels", lesmis, {"--order", "matching", "--levels", "4"}},
        {"names with commas and leading zeros", oddlyNamedGraph(random), {"--levels", "2"}},
    };
    enum class Form { pairs, partByIds, partByShuffledIds, partByFirstAppearance };
    // One counter names the inputs, the twin's folders and the named runs' folders. It moves on
    // after each folder, so no run starts in a folder that another one filled.
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const NamedTwin twin(c.graph);
        const std::string graph = dir.write("named" + std::to_string(folder) + ".txt", c.graph);
        const std::string twinGraph =
            dir.write("twin" + std::to_string(folder) + ".tsv", twin.numbered(c.graph));
        const std::string twinOut = dir.path("twin-run" + std::to_string(folder++));
        // The METIS files are asked for because the twin's id file for the top level is read
        // below.
        std::vector<std::string> args{twinGraph, twinOut, "--write-format", "edges,metis"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult twinRun = runLevels(args);
        ASSERT_EQ(twinRun.exitStatus, 0) << twinRun.err;
        const int levels = levelsMade(twinRun.out);
        // The forms with an id file need a level to have one, so a run that made none would test
        // nothing here.
        ASSERT_GE(levels, 1);
        const std::map<int, int> top = composeByHand(twinOut, idsOf(edgesOf(readFile(twinGraph))), levels);
        const std::vector<int> vertices = topVertices(top);
        // A twin's number is the index of its name in names(), so a composed id can be spelled
        // back directly.
        const auto nameOf = [&twin](int id) { return twin.names()[static_cast<std::size_t>(id)]; };
        std::vector<int> idFileOrder;
        for (const std::string& line :
             orderedLines(readFile(twinOut + "/level-" + std::to_string(levels) + ".ids"))) {
            idFileOrder.push_back(std::stoi(line));
        }
        std::map<int, std::string> labelOf;
        for (const int vertex : vertices) {
            // Some labels are built from a name, so commas, leading zeros and UTF-8 occur in the
            // labels as well as in the vertices.
            labelOf[vertex] = random() % 3 == 0 ? nameOf(vertex) + "-block" : std::to_string(random() % 4);
        }
        std::string expected;
        // Increasing twin numbers are the order in which the names first appear, and that, not
        // alphabetical order, is the order expected of the output.
        for (const auto& [id, cluster] : top) {
            expected += nameOf(id) + "\t" + labelOf[cluster] + "\n";
        }
        for (const char* threads : {"1", "3", "8"}) {
            const std::string out = dir.path("named-run" + std::to_string(folder++));
            args = {graph, out, "--names", "--write-format", "edges,metis"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CommandResult run = runLevels(args, std::string("export COARSEN_THREADS=") + threads);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            // Labels and expected text come from the twin's top level. A named run that stopped at
            // another level would have other top vertices, and the comparisons below would mean
            // nothing.
            ASSERT_EQ(levelsMade(run.out), levels);
            // A METIS input has no names: a partition.part is an earlier run's, and not read.
            writeTo(out + "/partition.part", "0\n1\n");
            const std::string idsPath = out + "/level-" + std::to_string(levels) + ".ids";
            // The forms have to run in this order: partByIds needs the id file as the run wrote
            // it, partByShuffledIds overwrites it and partByFirstAppearance deletes it.
            for (const Form form :
                 {Form::pairs, Form::partByIds, Form::partByShuffledIds, Form::partByFirstAppearance}) {
                SCOPED_TRACE(std::string("COARSEN_THREADS=") + threads + ", form " +
                             std::to_string(static_cast<int>(form)));
                std::string text;
                if (form == Form::pairs) {
                    std::vector<int> order = vertices;
                    std::shuffle(order.begin(), order.end(), random);
                    text = "# labels of the top level\n";
                    for (const int vertex : order) {
                        text += nameOf(vertex) + (random() % 2 == 0 ? "\t" : "  ") + labelOf[vertex] + "\n";
                    }
                } else {
                    // The written id file numbers the vertices by first appearance
                    // too: a shuffled one shows that the file is read.
                    std::vector<int> order = form == Form::partByIds ? idFileOrder : vertices;
                    if (form == Form::partByShuffledIds) {
                        std::shuffle(order.begin(), order.end(), random);
                        std::string ids;
                        for (std::size_t i = 0; i < order.size(); ++i) {
                            // Numbered and plain lines alternate in one file, so the reader has to
                            // tell the two apart line by line and cannot settle on the first.
                            ids += (i % 2 == 0 ? std::to_string(i + 1) + "\t" : "") + nameOf(order[i]) + "\n";
                        }
                        writeTo(idsPath, ids);
                    } else if (form == Form::partByFirstAppearance) {
                        // Without the file the labels follow vertices, whose increasing twin
                        // numbers are the order of first appearance.
                        std::remove(idsPath.c_str());
                    }
                    for (const int vertex : order) {
                        text += labelOf[vertex] + "\n";
                    }
                }
                const std::string labels = dir.write("labels", text);
                const CommandResult projected = runLevels({"--project", out, labels, "--names"});
                EXPECT_EQ(projected.exitStatus, 0) << projected.err;
                EXPECT_EQ(projected.err, "");
                EXPECT_EQ(projected.out, expected);
                const std::string file = dir.path("projected");
                // Here --names stands before --project and above it comes last, so its place among
                // the arguments must not matter.
                const CommandResult written = runLevels({"--names", "--project=" + out, labels, "-o", file});
                EXPECT_EQ(written.exitStatus, 0) << written.err;
                EXPECT_EQ(readFile(file), expected);
            }
        }
    }
}

// gpmetis itself, when installed: partition.part has as many lines as
// gpmetis's partition of the same file, and gpmetis's .part of the top
// level's METIS file projects as its blocks composed by hand do, the file's
// vertices in increasing id order or in the order of an id file.
TEST(Projection, GpmetisPartsOfTheTopLevelProjectOntoEveryInputVertex) {
    const std::string gpmetis = "/usr/bin/gpmetis";
    // The test needs the real tool and is skipped, not failed, on a machine without it.
    if (!fileExists(gpmetis)) {
        GTEST_SKIP() << "no " << gpmetis;
    }
    TempDir dir;
    const Inputs inputs = writeInputs(dir);
    const std::string out = dir.path("out");
    const CommandResult run = runLevels({inputs.karateMetis, out});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // gpmetis writes its result beside its input, with ".part." and the number of parts added to
    // the name, which is where the line count below is read from.
    const CommandResult whole = runBinary(gpmetis, {inputs.karateMetis, "4"});
    ASSERT_EQ(whole.exitStatus, 0) << whole.out << whole.err;
    const std::vector<std::string> ours = orderedLines(readFile(out + "/partition.part"));
    EXPECT_EQ(ours.size(), orderedLines(readFile(inputs.karateMetis + ".part.4")).size());
    for (const std::string& line : ours) {
        // Turning the line into a number and back has to reproduce it, so "01", "+1" or "1 " would
        // fail, although std::stoi accepts each of them.
        EXPECT_EQ(line, std::to_string(std::stoi(line))) << "no block number";
    }

    const int levels = levelsMade(run.out);
    ASSERT_GE(levels, 1);
    const std::map<int, int> top = composeByHand(out, oneTo(34), levels);
    const std::string level = out + "/level-" + std::to_string(levels);
    const Lines edges = edgesOf(readFile(level + ".tsv"));
    std::mt19937 random(3);
    // The pass without an id file goes first: the second one writes a .ids file into the run's
    // folder, and that file would then set the order for both.
    for (const bool idFile : {false, true}) {
        SCOPED_TRACE(idFile ? "by an id file" : "by increasing ids");
        std::vector<int> order = topVertices(top);
        if (idFile) {
            std::shuffle(order.begin(), order.end(), random);
            std::string ids;
            for (const int vertex : order) {
                ids += std::to_string(vertex) + "\n";
            }
            writeTo(level + ".ids", ids);
        }
        // The factor 100 keeps two decimals of the coarse weights, which METIS could not take as
        // fractions. The vertex lines follow order, so the id file and the graph agree.
        const std::string graph =
            dir.write(idFile ? "top-ids.graph" : "top.graph", metisText(edges, order, 100.0));
        const CommandResult parted = runBinary(gpmetis, {graph, "2"});
        ASSERT_EQ(parted.exitStatus, 0) << parted.out << parted.err;
        const std::string part = graph + ".part.2";
        const std::vector<std::string> blocks = orderedLines(readFile(part));
        ASSERT_EQ(blocks.size(), order.size());
        std::map<int, std::string> blockOf;
        // Line i of the .part file belongs to the vertex on line i of the graph, which is
        // order[i]. The sizes were compared before, so blocks[i] exists.
        for (std::size_t i = 0; i < order.size(); ++i) {
            blockOf[order[i]] = blocks[i];
        }
        // The run had a METIS input, so the expected lines are blocks without ids, one for each of
        // the 34 vertices.
        std::string expected;
        for (const auto& [id, cluster] : top) {
            expected += blockOf[cluster] + "\n";
        }
        const CommandResult projected = runLevels({"--project", out, part});
        EXPECT_EQ(projected.exitStatus, 0) << projected.err;
        EXPECT_EQ(projected.out, expected);
    }
}

// A labelling that leaves a top-level vertex out, names one twice or names
// none, lines of two forms, files that are not there or not of one run: each
// fails with status 2, one line naming the line or the vertex, and writes
// nothing.
TEST(Projection, FaultsNameTheLineOrTheVertexAndWriteNothing) {
    TempDir dir;
    const Inputs inputs = writeInputs(dir);
    const std::string edges = dir.path("edges");
    const std::string metis = dir.path("metis");
    const CommandResult edgesRun = runLevels({inputs.karateEdges, edges});
    ASSERT_EQ(edgesRun.exitStatus, 0) << edgesRun.err;
    ASSERT_EQ(runLevels({inputs.karateMetis, metis}).exitStatus, 0);
    // The ids come from the edge list's run but also serve the case on the METIS folder, which
    // works because both inputs hold the same graph with the same ids.
    const std::map<int, int> top = composeByHand(edges, idsOf(inputs.karate), levelsMade(edgesRun.out));
    const std::vector<int> vertices = topVertices(top);
    // The cases pick vertices by index up to 3, so a smaller top level would read past the end.
    ASSERT_GE(vertices.size(), 4u);
    // Writes a label line for each chosen index, with the index as label: pairs({0, 2}) labels the
    // first and third top-level vertex and leaves the second as the fault to be found.
    const auto pairs = [&vertices](const std::vector<std::size_t>& which) {
        std::string text;
        for (const std::size_t i : which) {
            text += std::to_string(vertices[i]) + "\t" + std::to_string(i) + "\n";
        }
        return text;
    };
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        all.push_back(i);
    }
    // The smallest positive id that is no top-level vertex. The search needs vertices sorted, as
    // topVertices returns them.
    int member = 1;
    while (std::binary_search(vertices.begin(), vertices.end(), member)) {
        ++member;
    }
    const std::string v0 = std::to_string(vertices[0]);
    const std::string v1 = std::to_string(vertices[1]);
    const std::string v2 = std::to_string(vertices[2]);
    const std::string count = std::to_string(vertices.size());
    std::string partTooLong;
    // The <= is meant: it makes one label more than there are vertices, so the last line is the
    // one to be reported.
    for (std::size_t i = 0; i <= vertices.size(); ++i) {
        partTooLong += "7\n";
    }
    const std::string stale = dir.path("stale");
    ASSERT_EQ(runLevels({inputs.karateEdges, stale}).exitStatus, 0);
    // One line short: input vertex 34 is none of its vertices.
    const std::string blocks = blocksByFirstVertex(top);
    // Cuts off the last line. The search starts before the closing newline and finds the one that
    // ends the line before: from "0\n0\n1\n" it keeps "0\n0\n".
    writeTo(stale + "/partition.part", blocks.substr(0, blocks.rfind('\n', blocks.size() - 2) + 1));
    // A run with names, its top-level vertices in the order of partition.tsv.
    const std::string named = dir.path("named");
    ASSERT_EQ(runLevels({dataFile("lesmis_names.txt"), named, "--names"}).exitStatus, 0);
    const std::vector<std::string> namedPartition = orderedLines(readFile(named + "/partition.tsv"));
    std::vector<std::string> namedTops;
    {
        // From each input vertex to its line in partition.tsv, counted from 0, as the size before
        // the insertion is the number of lines already seen.
        std::map<std::string, std::size_t> lineOf;
        for (const std::string& line : namedPartition) {
            lineOf.emplace(line.substr(0, line.find('\t')), lineOf.size());
        }
        std::map<std::size_t, std::string> byLine;
        for (const std::string& line : namedPartition) {
            const std::string top = line.substr(line.find('\t') + 1);
            // Keyed by the line on which the top-level vertex itself stands, so the tops come out
            // in file order and each once. For the lines a b, b b and c c the keys are 1 and 2,
            // which gives b and then c.
            byLine.emplace(lineOf.at(top), top);
        }
        for (const auto& [line, name] : byLine) {
            namedTops.push_back(name);
        }
    }
    ASSERT_GE(namedTops.size(), 3u);
    const auto namedPairs = [&namedTops](const std::vector<std::size_t>& which) {
        std::string text;
        for (const std::size_t i : which) {
            text += namedTops[i] + "\t" + std::to_string(i) + "\n";
        }
        return text;
    };
    // A complete labelling, so that in the cases built on it the added line, or the lack of
    // --names, is the one fault.
    std::vector<std::size_t> allNamed;
    for (std::size_t i = 0; i < namedTops.size(); ++i) {
        allNamed.push_back(i);
    }
    const std::string twice = dir.path("twice");
    // A folder made by hand with nothing but a partition.tsv, whose third line lists vertex a
    // again; no run is needed for the reader to reach that line.
    ASSERT_EQ(mkdir(twice.c_str(), 0755), 0);
    writeTo(twice + "/partition.tsv", "a\ta\nb\ta\na\ta\n");
    const std::string labelsPath = dir.path("labels");
    // The start of the messages that go on to name a line of the labels file. A vertex left
    // without a label has no line to name, so those cases spell out another message.
    const std::string head = "coarsen: cannot read labels file '" + labelsPath + "': ";
    struct Case {
        const char* label;
        std::string folder;
        std::string labels;  // the labels file's text; "-none-" for no file
        std::string err;
        std::vector<std::string> more = {};  // after the labels
    };
    const Case cases[] = {
        {"a vertex without a label", edges, pairs({0, 1, 3}),
         "coarsen: labels file '" + labelsPath + "' has no label for top-level vertex " + v2 + "\n"},
        {"the first vertex without one is named", edges, pairs({0, 2}),
         "coarsen: labels file '" + labelsPath + "' has no label for top-level vertex " + v1 + "\n"},
        {"no label at all", edges, "# nothing\n",
         "coarsen: labels file '" + labelsPath + "' has no label for top-level vertex " + v0 + "\n"},
        {"of a METIS run", metis, pairs({1, 2, 3}),
         "coarsen: labels file '" + labelsPath + "' has no label for top-level vertex " + v0 + "\n"},
        {"a vertex labelled twice", edges, pairs({0, 1}) + "\n" + v0 + " x\n",
         head + "line 4: vertex " + v0 + " is labelled again (first on line 1)\n"},
        {"a vertex that is no top-level one", edges, pairs(all) + std::to_string(member) + " x\n",
         head + "line " + std::to_string(vertices.size() + 1) + ": " + std::to_string(member) +
             " is no top-level vertex\n"},
        {"an id of no integer", edges, "# ids\n1x y\n", head + "line 2: the id '1x' is no integer\n"},
        {"three fields", edges, v0 + " a b\n",
         head + "line 1: '" + v0 +
             " a b' has more than two fields; lines ID LABEL, or one label a line, were expected\n"},
        {"a label among pairs", edges, v0 + " a\nb\n",
         head + "line 2: 'b' is no line ID LABEL, as line 1 is\n"},
        {"a pair among labels", edges, "a\n\n" + v1 + " b\n",
         head + "line 3: '" + v1 + " b' is no one label, as line 1 is\n"},
        {"a label beyond the top level", edges, partTooLong,
         head + "line " + std::to_string(vertices.size() + 1) + ": a label beyond the top level's " + count +
             " vertices\n"},
        {"too few labels", edges, "1\n2\n",
         "coarsen: labels file '" + labelsPath + "' has no label for top-level vertex " + v2 + "\n"},
        {"no labels file", edges, "-none-",
         "coarsen: cannot open labels file '" + labelsPath + "': No such file or directory\n"},
        {"no run in the folder", dir.path("nothing"), pairs(all),
         "coarsen: cannot open partition file '" + dir.path("nothing") +
             "/partition.tsv': No such file or directory\n"},
        {"partition.part of another run", stale, pairs(all),
         "coarsen: cannot project onto '" + stale +
             "': partition.part and partition.tsv disagree at input vertex 34; they are not of one run\n"},
        {"names: a vertex without a label",
         named,
         namedPairs({0, 2}),
         "coarsen: labels file '" + labelsPath + "' has no label for top-level vertex " + namedTops[1] + "\n",
         {"--names"}},
        {"names: a name that is no top-level vertex",
         named,
         namedPairs(allNamed) + "Nobody x\n",
         head + "line " + std::to_string(namedTops.size() + 1) + ": Nobody is no top-level vertex\n",
         {"--names"}},
        {"names: a vertex labelled twice",
         named,
         namedPairs({0, 1}) + namedTops[1] + " y\n",
         head + "line 3: vertex " + namedTops[1] + " is labelled again (first on line 2)\n",
         {"--names"}},
        {"names: partition.tsv lists a vertex twice",
         twice,
         "a x\n",
         "coarsen: cannot read partition file '" + twice +
             "/partition.tsv': line 3: vertex a is listed again\n",
         {"--names"}},
        {"a named run projected without --names", named, namedPairs(allNamed),
         "coarsen: cannot read partition file '" + named + "/partition.tsv': line 1: '" +
             namedPartition[0].substr(0, namedPartition[0].find('\t')) + "\\t" +
             namedPartition[0].substr(namedPartition[0].find('\t') + 1) + "' is no line ID<TAB>TOP\n"},
        {"an output in no folder, checked before the labels are read",
         edges,
         "-none-",
         "coarsen: cannot open projection file '" + dir.path("no/such") + "': No such file or directory\n",
         {"-o", dir.path("no/such")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The labels path is shared by all cases, so the file of the case before has to go first;
        // a "-none-" case would otherwise find it.
        std::remove(labelsPath.c_str());
        if (c.labels != "-none-") {
            writeTo(labelsPath, c.labels);
        }
        std::vector<std::string> args{"--project", c.folder, labelsPath};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CommandResult result = runLevels(args);
        // Faults in the files end with status 2, whatever their kind, and the message is compared
        // as a whole, so a second line of output would fail the case.
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        // Run again with an output file, which must not be left behind, not even empty. Cases with
        // options of their own are left out, as one of them already gives -o.
        if (c.more.empty()) {
            const std::string file = dir.path("projected");
            args.insert(args.end(), {"-o", file});
            const CommandResult written = runLevels(args);
            EXPECT_EQ(written.exitStatus, 2);
            EXPECT_EQ(written.err, c.err);
            EXPECT_FALSE(fileExists(file));
        }
    }
}

}  // namespace

// One build writes the same bytes whatever the number of threads: every output
// file, standard output and standard error (the warnings with their first line
// numbers, the error for the first offending line). The inputs are generated
// large enough that every parallel step splits them into many chunks: lists
// of hubs longer than a chunk of the coarse graph file, a cluster with more
// members than a chunk of the map file, and files of several MiB.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Vertex i of the generated graph has a sparse id, negative for about half of
// them; the hubs sit at the int limits.
constexpr int kVertices = 40000;
constexpr int kHubs = 3;
constexpr int kHubDegree = 9000;      // above the 4096 slots of a chunk of the coarse graph file
constexpr int kChainLength = 10000;   // a cluster above the 8192 members of a chunk of the map file
constexpr int kRandomEdges = 160000;  // with the rest, a graph file of about 4 MiB
constexpr int kMalformedEvery = 997;  // lines
constexpr int kRepeatedEvery = 17;    // lines: a pair written again, in either direction

int idOf(int vertex) {
    switch (vertex) {
        case 0:
            return 2147483647;
        case 1:
            return -2147483647 - 1;
        default:
            return (vertex % 2 == 0 ? 1 : -1) * (vertex * 7 + 3);
    }
}

// Weights of every shape the writer formats: plain decimals, exponents,
// subnormals, inf, nan and negative zero among them.
std::string weightText(std::mt19937& random) {
    static const char* const kSpecial[] = {"1e-310", "inf", "nan", "-0", "3.5e+20", "0.000123456", "-2.5"};
    const unsigned pick = random() % 100;
    if (pick < 2) {
        return kSpecial[random() % std::size(kSpecial)];
    }
    if (pick < 10) {
        return std::to_string(random() % 1000) + "e-" + std::to_string(random() % 30);
    }
    return "0." + std::to_string(1 + random() % 999999);
}

struct Inputs {
    std::string graph;
    std::string merge;
};

// The graph: each hub --- 9000 of the other vertices, a chain of vertices of
// its own 3 -- 4 -- ... -- 10003, and random pairs among the other vertices,
// with repeated pairs and malformed lines spread through it. The merge list
// contracts the chain into one cluster, and random pairs, hubs among them.
Inputs generateInputs() {
    std::mt19937 random(20261221);
    constexpr int kFirstOther = kHubs + kChainLength + 1;
    const auto other = [&random] {
        return kFirstOther + static_cast<int>(random() % (kVertices - kFirstOther));
    };
    struct Pair {
        int u;
        int v;
        bool plainWeight;  // the chain keeps weights that contract
    };
    std::vector<Pair> pairs;
    for (int hub = 0; hub < kHubs; ++hub) {
        for (int i = 0; i < kHubDegree; ++i) {
            pairs.push_back({hub, other(), false});
        }
    }
    for (int i = kHubs; i < kHubs + kChainLength; ++i) {
        pairs.push_back({i, i + 1, true});
    }
    for (int i = 0; i < kRandomEdges; ++i) {
        pairs.push_back({other(), other(), false});
    }
    std::shuffle(pairs.begin(), pairs.end(), random);

    static const char* const kMalformed[] = {"", "12", "7\t8", "x\t9\t1", "5\tseven\t0.5", "4\t6\tweight"};
    const auto edgeLine = [](int u, int v, const std::string& weight) {
        return std::to_string(idOf(u)) + "\t" + std::to_string(idOf(v)) + "\t" + weight + "\n";
    };
    Inputs inputs;
    std::string& graph = inputs.graph;
    int line = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair& pair = pairs[i];
        graph += edgeLine(pair.u, pair.v, pair.plainWeight ? "0.5" : weightText(random));
        if (++line % kMalformedEvery == 0) {
            graph += std::string(kMalformed[random() % std::size(kMalformed)]) + "\n";
            ++line;
        }
        if (line % kRepeatedEvery == 0) {
            // The later weight wins, whichever way round the pair is written.
            const Pair& earlier = pairs[random() % (i + 1)];
            const std::string weight = "0." + std::to_string(1 + random() % 999);
            graph += random() % 2 == 0 ? edgeLine(earlier.u, earlier.v, weight)
                                       : edgeLine(earlier.v, earlier.u, weight);
            ++line;
        }
    }

    std::string& merge = inputs.merge;
    for (int i = kHubs; i < kHubs + kChainLength; ++i) {
        merge += std::to_string(idOf(i)) + "\t" + std::to_string(idOf(i + 1)) + "\t0\n";
    }
    for (int i = 0; i < 3000; ++i) {
        const Pair& pair = pairs[random() % pairs.size()];
        merge += std::to_string(idOf(pair.u)) + "\t" + std::to_string(idOf(pair.v)) + "\t0\n";
        if (i % 500 == 0) {
            merge += "not a pair\n";
        }
    }
    return inputs;
}

struct RunOutputs {
    CommandResult result;
    std::string coarse;
    std::string map;
    std::string time;
};

std::string contentOrMissing(const std::string& path) {
    return fileExists(path) ? readFile(path) : std::string("<missing>");
}

// Every run reads the same input files and writes to the same paths, so that
// the messages that name them compare too.
RunOutputs runWithThreads(const TempDir& dir, int threads) {
    for (const char* name : {"coarse.tsv", "map.txt", "time.txt"}) {
        std::remove(dir.path(name).c_str());
    }
    RunOutputs outputs;
    outputs.result = runCoarsenBinary({dir.path("graph.tsv"), dir.path("merge.tsv"), "100", "0",
                                       dir.path("coarse.tsv"), dir.path("map.txt"), dir.path("time.txt")},
                                      {}, "export COARSEN_THREADS=" + std::to_string(threads));
    outputs.coarse = contentOrMissing(dir.path("coarse.tsv"));
    outputs.map = contentOrMissing(dir.path("map.txt"));
    outputs.time = contentOrMissing(dir.path("time.txt"));
    return outputs;
}

// The time file holds processor seconds, which vary from run to run: only
// its shape is compared.
std::string shapeOfTimeFile(const std::string& text) {
    if (text == "<missing>") {
        return text;
    }
    const bool oneNumberLine =
        !text.empty() && text.find('\n') == text.size() - 1 && std::strtod(text.c_str(), nullptr) >= 0.0;
    return oneNumberLine ? "one number" : "not one number: " + text;
}

std::size_t longestMapLine(const std::string& map) {
    std::size_t longest = 0;
    std::size_t start = 0;
    for (std::size_t end = map.find('\n'); end != std::string::npos; end = map.find('\n', start)) {
        longest = std::max<std::size_t>(longest, static_cast<std::size_t>(std::count(
                                                     map.begin() + static_cast<std::ptrdiff_t>(start),
                                                     map.begin() + static_cast<std::ptrdiff_t>(end), ',')));
        start = end + 1;
    }
    return longest;
}

struct DeterminismCase {
    const char* label;
    // Changes the generated inputs.
    void (*edit)(Inputs*);
    int exitStatus;
    // What standard error must hold, besides being the same for every run.
    std::vector<std::string> errorParts;
};

void keepInputs(Inputs*) {}

// Line 150001 and a later line hold ids beyond int: the first is reported.
void putIdsBeyondInt(Inputs* inputs) {
    std::size_t position = 0;
    for (int line = 1; line < 150001; ++line) {
        position = inputs->graph.find('\n', position) + 1;
    }
    inputs->graph.insert(position, "5\t3000000000\t0.5\n");
    position = inputs->graph.find('\n', inputs->graph.find('\n', position) + 10000);
    inputs->graph.insert(position + 1, "-4000000000\t5\t0.5\n");
}

TEST(Determinism, OneTwoAndEightThreadsWriteTheSameBytes) {
    const DeterminismCase cases[] = {
        {"hubs, a large cluster, repeated pairs and malformed lines",
         keepInputs,
         0,
         {"lines in the graph file", "lines in the merge list"}},
        {"ids beyond int deep in the graph file",
         putIdsBeyondInt,
         2,
         {"id '3000000000' on line 150001 of the graph file"}},
    };
    const Inputs generated = generateInputs();
    for (const DeterminismCase& c : cases) {
        SCOPED_TRACE(c.label);
        Inputs inputs = generated;
        c.edit(&inputs);
        TempDir dir;
        dir.write("graph.tsv", inputs.graph);
        dir.write("merge.tsv", inputs.merge);
        const RunOutputs one = runWithThreads(dir, 1);
        EXPECT_EQ(one.result.exitStatus, c.exitStatus) << one.result.err;
        for (const std::string& part : c.errorParts) {
            EXPECT_NE(one.result.err.find(part), std::string::npos) << part << " in " << one.result.err;
        }
        if (c.exitStatus != 0) {
            EXPECT_EQ(one.coarse, "<missing>");
            EXPECT_EQ(one.map, "<missing>");
        } else {
            // Enough output to cross many chunks, or the comparison proves little.
            EXPECT_GT(std::count(one.coarse.begin(), one.coarse.end(), '\n'), 100000);
            EXPECT_GT(longestMapLine(one.map), std::size_t{kChainLength});
            EXPECT_EQ(shapeOfTimeFile(one.time), "one number");
        }
        for (const int threads : {2, 8}) {
            SCOPED_TRACE("COARSEN_THREADS=" + std::to_string(threads));
            const RunOutputs many = runWithThreads(dir, threads);
            EXPECT_EQ(many.result.exitStatus, one.result.exitStatus);
            EXPECT_EQ(many.result.out, one.result.out);
            EXPECT_EQ(withoutThreadCapWarning(many.result.err), one.result.err);
            // Whole files would print megabytes on a failure; a flag says enough.
            EXPECT_TRUE(many.coarse == one.coarse) << "the coarse graph files differ";
            EXPECT_TRUE(many.map == one.map) << "the map files differ";
            EXPECT_EQ(shapeOfTimeFile(many.time), shapeOfTimeFile(one.time));
        }
    }
}

}  // namespace

// Whole runs of the real binary compared with the independent model, on many
// small random cases. COARSEN_MODEL_SEED and COARSEN_MODEL_CASES replay or
// widen a run; a failure prints the seed of its case.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "ContractionModel.h"
#include "TestSupport.h"

namespace {

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text == nullptr ? fallback : std::strtoull(text, nullptr, 10);
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The binary's run of a case, its files in dir.
struct BinaryRun {
    CommandResult result;
    std::string coarse;  // the paths of its coarse graph and map files
    std::string map;
};

BinaryRun runBinaryOn(const ModelCase& input, const TempDir& dir) {
    BinaryRun run{{}, dir.path("coarse.tsv"), dir.path("map.txt")};
    run.result = runCoarsenBinary({dir.write("graph.tsv", joinLines(input.graphLines)),
                                   dir.write("merge.tsv", joinLines(input.mergeLines)), input.percent,
                                   input.threshold, run.coarse, run.map, dir.path("time.txt")});
    return run;
}

TEST(ModelCheck, BinaryAgreesWithTheModelOnRandomRuns) {
    const std::uint64_t firstSeed = environmentNumber("COARSEN_MODEL_SEED", 1);
    const std::uint64_t cases = environmentNumber("COARSEN_MODEL_CASES", 2000);
    int failures = 0;
    std::uint64_t contracting = 0;
    std::uint64_t run = 0;
    for (std::uint64_t seed = firstSeed; seed < firstSeed + cases && failures < 3; ++seed) {
        std::mt19937_64 random(seed);
        const ModelCase input = randomModelCase(random);
        const ModelResult expected = runModel(input);
        ++run;
        contracting += expected.contractions > 0 ? 1 : 0;

        TempDir dir;
        const BinaryRun binary = runBinaryOn(input, dir);
        const CommandResult& actual = binary.result;
        const std::string& coarse = binary.coarse;
        const std::string& map = binary.map;
        bool same = actual.exitStatus == expected.exitStatus && actual.out == expected.out &&
                    fileExists(coarse) == expected.filesWritten;
        if (same && expected.filesWritten) {
            const MapFile parsed = parseMapFile(readFile(map));
            same = linesOf(readFile(coarse)) == expected.coarseLines && parsed.wellFormed &&
                   parsed.members == expected.clusters;
        }
        if (!same) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (replay with COARSEN_MODEL_SEED=" << seed
                          << " COARSEN_MODEL_CASES=1)\n"
                          << input.describe() << "exit " << actual.exitStatus << " vs model "
                          << expected.exitStatus << "\nstdout:\n"
                          << actual.out << "model stdout:\n"
                          << expected.out << "stderr:\n"
                          << actual.err << "coarse graph file:\n"
                          << readFile(coarse) << "map file:\n"
                          << readFile(map);
        }
    }
    EXPECT_EQ(failures, 0);
    // The agreement means little unless the generator keeps producing runs
    // that contract, and still some that contract nothing; a replay of a few
    // cases is too small to judge the generator by.
    if (run >= 100) {
        EXPECT_GE(contracting * 3, run)
            << "only " << contracting << " of " << run << " cases contract an edge";
        EXPECT_LT(contracting, run) << "all " << run << " cases contract an edge";
    }
}

// Two hubs without an edge, sharing leaves, and a merge list that keeps
// asking for them (or for a leaf of each, which stands for its hub once it
// has merged in) between contractions that change their lists: leaves
// merge into their hub, into a vertex of their own side, or a shared leaf
// into a vertex of its own. The hubs never merge, so every entry for them is
// a look-up between two lists of 400 to 1000 slots, answered by the marker of
// one while the lists shrink, grow and lose slots, and the run still gives
// the model's files.
TEST(ModelCheck, ManyNonAdjacentPairsOfTwoHubsGiveTheModelsRun) {
    struct Row {
        const char* label;
        std::string percent;
        std::string threshold;
    };
    const std::vector<Row> rows = {{"everything contracts", "100", "0"},
                                   {"a threshold drops the weakest", "100", "0.001"},
                                   {"the budget stops half way", "30", "0"}};
    std::mt19937_64 random(17);
    ModelCase input;
    const auto weight = [&random] { return std::to_string(1 + random() % 999999) + "e-6"; };
    // Hub 1 has leaves 10 .. 1009, hub 2 leaves 610 .. 1609; each leaf has a
    // vertex of its side (5000s, 6000s, or 7000s for the shared ones).
    const auto sideOf = [](int leaf) {
        return std::to_string((leaf < 610 ? 5000 : leaf < 1010 ? 7000 : 6000) + leaf % 20);
    };
    for (int leaf = 10; leaf < 1610; ++leaf) {
        const std::string id = std::to_string(leaf);
        if (leaf < 1010) {
            input.graphLines.push_back("1\t" + id + "\t" + weight());
        }
        if (leaf >= 610) {
            input.graphLines.push_back(id + "\t2\t" + weight());
        }
        input.graphLines.push_back(id + "\t" + sideOf(leaf) + "\t" + weight());
    }
    for (int k = 0; k < 1600; ++k) {
        const int leafOf1 = 10 + static_cast<int>(random() % 600);
        const int leafOf2 = 1010 + static_cast<int>(random() % 600);
        input.mergeLines.push_back(k % 3 == 0 ? "1\t2"
                                              : std::to_string(leafOf2) + "\t" + std::to_string(leafOf1));
        const int choice = static_cast<int>(random() % 4);
        const int leaf = 10 + static_cast<int>(random() % 1600);
        input.mergeLines.push_back(choice == 0   ? "1\t" + std::to_string(leafOf1)
                                   : choice == 1 ? std::to_string(leafOf2) + "\t2"
                                                 : std::to_string(leaf) + "\t" + sideOf(leaf));
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        input.percent = row.percent;
        input.threshold = row.threshold;
        const ModelResult expected = runModel(input);
        TempDir dir;
        const BinaryRun binary = runBinaryOn(input, dir);
        const CommandResult& actual = binary.result;
        const std::string& coarse = binary.coarse;
        const std::string& map = binary.map;
        EXPECT_EQ(actual.exitStatus, expected.exitStatus) << actual.err;
        EXPECT_EQ(actual.out, expected.out);
        EXPECT_GT(expected.contractions, 100);
        ASSERT_TRUE(expected.filesWritten);
        EXPECT_EQ(linesOf(readFile(coarse)), expected.coarseLines);
        const MapFile parsed = parseMapFile(readFile(map));
        EXPECT_TRUE(parsed.wellFormed);
        EXPECT_EQ(parsed.members, expected.clusters);
    }
}

// The fields of a line, tab-separated.
std::string tabbed(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& field : fields) {
        line += line.empty() ? "" : "\t";
        line += field;
    }
    return line;
}

// A star: hub 1 and leaves 10 .. 9 + leaves, the leaves in a ring, each
// weight from weightOf(leaf) for the hub's edge and ringWeight for the
// ring's; the merge list names the hub and each leaf in a shuffled order.
ModelCase starCase(int leaves, const std::function<std::string(int)>& weightOf, const std::string& ringWeight,
                   std::uint64_t seed) {
    ModelCase input;
    std::vector<std::string> entries;
    for (int leaf = 10; leaf < 10 + leaves; ++leaf) {
        const std::string id = std::to_string(leaf);
        const std::string next = std::to_string(leaf + 1 < 10 + leaves ? leaf + 1 : 10);
        input.graphLines.push_back("1\t" + id + "\t" + weightOf(leaf));
        input.graphLines.push_back(tabbed({id, next, ringWeight}));
        entries.push_back("1\t" + id);
    }
    std::mt19937_64 random(seed);
    std::shuffle(entries.begin(), entries.end(), random);
    input.mergeLines = entries;
    return input;
}

// Three pairs of hubs, 1 and 2 sharing leaves, 3 and 4, 5 and 6 too, no hub
// with an edge to another at first; the merge list asks for each pair of
// hubs in turn (or for a leaf of each, which stands for its hub once it has
// merged in), with a contraction between: a leaf into one of the pair's
// hubs, a leaf into a vertex of its own, or a look-up of the pair alone. The
// marker of one list serves one pair at most, so most look-ups are answered
// from what was found before; a shared leaf absorbed by a hub gives the
// pair an edge, and the answer before must not be given again.
ModelCase hubPairsCase(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    ModelCase input;
    const auto weight = [&random] { return std::to_string(1 + random() % 999999) + "e-6"; };
    constexpr int kPairs = 3;
    // Hub 2p + 1 has leaves base .. base + 399, hub 2p + 2 base + 300 .. base + 699.
    const auto baseOf = [](int pair) { return 100 + 1000 * pair; };
    const auto sideOf = [](int leaf) { return std::to_string(9000 + 100 * (leaf / 1000) + leaf % 50); };
    for (int pair = 0; pair < kPairs; ++pair) {
        const int base = baseOf(pair);
        for (int leaf = base; leaf < base + 700; ++leaf) {
            const std::string id = std::to_string(leaf);
            if (leaf < base + 400) {
                input.graphLines.push_back(std::to_string(2 * pair + 1) + "\t" + id + "\t" + weight());
            }
            if (leaf >= base + 300) {
                input.graphLines.push_back(id + "\t" + std::to_string(2 * pair + 2) + "\t" + weight());
            }
            input.graphLines.push_back(id + "\t" + sideOf(leaf) + "\t" + weight());
        }
    }
    for (int k = 0; k < 1500; ++k) {
        const int pair = k % kPairs;
        const int base = baseOf(pair);
        const std::string first = std::to_string(2 * pair + 1);
        const std::string second = std::to_string(2 * pair + 2);
        const std::string leafOfFirst = std::to_string(base + static_cast<int>(random() % 300));
        const std::string leafOfSecond = std::to_string(base + 400 + static_cast<int>(random() % 300));
        const int anyLeaf = base + static_cast<int>(random() % 700);
        // Toward the end a hub may absorb a shared leaf; before, only its own.
        const int leafOfFirstOrShared = base + static_cast<int>(random() % (k < 1300 ? 300 : 400));
        const int leafOfSecondOrShared = base + 700 - 1 - static_cast<int>(random() % (k < 1300 ? 300 : 400));
        input.mergeLines.push_back(k % 2 == 0 ? tabbed({first, second})
                                              : tabbed({leafOfSecond, leafOfFirst}));
        switch (random() % 8) {
            case 0:
                input.mergeLines.push_back(tabbed({first, std::to_string(leafOfFirstOrShared)}));
                break;
            case 1:
                input.mergeLines.push_back(tabbed({std::to_string(leafOfSecondOrShared), second}));
                break;
            case 2:
                input.mergeLines.push_back(std::to_string(anyLeaf) + "\t" + sideOf(anyLeaf));
                break;
            default:
                input.mergeLines.push_back(tabbed({second, first}));
                break;
        }
    }
    return input;
}

// The worst cases of the contraction, whose fast paths skip work the loop
// did: a hub absorbing its leaves one by one, with factors of exactly 2
// (every weight 1) where it can skip its rescale, or mixed with other
// factors, a threshold, weights that keep the shortcut off (negative, tiny
// enough for deferred halvings, doubling until they overflow); and look-ups
// alternating between pairs of hubs whose answers are kept.
TEST(ModelCheck, WorstCaseOrdersGiveTheModelsRun) {
    struct Row {
        const char* label;
        std::function<ModelCase()> make;
        std::string percent;
        std::string threshold;
    };
    const auto one = [](int /*leaf*/) { return std::string("1"); };
    const std::vector<Row> rows = {
        {"a star of unit weights", [&] { return starCase(600, one, "1", 1); }, "50", "0"},
        {"a star of unit weights, all of it", [&] { return starCase(600, one, "1", 2); }, "100", "0"},
        {"a star of unit weights under a threshold", [&] { return starCase(600, one, "1", 3); }, "50", "0.5"},
        {"unit weights to the hub, others in the ring", [&] { return starCase(600, one, "0.3", 4); }, "50",
         "0"},
        {"some weights to the hub are not 1",
         [&] {
             return starCase(
                 600, [](int leaf) { return std::string(leaf % 7 == 0 ? "0.7" : "1"); }, "1", 5);
         },
         "60", "0"},
        {"a negative weight keeps every rescale",
         [&] {
             return starCase(
                 600, [](int leaf) { return std::string(leaf == 400 ? "-1" : "1"); }, "1", 6);
         },
         "50", "0"},
        {"tiny weights defer halvings before the unit ones",
         [&] {
             ModelCase input = starCase(
                 600, [](int leaf) { return std::string(leaf < 300 ? "1e-20" : "1"); }, "1", 7);
             // The tiny leaves first, so that the hub has halvings pending.
             std::stable_partition(
                 input.mergeLines.begin(), input.mergeLines.end(),
                 [](const std::string& line) { return std::stoi(line.substr(line.find('\t') + 1)) < 300; });
             return input;
         },
         "80", "0"},
        {"weights of 3 double until they overflow",
         [&] {
             return starCase(
                 600, [](int) { return std::string("3"); }, "3", 8);
         },
         "50", "0"},
        {"huge weights in the ring overflow when doubled", [&] { return starCase(600, one, "1e308", 12); },
         "50", "0"},
        {"pairs of hubs in turn", [&] { return hubPairsCase(9); }, "100", "0"},
        {"pairs of hubs in turn under a threshold", [&] { return hubPairsCase(10); }, "100", "0.001"},
        {"pairs of hubs in turn, stopped early", [&] { return hubPairsCase(11); }, "20", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ModelCase input = row.make();
        input.percent = row.percent;
        input.threshold = row.threshold;
        const ModelResult expected = runModel(input);
        TempDir dir;
        const BinaryRun binary = runBinaryOn(input, dir);
        EXPECT_EQ(binary.result.exitStatus, expected.exitStatus) << binary.result.err;
        EXPECT_EQ(binary.result.out, expected.out);
        EXPECT_GT(expected.contractions, 100);
        ASSERT_TRUE(expected.filesWritten);
        EXPECT_EQ(linesOf(readFile(binary.coarse)), expected.coarseLines);
        const MapFile parsed = parseMapFile(readFile(binary.map));
        EXPECT_TRUE(parsed.wellFormed);
        EXPECT_EQ(parsed.members, expected.clusters);
    }
}

}  // namespace

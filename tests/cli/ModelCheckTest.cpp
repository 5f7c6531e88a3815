// Whole runs of the real binary compared with the independent model, on many
// small random cases. COARSEN_MODEL_SEED and COARSEN_MODEL_CASES replay or
// widen a run; a failure prints the seed of its case.

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace

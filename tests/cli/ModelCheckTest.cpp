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

TEST(ModelCheck, BinaryAgreesWithTheModelOnRandomRuns) {
    const std::uint64_t firstSeed = environmentNumber("COARSEN_MODEL_SEED", 1);
    const std::uint64_t cases = environmentNumber("COARSEN_MODEL_CASES", 2000);
    int failures = 0;
    int coarsened = 0;
    for (std::uint64_t seed = firstSeed; seed < firstSeed + cases && failures < 3; ++seed) {
        std::mt19937_64 random(seed);
        const ModelCase input = randomModelCase(random);
        const ModelResult expected = runModel(input);

        TempDir dir;
        const std::string coarse = dir.path("coarse.tsv");
        const std::string map = dir.path("map.txt");
        const CommandResult actual =
            runCoarsenBinary({dir.write("graph.tsv", joinLines(input.graphLines)),
                              dir.write("merge.tsv", joinLines(input.mergeLines)), input.percent,
                              input.threshold, coarse, map, dir.path("time.txt")});
        bool same = actual.exitStatus == expected.exitStatus && actual.out == expected.out &&
                    fileExists(coarse) == expected.filesWritten;
        if (same && expected.filesWritten) {
            const MapFile parsed = parseMapFile(readFile(map));
            same = linesOf(readFile(coarse)) == expected.coarseLines && parsed.wellFormed &&
                   parsed.members == expected.clusters;
            coarsened += expected.clusters.size() < static_cast<std::size_t>(input.graphLines.size()) ? 1 : 0;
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
    // The generator must keep producing real coarsenings, not only rejections.
    EXPECT_GT(coarsened, static_cast<int>(cases / 4));
}

}  // namespace

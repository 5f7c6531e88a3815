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
    std::uint64_t contracting = 0;
    std::uint64_t run = 0;
    for (std::uint64_t seed = firstSeed; seed < firstSeed + cases && failures < 3; ++seed) {
        std::mt19937_64 random(seed);
        const ModelCase input = randomModelCase(random);
        const ModelResult expected = runModel(input);
        ++run;
        contracting += expected.contractions > 0 ? 1 : 0;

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

}  // namespace

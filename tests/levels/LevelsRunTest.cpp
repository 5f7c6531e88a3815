#include "LevelsRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace coarsen;

namespace {

LevelsCommand parse(std::vector<std::string> words) {
    words.insert(words.begin(), "coarsen-levels");
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    return parseLevelsArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(LevelsRun, ArgumentsReadAsDocumented) {
    struct Case {
        const char* label;
        std::vector<std::string> words;
        int levels;
        MergeOrder order;
        std::vector<std::string> files;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"defaults", {"g", "o"}, 3, MergeOrder::matching, {}, 0},
        {"options before the paths",
         {"--levels", "5", "--order", "heavy", "g", "o"},
         5,
         MergeOrder::heavy,
         {},
         0},
        {"largest seed",
         {"g", "o", "--seed", "18446744073709551615"},
         3,
         MergeOrder::matching,
         {},
         UINT64_MAX},
        {"files up to the next option",
         {"g", "o", "--order", "a", "b", "--seed", "4"},
         2,
         MergeOrder::matching,
         {"a", "b"},
         4},
        {"a file named like an order",
         {"g", "o", "--order", "./heavy"},
         1,
         MergeOrder::matching,
         {"./heavy"},
         0},
        {"standard input as a list", {"g", "o", "--order", "-"}, 1, MergeOrder::matching, {"-"}, 0},
        {"levels equal to the files",
         {"g", "o", "--levels", "1", "--order", "a"},
         1,
         MergeOrder::matching,
         {"a"},
         0},
    };
    for (const Case& c : cases) {
        const LevelsCommand command = parse(c.words);
        ASSERT_EQ(command.kind, LevelsCommand::Kind::run) << c.label << ": " << command.problem;
        EXPECT_EQ(command.arguments.graphPath, "g") << c.label;
        EXPECT_EQ(command.arguments.outputDirectory, "o") << c.label;
        EXPECT_EQ(command.arguments.levels, c.levels) << c.label;
        EXPECT_EQ(command.arguments.order, c.order) << c.label;
        EXPECT_EQ(command.arguments.mergeListPaths, c.files) << c.label;
        EXPECT_EQ(command.arguments.seed, c.seed) << c.label;
    }
}

TEST(LevelsRun, PercentAndThresholdReadAsCoarsenReadsThem) {
    const LevelsCommand command = parse({"g", "o", "--percent", "12.5x", "--threshold", "abc"});
    ASSERT_EQ(command.kind, LevelsCommand::Kind::run);
    EXPECT_EQ(command.arguments.percent, 12.5);
    EXPECT_TRUE(command.arguments.percentIsNumber);
    EXPECT_EQ(command.arguments.threshold, 0.0);
    EXPECT_FALSE(command.arguments.thresholdIsNumber);
    EXPECT_EQ(command.arguments.thresholdText, "abc");
}

}  // namespace

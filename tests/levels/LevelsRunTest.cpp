/*
 * Checks how the words of a command line become a LevelsCommand. Each test passes its words to one
 * helper, which builds the argument array and calls parseLevelsArguments, then compares fields of
 * the returned command with expected values. Two tests walk tables of cases, and a third reads a
 * single line with malformed numbers. The kind is asserted before any argument is read, so a
 * refused line ends the test there.
 */
#include "LevelsRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace coarsen;

namespace {

LevelsCommand parse(std::vector<std::string> words) {
    // The name goes in before any pointer is taken, because inserting moves the strings and would
    // leave earlier pointers dangling.
    words.insert(words.begin(), "coarsen-levels");
    std::vector<const char*> argv;
    argv.reserve(words.size());
    // By reference: c_str() of a copy would dangle after its iteration.
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    // No null pointer ends this array, so the count is its only bound.
    return parseLevelsArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(LevelsRun, ArgumentsReadAsDocumented) {
    struct Case {
        const char* label;
        std::vector<std::string> words;
        // 3 when neither lists nor --levels are given; with lists alone, their number, so "a" and
        // "b" give 2.
        int levels;
        // Stays at clusters when --order names files.
        MergeOrder order;
        std::vector<std::string> files;
        // Unsigned 64 bits, since the largest seed case, UINT64_MAX, does not fit a signed type.
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"defaults", {"g", "o"}, 3, MergeOrder::clusters, {}, 0},
        {"a matching", {"g", "o", "--order", "matching"}, 3, MergeOrder::matching, {}, 0},
        {"options before the paths",
         {"--levels", "5", "--order", "heavy", "g", "o"},
         5,
         MergeOrder::heavy,
         {},
         0},
        {"largest seed",
         {"g", "o", "--seed", "18446744073709551615"},
         3,
         MergeOrder::clusters,
         {},
         UINT64_MAX},
        {"files up to the next option",
         {"g", "o", "--order", "a", "b", "--seed", "4"},
         2,
         MergeOrder::clusters,
         {"a", "b"},
         4},
        {"a file named like an order",
         {"g", "o", "--order", "./heavy"},
         1,
         MergeOrder::clusters,
         {"./heavy"},
         0},
        {"standard input as a list", {"g", "o", "--order", "-"}, 1, MergeOrder::clusters, {"-"}, 0},
        {"levels equal to the files",
         {"g", "o", "--levels", "1", "--order", "a"},
         1,
         MergeOrder::clusters,
         {"a"},
         0},
    };
    for (const Case& c : cases) {
        const LevelsCommand command = parse(c.words);
        // A refused line leaves the whole test, so later cases do not run; the label tells which
        // one stopped it.
        ASSERT_EQ(command.kind, LevelsCommand::Kind::run) << c.label << ": " << command.problem;
        EXPECT_EQ(command.arguments.graphPath, "g") << c.label;
        EXPECT_EQ(command.arguments.outputDirectory, "o") << c.label;
        EXPECT_EQ(command.arguments.levels, c.levels) << c.label;
        EXPECT_EQ(command.arguments.order, c.order) << c.label;
        EXPECT_EQ(command.arguments.mergeListPaths, c.files) << c.label;
        EXPECT_EQ(command.arguments.seed, c.seed) << c.label;
    }
}

// The options of the generated orders and of stopping, with their defaults.
TEST(LevelsRun, OrderAndStoppingOptionsReadAsDocumented) {
    struct Case {
        const char* label;
        std::vector<std::string> words;
        Rating rating;
        double maxCluster;
        long long until;
        // The default is 5, so the case that passes 0 shows that an explicit zero is kept and not
        // taken for a missing option.
        double minShrink;
    };
    // Values appear both as a separate word and after an equals sign.
    const Case cases[] = {
        {"defaults", {"g", "o"}, Rating::innerOuter, 0.0, 0, 5.0},
        {"each rating", {"g", "o", "--rating", "heavy"}, Rating::heavy, 0.0, 0, 5.0},
        {"expansion2", {"g", "o", "--rating=expansion2"}, Rating::expansion2, 0.0, 0, 5.0},
        {"graclus", {"g", "o", "--rating", "graclus"}, Rating::graclus, 0.0, 0, 5.0},
        {"a bound", {"g", "o", "--max-cluster", "2.5"}, Rating::innerOuter, 2.5, 0, 5.0},
        {"a target", {"g", "o", "--until=1000"}, Rating::innerOuter, 0.0, 1000, 5.0},
        {"no shrink asked", {"g", "o", "--min-shrink", "0"}, Rating::innerOuter, 0.0, 0, 0.0},
        {"a fraction of a percent", {"g", "o", "--min-shrink", "0.5"}, Rating::innerOuter, 0.0, 0, 0.5},
    };
    for (const Case& c : cases) {
        const LevelsCommand command = parse(c.words);
        ASSERT_EQ(command.kind, LevelsCommand::Kind::run) << c.label << ": " << command.problem;
        EXPECT_EQ(command.arguments.rating, c.rating) << c.label;
        // Exact comparison works because 2.5, like the 0.5 and 5.0 below, has an exact binary
        // form.
        EXPECT_EQ(command.arguments.maxCluster, c.maxCluster) << c.label;
        EXPECT_EQ(command.arguments.until, c.until) << c.label;
        EXPECT_EQ(command.arguments.minShrink, c.minShrink) << c.label;
    }
}

TEST(LevelsRun, PercentAndThresholdReadAsCoarsenReadsThem) {
    // A leading number counts despite trailing characters, so "12.5x" reads as 12.5; "abc" has
    // none and reads as 0.
    const LevelsCommand command = parse({"g", "o", "--percent", "12.5x", "--threshold", "abc"});
    ASSERT_EQ(command.kind, LevelsCommand::Kind::run);
    EXPECT_EQ(command.arguments.percent, 12.5);
    EXPECT_TRUE(command.arguments.percentIsNumber);
    EXPECT_EQ(command.arguments.threshold, 0.0);
    EXPECT_FALSE(command.arguments.thresholdIsNumber);
    // The text is kept as typed, which the value 0.0 alone could not show.
    EXPECT_EQ(command.arguments.thresholdText, "abc");
}

}  // namespace

#include "OutputFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <ostream>
#include <vector>

#include <coarsen/EdgeLine.h>
#include "TestSupport.h"

using namespace coarsen;

namespace {

namespace fs = std::filesystem;

// The names in dir that are not in known: the temporary files of a write.
std::vector<std::string> strangers(const TempDir& dir, const std::vector<std::string>& known) {
    std::vector<std::string> found;
    for (const std::string& name : directoryEntries(dir.path(""))) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            found.push_back(name);
        }
    }
    return found;
}

void writeLine(std::ostream& out, std::string_view text) {
    LineWriter(out).text(text).endLine();
}

TEST(OutputFiles, TargetsAreReplacedOnlyAfterEveryJobIsWrittenAndEachLineReachesItsFileAtOnce) {
    TempDir dir;
    const std::string first = dir.write("first.txt", "old first\n");
    const std::string second = dir.path("second.txt");
    const OutputJob jobs[] = {
        {{"first file", first}, [](std::ostream& out) { writeLine(out, "new first"); }},
        {{"second file", second},
         [&](std::ostream& out) {
             writeLine(out, "line 1");
             // The first job is done but not committed; this job's line is
             // already in its temporary file, the only stranger apart from
             // the first job's.
             EXPECT_EQ(readFile(first), "old first\n");
             EXPECT_FALSE(fileExists(second));
             const std::vector<std::string> temporary = strangers(dir, {"first.txt"});
             ASSERT_EQ(temporary.size(), 2u);
             std::vector<std::string> contents{readFile(dir.path(temporary[0])),
                                               readFile(dir.path(temporary[1]))};
             std::sort(contents.begin(), contents.end());
             EXPECT_EQ(contents, (std::vector<std::string>{"line 1\n", "new first\n"}));
             writeLine(out, "line 2");
         }},
    };
    EXPECT_TRUE(writeOutputFiles(jobs));
    EXPECT_EQ(readFile(first), "new first\n");
    EXPECT_EQ(readFile(second), "line 1\nline 2\n");
    EXPECT_EQ(directoryEntries(dir.path("")), (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST(OutputFiles, AnExceptionInAJobRemovesEveryTemporaryFileAndKeepsTheOldBytes) {
    TempDir dir;
    const std::string first = dir.write("first.txt", "old first\n");
    const std::string second = dir.write("second.txt", "old second\n");
    const OutputJob jobs[] = {
        {{"first file", first}, [](std::ostream& out) { writeLine(out, "new first"); }},
        {{"second file", second},
         [](std::ostream& out) {
             writeLine(out, "half");
             throw std::bad_alloc();
         }},
    };
    EXPECT_THROW(writeOutputFiles(jobs), std::bad_alloc);
    EXPECT_EQ(readFile(first), "old first\n");
    EXPECT_EQ(readFile(second), "old second\n");
    EXPECT_EQ(directoryEntries(dir.path("")), (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST(OutputFiles, AFailedTargetKeepsTheOthersUnchangedAndIsReported) {
    TempDir dir;
    const std::string kept = dir.write("kept.txt", "old\n");
    const OutputJob jobs[] = {
        {{"kept file", kept}, [](std::ostream& out) { writeLine(out, "new"); }},
        {{"full file", "/dev/full"}, [](std::ostream& out) { writeLine(out, "lost"); }},
    };
    const CapturedStandardError err;
    EXPECT_FALSE(writeOutputFiles(jobs));
    EXPECT_EQ(err.text(), "coarsen: cannot write full file '/dev/full': No space left on device\n");
    EXPECT_EQ(readFile(kept), "old\n");
    EXPECT_EQ(directoryEntries(dir.path("")), std::vector<std::string>{"kept.txt"});
}

TEST(OutputFiles, ANewFileGetsWhatAPlainOpenGivesAndAnExistingOneKeepsItsBits) {
    TempDir dir;
    const std::string existing = dir.write("existing.txt", "old\n");
    ::chmod(existing.c_str(), 0751);
    const std::string created = dir.path("created.txt");
    const OutputJob jobs[] = {
        {{"existing file", existing}, [](std::ostream& out) { writeLine(out, "x"); }},
        {{"created file", created}, [](std::ostream& out) { writeLine(out, "y"); }},
    };
    const mode_t mask = ::umask(027);
    const bool written = writeOutputFiles(jobs);
    ::umask(mask);
    ASSERT_TRUE(written);
    struct stat status {};
    ::stat(existing.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    ::stat(created.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(OutputFiles, DistinctOutputsAreThoseThatNameDifferentRegularFiles) {
    TempDir dir;
    const std::string existing = dir.write("existing.txt", "");
    ::link(existing.c_str(), dir.path("hard-link.txt").c_str());
    fs::create_directory(dir.path("sub"));
    struct Case {
        const char* label;
        std::string first;
        std::string second;
        bool distinct;
    };
    const Case cases[] = {
        {"two new names", dir.path("a"), dir.path("b"), true},
        {"one existing file, once more with ./", existing, dir.path("./existing.txt"), false},
        {"hard links to one file", existing, dir.path("hard-link.txt"), false},
        {"one new name through another directory", dir.path("a"), dir.path("sub/../a"), false},
        {"the same name in two directories", dir.path("a"), dir.path("sub/a"), true},
        {"a device twice", "/dev/null", "/dev/null", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OutputTarget targets[] = {{"one", c.first}, {"other", c.second}};
        const CapturedStandardError err;
        EXPECT_EQ(checkDistinctOutputs(targets), c.distinct);
        EXPECT_EQ(err.text().empty(), c.distinct) << err.text();
    }
}

}  // namespace

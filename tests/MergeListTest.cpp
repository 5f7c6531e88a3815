/*
 * Checks that a merging list is read from a file as directed records in file order, with nothing
 * printed along the way. Each case writes its text to a temporary directory, reads it back while
 * standard output is captured, and flattens the edges into tuples to compare with the expected
 * ones. A file that does not exist must give an empty list and leave the reason in the report.
 */
#include "MergeList.h"

#include <gtest/gtest.h>

#include <iostream>
#include <tuple>
#include <vector>

#include "TestSupport.h"

using namespace coarsen;

namespace {

using Record = std::tuple<int, int, double>;

// Flattens the edges to tuples so that whole lists compare with ==, including order and repeats,
// and checks the direction of each edge on the way. A self-loop is exempt, as it is its own
// reverse.
std::vector<Record> recordsOf(const std::list<Edge>& list) {
    std::vector<Record> records;
    for (const Edge& edge : list) {
        records.emplace_back(edge.getFirstVertexID(), edge.getSecondVertexID(), edge.getEdgeWeight());
        // Every record is directed: it does not equal its own reverse.
        EXPECT_FALSE(edge.equals(Edge(edge.getSecondVertexID(), edge.getFirstVertexID(), 0.0)) &&
                     edge.getFirstVertexID() != edge.getSecondVertexID());
    }
    return records;
}

TEST(MergeList, KeepsEveryLineInFileOrder) {
    TempDir dir;
    struct Case {
        const char* label;
        std::string content;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"two lines, one without weight", "3\t7\t0.25\n1\t2\n", {{3, 7, 0.25}, {1, 2, 0.0}}},
        {"empty file", "", {}},
        {"empty line in the middle is skipped", "1\t2\t1\n\n2\t1\t1", {{1, 2, 1.0}, {2, 1, 1.0}}},
        {"comments skipped, blanks separate",
         "# order\n% heavy first\n 1  2 1\n2 1\n",
         {{1, 2, 1.0}, {2, 1, 0.0}}},
        {"repeats and both orientations kept",
         "1\t2\t1\n1\t2\t1\n2\t1\t3\n",
         {{1, 2, 1.0}, {1, 2, 1.0}, {2, 1, 3.0}}},
        {"final line feed adds nothing", "5\t6\t0.5\n", {{5, 6, 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        const std::list<Edge> list = readMergingList(dir.write("merge.tsv", c.content));
        // Text still buffered in std::cout would miss the capture, so it is flushed before the
        // capture is read.
        std::cout.flush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(recordsOf(list), c.records);
    }
}

TEST(MergeList, MissingFileIsReportedAndNotPrinted) {
    TempDir dir;
    EdgeFileReport report;
    testing::internal::CaptureStdout();
    const std::list<Edge> list = readMergingList(dir.path("missing.tsv"), &report);
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(report.opened);
    // The report must carry the errno of the failed open, so a caller can tell a missing file from
    // other failures.
    EXPECT_EQ(report.openError, ENOENT);
}

}  // namespace

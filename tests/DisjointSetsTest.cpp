/*
 * Checks a union-find forest on shapes small enough to trace by hand. Union takes two
 * representatives and returns the one that stays, FindSet returns an element's representative and
 * shortens the path it walked, and peekSet gives the same answer without writing. The tests choose
 * the order of the unions to build up ranks, then read parent and rank through getNode to see what
 * was built and which nodes a call changed.
 */
#include "DisjointSets.h"

#include <gtest/gtest.h>

using namespace coarsen;

namespace {

TEST(DisjointSets, NewForestHasSingletons) {
    DisjointSets forest(5);
    EXPECT_EQ(forest.NumElements(), 5u);
    EXPECT_EQ(forest.NumSets(), 5u);
    for (DisjointSets::Element i = 0; i < 5; ++i) {
        EXPECT_EQ(forest.FindSet(i), i);
    }
    DisjointSets none;
    EXPECT_EQ(none.NumElements(), 0u);
    EXPECT_EQ(none.NumSets(), 0u);
}

TEST(DisjointSets, UnionByRankWithTheFirstArgumentWinningTies) {
    DisjointSets forest(4);
    // Joining a set with itself must change neither the count nor the rank. If it raised the rank
    // of 2 to 1, Union(2, 1) below would be a tie and return 2.
    EXPECT_EQ(forest.Union(2, 2), 2u);
    EXPECT_EQ(forest.NumSets(), 4u);
    EXPECT_EQ(forest.Union(1, 0), 1u);  // tie: first wins
    EXPECT_EQ(forest.NumSets(), 3u);
    EXPECT_EQ(forest.Union(2, 1), 1u);  // rank 1 beats rank 0 from either side
    EXPECT_EQ(forest.Union(1, 3), 1u);
    EXPECT_EQ(forest.NumSets(), 1u);
    for (DisjointSets::Element i = 0; i < 4; ++i) {
        EXPECT_EQ(forest.FindSet(i), 1u);
    }
}

TEST(DisjointSets, FindSetCompressesTheWholePath) {
    // Equal-rank joins build the path 7 -> 6 -> 4 -> 0.
    DisjointSets forest(8);
    // The four pairs give 0, 2, 4 and 6 rank 1. Joining 4 with 6 and 0 with 2 are ties that lift 4
    // and 0 to rank 2, and the last tie hangs 4 under 0, which reaches rank 3.
    forest.Union(0, 1);
    forest.Union(2, 3);
    forest.Union(4, 5);
    forest.Union(6, 7);
    forest.Union(4, 6);
    forest.Union(0, 2);
    forest.Union(0, 4);
    ASSERT_EQ(forest.getNode(7).parent, 6u);
    ASSERT_EQ(forest.getNode(6).parent, 4u);
    EXPECT_EQ(forest.getNode(0).parent, DisjointSets::kRoot);
    EXPECT_EQ(forest.getNode(0).rank, 3u);

    // The contraction's look-ahead walks the same path and leaves it as it is.
    EXPECT_EQ(forest.peekSet(7), 0u);
    EXPECT_EQ(forest.getNode(7).parent, 6u);
    EXPECT_EQ(forest.getNode(6).parent, 4u);

    EXPECT_EQ(forest.FindSet(7), 0u);
    for (const DisjointSets::Element onPath : {7u, 6u, 4u}) {
        EXPECT_EQ(forest.getNode(onPath).parent, 0u) << onPath;
    }
    EXPECT_EQ(forest.getNode(5).parent, 4u);  // off the path: untouched
    EXPECT_EQ(forest.FindSet(7), 0u);
    EXPECT_EQ(forest.FindSet(5), 0u);
}

// The copy shares no node with its source: same shapes, then each grows and
// unites on its own.
// A const forest may be read by many threads at once, so it offers no find
// that compresses: only peekSet, which leaves every node as it was.
template <class Forest>
concept CompressingFind = requires(Forest& forest) {
    // What counts is whether this call compiles. With Forest = const DisjointSets the parameter is
    // a const reference, so a FindSet that is not const does not fit.
    forest.FindSet(0);
};
static_assert(CompressingFind<DisjointSets>);
static_assert(!CompressingFind<const DisjointSets>);

TEST(DisjointSets, ConstReadersLeaveThePathsAsTheyAre) {
    DisjointSets forest(4);
    // 2 and 0 both reach rank 1 before they meet, so the last join is a tie that 0 wins, and 3
    // stays two steps from the root. Without Union(0, 1) the higher rank of 2 would win.
    forest.Union(2, 3);
    forest.Union(0, 1);
    forest.Union(0, 2);
    ASSERT_EQ(forest.getNode(3).parent, 2u);
    const DisjointSets& readOnly = forest;
    EXPECT_EQ(readOnly.peekSet(3), 0u);
    testing::internal::CaptureStdout();
    printElementSets(readOnly);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 : 0,  1 : 0,  2 : 0,  3 : 0,  \n");
    EXPECT_EQ(forest.getNode(3).parent, 2u);
}

TEST(DisjointSets, CopyIsIndependentOfItsSource) {
    DisjointSets source(4);
    source.Union(0, 1);
    source.Union(0, 2);
    DisjointSets copy(source);
    EXPECT_EQ(copy.NumSets(), source.NumSets());
    for (DisjointSets::Element i = 0; i < 4; ++i) {
        const DisjointSets::Node& node = copy.getNode(i);
        EXPECT_EQ(node.index, i);
        EXPECT_EQ(node.rank, source.getNode(i).rank);
        EXPECT_EQ(node.parent, source.getNode(i).parent);
        EXPECT_NE(&node, &source.getNode(i));
        EXPECT_EQ(copy.FindSet(i), source.FindSet(i));
    }
    // 0 has rank 1 in the copy and 3 has rank 0, so 0 stays although it comes second. The new
    // element 4 makes two sets again, and the next union leaves one.
    EXPECT_EQ(copy.Union(3, 0), 0u);
    copy.AddElements(1);
    copy.Union(0, 4);
    EXPECT_EQ(copy.FindSet(3), 0u);
    EXPECT_EQ(copy.FindSet(4), 0u);
    EXPECT_EQ(copy.NumSets(), 1u);
    EXPECT_EQ(source.FindSet(3), 3u);
    EXPECT_EQ(source.NumElements(), 4u);
    EXPECT_EQ(source.NumSets(), 2u);
    static_assert(!std::is_copy_assignable_v<DisjointSets>);
}

TEST(DisjointSets, UnionOfANonRepresentativeAborts) {
    DisjointSets forest(3);
    forest.Union(0, 1);
    // The statement dies in a child process, so the forest here still has just 0 over 1 when the
    // second check starts.
    EXPECT_DEATH(forest.Union(1, 2), "precondition failed: setId1 is a representative");
    EXPECT_DEATH(forest.Union(2, 1), "precondition failed: setId2 is a representative");
}

TEST(DisjointSets, AddElementsKeepsTheOldSets) {
    DisjointSets forest(3);
    forest.Union(0, 2);
    forest.AddElements(2);
    EXPECT_EQ(forest.NumElements(), 5u);
    EXPECT_EQ(forest.NumSets(), 4u);
    EXPECT_EQ(forest.FindSet(2), 0u);
    EXPECT_EQ(forest.FindSet(3), 3u);
    EXPECT_EQ(forest.FindSet(4), 4u);
    forest.AddElements(0);
    EXPECT_EQ(forest.NumElements(), 5u);
}

TEST(DisjointSets, PrintElementSetsWritesOneLine) {
    DisjointSets forest(3);
    forest.Union(0, 2);
    testing::internal::CaptureStdout();
    printElementSets(forest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 : 0,  1 : 1,  2 : 0,  \n");
    DisjointSets empty(0);
    testing::internal::CaptureStdout();
    printElementSets(empty);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(DisjointSetsDeathTest, BrokenPreconditionsAbortWithTheirText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DisjointSets forest(3);
    // Three elements leave room for kMaxElements - 3 more, so this asks for one too many.
    EXPECT_DEATH(forest.AddElements(DisjointSets::kMaxElements - 2),
                 "DisjointSets: precondition failed: numToAdd <= kMaxElements - m_numElements");
    EXPECT_DEATH(forest.FindSet(3), "DisjointSets: precondition failed: elementId < m_numElements");
    EXPECT_DEATH(forest.FindSet(DisjointSets::kRoot),
                 "DisjointSets: precondition failed: elementId < m_numElements");
    EXPECT_DEATH(forest.Union(3, 0), "DisjointSets: precondition failed: setId1 < m_numElements");
    EXPECT_DEATH(forest.Union(0, 3), "DisjointSets: precondition failed: setId2 < m_numElements");
}

}  // namespace

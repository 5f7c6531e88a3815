#include <coarsen/DisjointSets.h>

#include <gtest/gtest.h>

using namespace coarsen;

namespace {

TEST(DisjointSets, NewForestHasSingletons) {
    DisjointSets forest(5);
    EXPECT_EQ(forest.NumElements(), 5);
    EXPECT_EQ(forest.NumSets(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(forest.FindSet(i), i);
    }
    DisjointSets none;
    EXPECT_EQ(none.NumElements(), 0);
    EXPECT_EQ(none.NumSets(), 0);
}

TEST(DisjointSets, UnionByRankWithTheFirstArgumentWinningTies) {
    DisjointSets forest(4);
    EXPECT_EQ(forest.Union(2, 2), 2);
    EXPECT_EQ(forest.NumSets(), 4);
    EXPECT_EQ(forest.Union(1, 0), 1);  // tie: first wins
    EXPECT_EQ(forest.NumSets(), 3);
    EXPECT_EQ(forest.Union(2, 1), 1);  // rank 1 beats rank 0 from either side
    EXPECT_EQ(forest.Union(1, 3), 1);
    EXPECT_EQ(forest.NumSets(), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(forest.FindSet(i), 1);
    }
}

TEST(DisjointSets, FindSetCompressesTheWholePath) {
    // Equal-rank joins build the path 7 -> 6 -> 4 -> 0.
    DisjointSets forest(8);
    forest.Union(0, 1);
    forest.Union(2, 3);
    forest.Union(4, 5);
    forest.Union(6, 7);
    forest.Union(4, 6);
    forest.Union(0, 2);
    forest.Union(0, 4);
    ASSERT_EQ(forest.getNode(7).parent, 6);
    ASSERT_EQ(forest.getNode(6).parent, 4);
    EXPECT_EQ(forest.getNode(0).parent, -1);
    EXPECT_EQ(forest.getNode(0).rank, 3);

    const DisjointSets& readOnly = forest;
    EXPECT_EQ(readOnly.FindSet(7), 0);
    for (const int onPath : {7, 6, 4}) {
        EXPECT_EQ(forest.getNode(onPath).parent, 0) << onPath;
    }
    EXPECT_EQ(forest.getNode(5).parent, 4);  // off the path: untouched
    EXPECT_EQ(forest.FindSet(7), 0);
    EXPECT_EQ(forest.FindSet(5), 0);
}

TEST(DisjointSets, CopyIsIndependentOfItsSource) {
    DisjointSets source(4);
    source.Union(0, 1);
    source.Union(2, 3);
    source.Union(0, 2);
    DisjointSets copy(source);
    for (int i = 0; i < 4; ++i) {
        const DisjointSets::Node& node = copy.getNode(i);
        EXPECT_EQ(node.index, i);
        EXPECT_EQ(node.rank, source.getNode(i).rank);
        EXPECT_EQ(node.parent, source.getNode(i).parent);
        EXPECT_NE(&node, &source.getNode(i));
    }
    copy.AddElements(1);
    copy.Union(0, 4);
    EXPECT_EQ(source.NumElements(), 4);
    EXPECT_EQ(source.NumSets(), 1);
    EXPECT_EQ(copy.FindSet(4), 0);
}

TEST(DisjointSets, UnionOfANonRepresentativeAborts) {
    DisjointSets forest(3);
    forest.Union(0, 1);
    EXPECT_DEATH(forest.Union(1, 2), "precondition failed: setId1 is a representative");
    EXPECT_DEATH(forest.Union(2, 1), "precondition failed: setId2 is a representative");
}

TEST(DisjointSets, AddElementsKeepsTheOldSets) {
    DisjointSets forest(3);
    forest.Union(0, 2);
    forest.AddElements(2);
    EXPECT_EQ(forest.NumElements(), 5);
    EXPECT_EQ(forest.NumSets(), 4);
    EXPECT_EQ(forest.FindSet(2), 0);
    EXPECT_EQ(forest.FindSet(3), 3);
    EXPECT_EQ(forest.FindSet(4), 4);
    forest.AddElements(0);
    EXPECT_EQ(forest.NumElements(), 5);
}

TEST(DisjointSets, CopyIsIndependent) {
    DisjointSets source(4);
    source.Union(0, 1);
    source.Union(0, 2);
    DisjointSets copy(source);
    EXPECT_EQ(copy.NumSets(), source.NumSets());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(copy.FindSet(i), source.FindSet(i));
    }
    EXPECT_EQ(copy.Union(3, 0), 0);
    EXPECT_EQ(copy.FindSet(3), 0);
    EXPECT_EQ(source.FindSet(3), 3);
    EXPECT_EQ(source.NumSets(), 2);
    EXPECT_EQ(copy.NumSets(), 1);
    static_assert(!std::is_copy_assignable_v<DisjointSets>);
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
    EXPECT_DEATH(forest.AddElements(-1), "DisjointSets: precondition failed: numToAdd >= 0");
    EXPECT_DEATH(forest.FindSet(3), "DisjointSets: precondition failed: elementId < m_numElements");
    EXPECT_DEATH(forest.FindSet(-1), "DisjointSets: precondition failed: elementId >= 0");
    EXPECT_DEATH(forest.Union(3, 0), "DisjointSets: precondition failed: setId1 < m_numElements");
    EXPECT_DEATH(forest.Union(0, 3), "DisjointSets: precondition failed: setId2 < m_numElements");
    EXPECT_DEATH(forest.Union(-1, 0), "DisjointSets: precondition failed: setId1 >= 0");
    EXPECT_DEATH(forest.Union(0, -2), "DisjointSets: precondition failed: setId2 >= 0");
    EXPECT_DEATH(DisjointSets(-4), "DisjointSets: precondition failed: numToAdd >= 0");
}

}  // namespace

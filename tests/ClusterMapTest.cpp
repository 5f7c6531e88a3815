#include "ClusterMap.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

namespace {

TEST(ClusterMap, EveryVertexJoinsTheListOfItsRepresentative) {
    DisjointSets forest(6);
    forest.Union(forest.FindSet(1), forest.FindSet(2));
    forest.Union(forest.FindSet(3), forest.FindSet(2));
    ClusterMap clusters;
    buildClusterMap({1, 2, 3, 4, 5}, forest, &clusters);
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(std::multiset<int>(clusters[1].begin(), clusters[1].end()), (std::multiset<int>{1, 2, 3}));
    EXPECT_EQ(clusters[4], (std::list<int>{4}));
    EXPECT_EQ(clusters[5], (std::list<int>{5}));
}

TEST(ClusterMap, MapFileListsSurvivorsWithEveryMemberFollowedByAComma) {
    ClusterMap clusters;
    clusters[7] = {12, 7, 3};
    clusters[5] = {5};
    clusters[9] = {9};  // not a survivor: not written
    std::ostringstream out;
    writeMapFile(out, {5, 7, 8}, clusters);
    EXPECT_EQ(linesOf(out.str()), (std::multiset<std::string>{"5 : 5,", "7 : 12,7,3,", "8 : "}));

    std::ostringstream empty;
    writeMapFile(empty, {}, clusters);
    EXPECT_EQ(empty.str(), "");
}

}  // namespace

/*
 * Checks that names numbered chunk by chunk get the ids that a single pass over the chunks would
 * give. A ChunkNames numbers the names it meets from 0; VertexNames::join then takes the chunks in
 * their order, gives ids by first appearance and fills numbers with one table per chunk, from the
 * chunk's own number to the id. The tests state the expected ids and look names up in both
 * directions.
 */
#include "VertexNames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

TEST(VertexNames, ChunksJoinInFileOrderWithIdsByFirstAppearance) {
    struct Case {
        const char* label;
        std::vector<std::vector<std::string>> chunks;  // the names each chunk meets, in order
        std::vector<std::string> ids;                  // by id
    };
    const Case cases[] = {
        {"no chunk", {}, {}},
        {"one chunk", {{"b", "a", "b", "c"}}, {"b", "a", "c"}},
        {"a later chunk meets earlier names again",
         {{"x", "y"}, {"y", "z", "x"}, {}, {"w", "z"}},
         {"x", "y", "z", "w"}},
        {"names that differ in a byte or a length",
         {{"7", "007"}, {"07", "7", "0007", ""}},
         {"7", "007", "07", "0007", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<ChunkNames> chunks(c.chunks.size());
        std::vector<std::vector<std::uint32_t>> local(c.chunks.size());
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            for (const std::string& name : c.chunks[k]) {
                local[k].push_back(chunks[k].numberOf(name));
            }
        }
        std::vector<std::vector<int>> numbers;
        // In the third case chunk 1 numbers y, z, x as 0, 1, 2, but chunk 0 has already given x
        // and y the ids 0 and 1, so numbers[1] must come out as {1, 2, 0}.
        const auto names = VertexNames::join(chunks, &numbers);
        ASSERT_EQ(names->size(), c.ids.size());
        std::size_t longest = 0;
        for (std::size_t id = 0; id < c.ids.size(); ++id) {
            EXPECT_EQ(names->nameOf(static_cast<int>(id)), c.ids[id]);
            EXPECT_EQ(names->idOf(c.ids[id]), static_cast<int>(id));
            longest = std::max(longest, c.ids[id].size());
        }
        EXPECT_EQ(names->longest(), longest);
        EXPECT_EQ(names->idOf("nobody"), std::nullopt);
        // Every name a chunk met maps to its id.
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            for (std::size_t i = 0; i < c.chunks[k].size(); ++i) {
                EXPECT_EQ(names->nameOf(numbers[k][local[k][i]]), c.chunks[k][i]);
            }
        }
    }
}

std::string numbered(int i) {
    std::string name = "n";
    name += std::to_string(i);
    return name;
}

TEST(VertexNames, ManyNamesSurviveTheIndexGrowing) {
    ChunkNames first;
    ChunkNames second;
    for (int i = 0; i < 20000; ++i) {
        EXPECT_EQ(first.numberOf(numbered(i)), static_cast<std::uint32_t>(i));
        // Counts down from n30000 to n10001, so both chunks meet n10001 to n19999, in opposite
        // orders, and join must not give these a second id.
        second.numberOf(numbered(30000 - i));
    }
    EXPECT_EQ(first.numberOf("n123"), 123U);
    std::vector<std::vector<int>> numbers;
    const auto names = VertexNames::join({first, second}, &numbers);
    // The first chunk takes ids 0 to 19999; the second adds only n20000 to n30000, 10001 names,
    // and meets n30000 first.
    EXPECT_EQ(names->size(), 30001U);
    EXPECT_EQ(names->idOf("n30000"), 20000);
    EXPECT_EQ(names->idOf("n19999"), 19999);
}

}  // namespace

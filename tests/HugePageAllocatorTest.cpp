/*
 * Checks an allocator that serves requests from a cut-off size up with memory aligned to huge
 * pages. The first test fills and rereads raw blocks on both sides of the cut-off, the second lets
 * a vector cross it while growing and shrinking, and the last asks for sizes that must throw.
 */
#include "HugePageAllocator.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace coarsen {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

TEST(HugePageAllocator, BlocksOnBothSidesOfTheCutOffHoldTheirBytes) {
    const std::size_t cutOff = detail::kHugePageMinBytes;
    for (const std::size_t bytes :
         {std::size_t{0}, std::size_t{1}, cutOff - 1, cutOff, cutOff + 1, 5 * kHugePage + 3}) {
        SCOPED_TRACE(bytes);
        HugePageAllocator<std::uint8_t> allocator;
        std::uint8_t* const block = allocator.allocate(bytes);
        ASSERT_NE(block, nullptr);
        if (bytes >= cutOff) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0U);
        }
        // The factor 7 is odd, so 256 neighbouring bytes all differ before the pattern repeats;
        // index 37 stores 259 mod 256 = 3.
        for (std::size_t i = 0; i < bytes; ++i) {
            block[i] = static_cast<std::uint8_t>(i * 7);
        }
        // Counting mismatches gives one failure for a bad block instead of one for each byte.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            wrong += block[i] != static_cast<std::uint8_t>(i * 7) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0U);
        allocator.deallocate(block, bytes);
    }
}

// A vector that grows across the cut-off moves its elements from an ordinary
// block into a mapped one, and back when it is shrunk to fit.
TEST(HugePageAllocator, VectorKeepsItsElementsAcrossTheCutOff) {
    LargeVector<std::uint64_t> values;
    const std::size_t count = 3 * detail::kHugePageMinBytes / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(i);
    }
    // resize alone keeps the capacity; shrink_to_fit is what asks for the smaller block.
    values.resize(1000);
    values.shrink_to_fit();
    std::vector<std::uint64_t> expected(1000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin(), expected.end()));
}

TEST(HugePageAllocator, RefusesWhatCannotBeMapped) {
    HugePageAllocator<double> allocator;
    // With 8-byte doubles this is 2^61 elements, whose byte count 2^64 wraps to 0 and would pass
    // for an empty request.
    EXPECT_THROW(static_cast<void>(allocator.allocate(SIZE_MAX / sizeof(double) + 1)),
                 std::bad_array_new_length);
    // Here the byte count, 2^64 - 16, still fits in size_t, so the refusal can't come from the
    // multiplication overflowing.
    EXPECT_THROW(static_cast<void>(allocator.allocate(SIZE_MAX / sizeof(double) - 1)), std::bad_alloc);
}

}  // namespace
}  // namespace coarsen

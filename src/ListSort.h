#pragma once

// One neighbour list of the store put in order of its slots' neighbours,
// stably: the sort after contracting a merge list (GroupRebuild.cpp), and the
// loader's on one thread, whose slots for one neighbour are in line order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace coarsen::detail {

// Lists up to this long are sorted by counting each slot's smaller
// neighbours, longer ones by their neighbours' digits.
constexpr std::size_t kCountedSlots = 256;
constexpr std::size_t kCountedBlock = 8;

// places[j] = how many of keys[0, size) are below keys[j]; keys has room up
// to a whole block past size. A block's counts go up together without a
// branch, which the compiler turns into vector compares: lists of 16 to 256
// random slots sort 2.5 x as fast as by std::sort, whose branches a random
// list mispredicts.
inline void countSmaller(const std::int32_t* keys, std::size_t size, std::uint32_t* places) {
    for (std::size_t first = 0; first < size; first += kCountedBlock) {
        std::int32_t own[kCountedBlock];
        std::uint32_t below[kCountedBlock] = {};
        std::copy(keys + first, keys + first + kCountedBlock, own);
        for (std::size_t m = 0; m < size; ++m) {
            const std::int32_t key = keys[m];
            for (std::size_t b = 0; b < kCountedBlock; ++b) {
                below[b] += key < own[b] ? 1U : 0U;
            }
        }
        std::copy(below, below + kCountedBlock, places + first);
    }
}

template <class Slot>
struct ListSortScratch {
    std::vector<std::int32_t> keys;
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> spare;  // also the slots placed so far at each count
    std::vector<Slot> sorted;
};

template <class Slot>
void sortByNeighbor(Slot* slots, std::size_t size, ListSortScratch<Slot>& scratch) {
    scratch.sorted.resize(size);
    Slot* const sorted = scratch.sorted.data();
    std::vector<std::uint32_t>& places = scratch.places;
    if (size <= kCountedSlots) {
        // Indices fit 31 bits: signed keys, which every vector unit compares.
        scratch.keys.resize(size + kCountedBlock);
        places.resize(size + kCountedBlock);
        for (std::size_t i = 0; i < size; ++i) {
            scratch.keys[i] = static_cast<std::int32_t>(slots[i].neighbor);
        }
        std::fill(scratch.keys.begin() + static_cast<std::ptrdiff_t>(size), scratch.keys.end(),
                  std::numeric_limits<std::int32_t>::max());
        countSmaller(scratch.keys.data(), size, places.data());
        // Slots of one neighbour share a count: they go after it in their
        // order.
        std::vector<std::uint32_t>& placed = scratch.spare;
        placed.assign(size, 0);
        for (std::size_t i = 0; i < size; ++i) {
            sorted[places[i] + placed[places[i]]++] = slots[i];
        }
    } else {
        // Places by the neighbours' digits, the lowest first, a byte at a
        // time: for these lengths 4 x as fast as std::sort.
        std::vector<std::uint32_t>& spare = scratch.spare;
        places.resize(size);
        spare.resize(size);
        std::uint32_t highest = 0;
        for (std::size_t i = 0; i < size; ++i) {
            places[i] = static_cast<std::uint32_t>(i);
            highest = std::max<std::uint32_t>(highest, slots[i].neighbor);
        }
        for (unsigned shift = 0; shift < 32 && (shift == 0 || (highest >> shift) != 0); shift += 8) {
            std::array<std::uint32_t, 257> start{};
            for (std::size_t i = 0; i < size; ++i) {
                ++start[((slots[i].neighbor >> shift) & 0xffU) + 1];
            }
            for (std::size_t d = 1; d < start.size(); ++d) {
                start[d] += start[d - 1];
            }
            for (const std::uint32_t place : places) {
                spare[start[(slots[place].neighbor >> shift) & 0xffU]++] = place;
            }
            places.swap(spare);
        }
        for (std::size_t j = 0; j < size; ++j) {
            sorted[j] = slots[places[j]];
        }
    }
    std::copy(sorted, sorted + size, slots);
}

}  // namespace coarsen::detail

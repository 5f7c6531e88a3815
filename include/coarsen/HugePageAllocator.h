#pragma once

// An allocator for the store's large arrays, which the contraction reads at
// random places: on 4 KiB pages nearly every such read also misses the TLB.
// Blocks of at least kHugePageMinBytes are mapped on 2 MiB boundaries and
// offered to the kernel for transparent huge pages; smaller ones come from
// operator new. Where the kernel gives no huge pages the block is an ordinary
// mapping.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace coarsen {

namespace detail {

inline constexpr std::size_t kHugePageMinBytes = std::size_t{4} << 20;

// Throws std::bad_alloc when the memory cannot be had.
void* allocateLargeBlock(std::size_t bytes);
// bytes as given to allocateLargeBlock for the same block.
void releaseLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace detail

template <class T>
class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    explicit(false) HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::allocateLargeBlock(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        detail::releaseLargeBlock(block, count * sizeof(T));
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

// A vector of the store's large arrays.
template <class T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace coarsen

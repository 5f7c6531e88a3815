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
#include <utility>
#include <vector>

namespace coarsen {

namespace detail {

inline constexpr std::size_t kHugePageMinBytes = std::size_t{4} << 20;

// Throws std::bad_alloc when the memory cannot be had.
void* allocateLargeBlock(std::size_t bytes);
// bytes as given to allocateLargeBlock for the same block.
void releaseLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace detail

// With zeroed false, a vector's resize leaves the new elements of a type
// without a constructor unset: for an array whose every element the caller
// writes before reading it, so that its pages are first touched there, on
// the threads that fill it, not by one zeroing pass.
template <class T, bool zeroed = true>
class HugePageAllocator {
public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = HugePageAllocator<U, zeroed>;
    };

    HugePageAllocator() = default;
    template <class U>
    explicit(false) HugePageAllocator(const HugePageAllocator<U, zeroed>& /*other*/) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::allocateLargeBlock(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        detail::releaseLargeBlock(block, count * sizeof(T));
    }

    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        if constexpr (!zeroed && sizeof...(Args) == 0) {
            ::new (static_cast<void*>(place)) U;
        } else {
            ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
        }
    }

    template <class U>
    bool operator==(const HugePageAllocator<U, zeroed>& /*other*/) const noexcept {
        return true;
    }
};

// A vector of the store's large arrays.
template <class T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;
// One whose resize leaves new elements unset, as above.
template <class T>
using UnsetLargeVector = std::vector<T, HugePageAllocator<T, false>>;

}  // namespace coarsen

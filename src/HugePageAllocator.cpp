#include "HugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace coarsen::detail {

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

std::size_t roundUpToHugePages(std::size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* allocateLargeBlock(std::size_t bytes) {
    if (bytes < kHugePageMinBytes) {
        return ::operator new(bytes);
    }
    if (bytes > SIZE_MAX - 2 * kHugePageBytes) {
        throw std::bad_alloc();
    }
    // One huge page more than needed, so that a boundary falls inside; the
    // ends around the aligned block go back at once.
    const std::size_t length = roundUpToHugePages(bytes);
    const std::size_t mapped = length + kHugePageBytes;
    void* const mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    char* const base = static_cast<char*>(mapping);
    const std::size_t lead =
        (kHugePageBytes - reinterpret_cast<std::uintptr_t>(mapping) % kHugePageBytes) % kHugePageBytes;
    char* const block = base + lead;
    if (lead != 0) {
        ::munmap(base, lead);
    }
    if (const std::size_t tail = mapped - lead - length; tail != 0) {
        ::munmap(block + length, tail);
    }
    // Advice only: a kernel without transparent huge pages refuses it, and
    // the block is ordinary memory then.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void releaseLargeBlock(void* block, std::size_t bytes) noexcept {
    if (bytes < kHugePageMinBytes) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, roundUpToHugePages(bytes));
}

}  // namespace coarsen::detail

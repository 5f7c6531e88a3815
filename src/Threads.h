#pragma once

// How many threads the library's parallel loops may use. Every parallel step
// splits its work by the data, never by the number of threads, so the outputs
// are the same bytes for any count.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace coarsen {

// The number of threads that COARSEN_THREADS asks for: a positive integer.
// nullopt when the variable is unset or empty; text, when given, receives a
// value that is no positive integer.
std::optional<int> threadCountFromEnvironment(std::string* invalidText = nullptr);

// Every hardware thread of the machine (at least 1).
int availableThreads();

// Caps the parallel loops of the whole process at count threads while it
// lives; a count of 1 runs every loop on the calling thread. Under a limit on
// the address space (ulimit -v) the cap is lower, so that the threads' stacks
// take a small part of it.
class ThreadLimit {
public:
    explicit ThreadLimit(int count);
    ~ThreadLimit();
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

    int count() const { return m_count; }

private:
    struct Control;
    int m_count;
    std::unique_ptr<Control> m_control;
};

// The threads the current limit allows.
int currentThreadCount();

// Calls body(begin, end) for blocks that cover [0, count), each of at least
// grain items but the last, on the threads the current limit allows. Under a
// limit of one thread, or when the count is one block, it is a plain call on
// the calling thread: the thread library would still start a thread of its
// own, which a process under an address-space limit may not be able to.
template <class Body>
void parallelFor(std::size_t count, std::size_t grain, Body&& body) {
    if (count == 0) {
        return;
    }
    if (count <= grain || currentThreadCount() == 1) {
        body(std::size_t{0}, count);
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, grain),
        [&body](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
}

}  // namespace coarsen

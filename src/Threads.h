#pragma once

// How many threads the library's parallel loops may use. Every parallel step
// splits its work by the data, never by the number of threads, so the outputs
// are the same bytes for any count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/parallel_reduce.h>

namespace coarsen {

// The number of threads that COARSEN_THREADS asks for: a positive integer.
// nullopt when the variable is unset or empty; text, when given, receives a
// value that is no positive integer.
std::optional<int> threadCountFromEnvironment(std::string* invalidText = nullptr);

// Every hardware thread the process may run on (at least 1): the machine's,
// or fewer under an affinity mask.
int availableThreads();

// What a run says of a COARSEN_THREADS above availableThreads(), without
// the "warning: " that the tools put first: "COARSEN_THREADS 'N' is more
// than the C cores of this machine; C are used".
std::string threadsAboveCoresText(int requested, int available);

// Caps the parallel loops of the whole process at count threads while it
// lives; a count of 1 runs every loop on the calling thread. The cap is never
// above availableThreads(): the thread library keeps room for every thread
// the cap allows, so memory would grow with the count, for no speed. Under a
// limit on the address space (ulimit -v) the cap is lower, so that the
// threads' stacks take a small part of it.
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

// The processor time of the work done while it lives: the calling thread's
// own outside the parallel loops below, and inside them that of the task
// bodies, on whichever thread. A thread spinning while it waits for work
// runs no task body, so the figure does not grow with the number of threads.
class WorkClock {
public:
    WorkClock();
    ~WorkClock();
    WorkClock(const WorkClock&) = delete;
    WorkClock& operator=(const WorkClock&) = delete;

    // Processor seconds so far.
    double seconds() const;
    void addHelperTime(std::int64_t nanoseconds) {
        m_helperNanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed);
    }

private:
    WorkClock* m_outer;
    std::int64_t m_start;
    std::atomic<std::int64_t> m_helperNanoseconds{0};
};

namespace detail {

// The processor time of the calling thread, in nanoseconds.
std::int64_t threadCpuNanoseconds();

// The clock that counts the calling thread's time, if any: set on the thread
// that holds a WorkClock, and on a worker while it runs a task body for one.
inline thread_local WorkClock* tCountedBy = nullptr;

// Runs a task body for clock, the clock of the thread that started the loop.
// A thread whose time is counted already (a worker that waits inside a body
// and takes another) adds nothing, so no time is counted twice.
template <class Body>
decltype(auto) countedBody(WorkClock* clock, Body&& body) {
    struct Counting {
        WorkClock* clock;
        std::int64_t start;
        ~Counting() {
            if (clock != nullptr) {
                clock->addHelperTime(threadCpuNanoseconds() - start);
                tCountedBy = nullptr;
            }
        }
    };
    WorkClock* const counted = clock != nullptr && tCountedBy == nullptr ? clock : nullptr;
    if (counted != nullptr) {
        tCountedBy = counted;
    }
    const Counting counting{counted, counted != nullptr ? threadCpuNanoseconds() : 0};
    return std::forward<Body>(body)();
}

// Held by a thread around a parallel loop that it starts: a thread whose
// time is counted stops counting it for the loop, whose task bodies it runs
// are counted one by one as any other thread's. The wait for the other
// threads' bodies to end, spinning or not, is no work.
class LoopTime {
public:
    LoopTime() : m_clock(tCountedBy), m_start(m_clock != nullptr ? threadCpuNanoseconds() : 0) {
        tCountedBy = nullptr;
    }
    ~LoopTime() {
        if (m_clock != nullptr) {
            m_clock->addHelperTime(m_start - threadCpuNanoseconds());
        }
        tCountedBy = m_clock;
    }
    LoopTime(const LoopTime&) = delete;
    LoopTime& operator=(const LoopTime&) = delete;
    WorkClock* clock() const { return m_clock; }

private:
    WorkClock* m_clock;
    std::int64_t m_start;
};

}  // namespace detail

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
    const detail::LoopTime loop;
    WorkClock* const clock = loop.clock();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&body, clock](const tbb::blocked_range<std::size_t>& range) {
                          detail::countedBody(clock, [&] { body(range.begin(), range.end()); });
                      });
}

// body(begin, end, value) -> value folds the items of [begin, end) into
// value, join(a, b) -> value joins two results; identity changes nothing
// joined to it. The blocks are those of parallelFor, and so is the plain call
// under a limit of one thread. A partitioner, when given, is the thread
// library's (an affinity_partitioner kept between calls).
template <class Value, class Body, class Join, class... Partitioner>
Value parallelReduce(std::size_t count, std::size_t grain, Value identity, Body&& body, Join&& join,
                     Partitioner&... partitioner) {
    if (count == 0) {
        return identity;
    }
    if (count <= grain || currentThreadCount() == 1) {
        return body(std::size_t{0}, count, std::move(identity));
    }
    const detail::LoopTime loop;
    WorkClock* const clock = loop.clock();
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, count, grain), std::move(identity),
        [&body, clock](const tbb::blocked_range<std::size_t>& range, Value value) {
            return detail::countedBody(clock,
                                       [&] { return body(range.begin(), range.end(), std::move(value)); });
        },
        join, partitioner...);
}

// Items through three stages: next() -> Item* hands out the items in order,
// nullptr after the last; work(Item*) runs on several items at once;
// finish(Item*) takes them in the order next gave them. At most inFlight
// items are between next and the end of finish at once. Under a limit of one
// thread each item goes through all three before the next is asked for.
template <class Item, class Next, class Work, class Finish>
void orderedPipeline(std::size_t inFlight, Next&& next, Work&& work, Finish&& finish) {
    if (currentThreadCount() == 1) {
        while (Item* const item = next()) {
            work(item);
            finish(item);
        }
        return;
    }
    const detail::LoopTime loop;
    WorkClock* const clock = loop.clock();
    tbb::parallel_pipeline(
        inFlight,
        tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                      [&next, clock](tbb::flow_control& control) -> Item* {
                                          Item* const item = detail::countedBody(clock, next);
                                          if (item == nullptr) {
                                              control.stop();
                                          }
                                          return item;
                                      }) &
            tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                           [&work, clock](Item* item) {
                                               detail::countedBody(clock, [&] { work(item); });
                                               return item;
                                           }) &
            tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order, [&finish, clock](Item* item) {
                detail::countedBody(clock, [&] { finish(item); });
            }));
}

}  // namespace coarsen

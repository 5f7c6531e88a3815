#include "Threads.h"

#include <gtest/gtest.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <climits>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace coarsen;

namespace {

// The threads that a parallel loop of many small tasks runs on.
std::size_t threadsOfALoop() {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    tbb::parallel_for(0, 2000, [&](int) {
        // The sleep gives other workers time to join; with empty tasks one thread could finish the
        // whole loop alone.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    return threads.size();
}

TEST(Threads, ALimitCapsEveryLoopWhileItLives) {
    const int all = currentThreadCount();
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        const ThreadLimit limit(count);
        EXPECT_EQ(currentThreadCount(), count);
        EXPECT_LE(threadsOfALoop(), static_cast<std::size_t>(count));
    }
    EXPECT_EQ(currentThreadCount(), all);
}

TEST(Threads, ALimitIsNeverAboveTheCores) {
    const int cores = availableThreads();
    for (const int count : {cores + 1, 10000000, INT_MAX}) {
        SCOPED_TRACE(count);
        const ThreadLimit limit(count);
        EXPECT_EQ(limit.count(), cores);
        EXPECT_EQ(currentThreadCount(), cores);
    }
}

// Whether the calling thread has joined the thread library: a thread that
// never ran one of its loops has no slot in any arena.
bool inTheThreadLibrary() {
    return tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized;
}

constexpr std::size_t kBlocks = 24;
constexpr std::int64_t kBurn = 2000000;  // 2 ms of processor time a block

// Burns at least the given processor time on the calling thread.
void burn(std::int64_t nanoseconds) {
    const std::int64_t until = detail::threadCpuNanoseconds() + nanoseconds;
    while (detail::threadCpuNanoseconds() < until) {
    }
}

// Each helper under a one-thread cap is a plain call: a new thread that runs
// it never joins the thread library. With more threads it does. Either way a
// WorkClock counts every body's time, on whichever thread it ran.
TEST(Threads, HelpersRunPlainlyOnOneThreadAndTheirBodiesAreCounted) {
    const struct {
        const char* label;
        void (*run)(std::atomic<int>* insideTasks);
    } helpers[] = {
        {"parallelFor",
         [](std::atomic<int>* insideTasks) {
             parallelFor(kBlocks, 1, [&](std::size_t begin, std::size_t end) {
                 *insideTasks += inTheThreadLibrary() ? 1 : 0;
                 burn(static_cast<std::int64_t>(end - begin) * kBurn);
             });
         }},
        {"parallelReduce",
         [](std::atomic<int>* insideTasks) {
             const std::size_t sum = parallelReduce(
                 kBlocks, 1, std::size_t{0},
                 [&](std::size_t begin, std::size_t end, std::size_t value) {
                     *insideTasks += inTheThreadLibrary() ? 1 : 0;
                     burn(static_cast<std::int64_t>(end - begin) * kBurn);
                     return value + (end - begin);
                 },
                 std::plus<>());
             EXPECT_EQ(sum, kBlocks);
         }},
        {"orderedPipeline",
         [](std::atomic<int>* insideTasks) {
             std::vector<std::size_t> items(kBlocks);
             std::size_t next = 0;
             std::vector<std::size_t> finished;
             orderedPipeline<std::size_t>(
                 4,
                 [&]() -> std::size_t* {
                     if (next == kBlocks) {
                         return nullptr;
                     }
                     items[next] = next;
                     return &items[next++];
                 },
                 [&](std::size_t*) {
                     *insideTasks += inTheThreadLibrary() ? 1 : 0;
                     burn(kBurn);
                 },
                 [&](std::size_t* item) { finished.push_back(*item); });
             ASSERT_EQ(finished.size(), kBlocks);
             for (std::size_t k = 0; k < kBlocks; ++k) {
                 EXPECT_EQ(finished[k], k);
             }
         }},
    };
    for (const auto& helper : helpers) {
        for (const int threads : {1, std::min(4, availableThreads())}) {
            SCOPED_TRACE(std::string(helper.label) + " on " + std::to_string(threads) + " threads");
            const ThreadLimit limit(threads);
            std::atomic<int> insideTasks{0};
            double seconds = 0.0;
            bool joinedAfter = false;
            std::thread fresh([&] {
                const WorkClock clock;
                helper.run(&insideTasks);
                seconds = clock.seconds();
                joinedAfter = inTheThreadLibrary();
            });
            fresh.join();
            EXPECT_GE(seconds, static_cast<double>(kBlocks * kBurn) / 1e9);
            if (threads == 1) {
                EXPECT_EQ(insideTasks.load(), 0);
                EXPECT_FALSE(joinedAfter);
            } else {
                EXPECT_GT(insideTasks.load(), 0);
            }
        }
    }
}

}  // namespace

#include "Threads.h"

#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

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

}  // namespace

#include "SpinTeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "Threads.h"

using namespace coarsen;

namespace {

// Every chunk of every loop runs exactly once, and a loop returns only
// after all of its chunks have: back to back (helpers late for one loop
// must not take a chunk of the next), after the helpers have gone to sleep,
// and with more helpers than chunks.
TEST(SpinTeam, RunsEveryChunkOnceBeforeTheLoopReturns) {
    const struct {
        const char* label;
        unsigned helpers;
        std::size_t chunks;
        int loops;
        bool sleepBetween;  // long enough for the helpers to stop spinning
    } rows[] = {
        {"no helper: a plain loop", 0, 7, 3, false}, {"one chunk", 3, 1, 50, false},
        {"loops back to back", 3, 5, 20000, false},  {"more helpers than chunks", 6, 2, 5000, false},
        {"many chunks", 2, 3000, 20, false},         {"helpers asleep between loops", 3, 9, 4, true},
    };
    for (const auto& row : rows) {
        SpinTeam team(row.helpers);
        EXPECT_EQ(team.helpers(), row.helpers) << row.label;
        std::vector<int> runs(row.chunks, 0);
        int badLoops = 0;
        for (int loop = 0; loop < row.loops; ++loop) {
            // Plain ints: the sanitizer sees a race if two threads ran one
            // chunk, or the loop returned before a chunk was done.
            team.run(row.chunks, [&runs](std::size_t chunk) { ++runs[chunk]; });
            for (std::size_t chunk = 0; chunk < row.chunks; ++chunk) {
                if (runs[chunk] != loop + 1) {
                    ++badLoops;
                    break;
                }
            }
            if (row.sleepBetween) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_EQ(badLoops, 0) << row.label;
    }
}

// A chunk that throws, on a helper or on the caller: the loop still runs
// every other chunk, then throws on the calling thread, and the team takes
// the next loop as before.
TEST(SpinTeam, AChunkThatThrowsFailsTheLoopAfterTheOthersRan) {
    SpinTeam team(3);
    for (const std::size_t failing : {std::size_t{0}, std::size_t{37}, std::size_t{63}}) {
        std::vector<int> runs(64, 0);
        EXPECT_THROW(team.run(64,
                              [&](std::size_t chunk) {
                                  ++runs[chunk];
                                  if (chunk == failing || chunk == failing / 2) {
                                      throw std::bad_alloc();
                                  }
                              }),
                     std::bad_alloc)
            << "chunk " << failing;
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 64) << "chunk " << failing;
        team.run(64, [&runs](std::size_t chunk) { ++runs[chunk]; });
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 2), 64) << "chunk " << failing;
    }
}

// A loop's chunks are counted as a parallel loop's task bodies: on the work
// clock of the thread that runs the loop, whichever thread runs them. The
// helpers' share is most of it; without it the clock would show about the
// caller's share alone.
TEST(SpinTeam, CountsItsChunksOnTheCallersWorkClock) {
    SpinTeam team(3);
    const WorkClock clock;
    std::atomic<std::int64_t> chunkNanoseconds{0};
    std::atomic<long long> sink{0};
    team.run(64, [&](std::size_t chunk) {
        const std::int64_t start = detail::threadCpuNanoseconds();
        long long sum = 0;
        for (long long i = 0; i < 200000; ++i) {
            sum += (i ^ static_cast<long long>(chunk)) % 7;
        }
        sink.fetch_add(sum, std::memory_order_relaxed);
        chunkNanoseconds.fetch_add(detail::threadCpuNanoseconds() - start, std::memory_order_relaxed);
    });
    EXPECT_GT(sink.load(), 0);
    EXPECT_GE(clock.seconds(), 0.5 * static_cast<double>(chunkNanoseconds.load()) * 1e-9);
}

}  // namespace

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "Threads.h"

namespace coarsen {

// A few threads of its own that run the chunks of one short loop at a time
// beside the calling thread: a loop of a few microseconds, which a thread
// library's fork-join would cost as much as the loop itself. Between loops
// the helpers spin for a while, then sleep until the next one.
//
// Every chunk runs once, on whichever thread claims it first; the calling
// thread claims chunks too, so a loop ends even when no helper comes. The
// chunks' results are the caller's to keep apart (one slot per chunk), so
// what a loop computes does not depend on which thread ran what.
class SpinTeam {
public:
    // helpers threads beside the calling one; none makes run a plain loop.
    explicit SpinTeam(unsigned helpers);
    ~SpinTeam();
    SpinTeam(const SpinTeam&) = delete;
    SpinTeam& operator=(const SpinTeam&) = delete;

    unsigned helpers() const { return static_cast<unsigned>(m_threads.size()); }

    // Calls body(chunk) for every chunk of [0, chunks) and returns when all
    // have returned. Their processor time counts as a parallel loop's does.
    // A chunk that throws (memory running out) leaves the others to run;
    // the loop then throws the first such exception on the calling thread,
    // after every chunk has returned, as a parallel loop of the thread
    // library does.
    template <class Body>
    void run(std::size_t chunks, Body&& body) {
        if (chunks == 0) {
            return;
        }
        if (m_threads.empty() || chunks == 1) {
            for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
                body(chunk);
            }
            return;
        }
        const detail::LoopTime loop;
        runJob(chunks, &callBody<Body>, &body, loop.clock());
    }

    // The helpers sleep from now until the next loop instead of spinning:
    // for a stretch where other threads need the cores.
    void rest() { m_resting.store(true, std::memory_order_relaxed); }

    // Most chunks one loop may have.
    static constexpr std::size_t kMaxChunks = (std::size_t{1} << 20) - 1;

private:
    using Call = void (*)(void* body, std::size_t chunk);
    template <class Body>
    static void callBody(void* body, std::size_t chunk) {
        (*static_cast<Body*>(body))(chunk);
    }
    void runJob(std::size_t chunks, Call call, void* body, WorkClock* clock);
    void helperLoop();
    // Claims and runs chunks of the loop numbered job while it has some.
    // Returns how many this thread ran.
    std::size_t work(std::uint64_t job);

    // The loop in one word: its number (24 bits), its chunks and the next
    // chunk to claim (20 bits each). A claim is a compare-exchange on it, so
    // that a helper late for one loop can never claim a chunk of the next.
    std::atomic<std::uint64_t> m_word{0};
    // The loop's body, valid while a chunk of it is claimed and not done.
    Call m_call = nullptr;
    void* m_body = nullptr;
    WorkClock* m_clock = nullptr;
    std::atomic<std::size_t> m_done{0};
    // The loop's first exception, written by the thread that set m_failed
    // before it counts its chunk done.
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_error;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_sleeping{0};
    std::atomic<bool> m_resting{false};
    std::vector<std::thread> m_threads;
};

}  // namespace coarsen

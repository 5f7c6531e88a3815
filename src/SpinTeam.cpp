#include "SpinTeam.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace coarsen {

namespace {

constexpr unsigned kChunkBits = 20;
constexpr std::uint64_t kChunkMask = (std::uint64_t{1} << kChunkBits) - 1;
constexpr unsigned kJobShift = 2 * kChunkBits;
constexpr std::uint64_t kJobMask = (std::uint64_t{1} << (64 - kJobShift)) - 1;
// Spins of a helper between two loops before it sleeps, a fraction of a
// millisecond: the contractions of a chain come tens of microseconds apart.
constexpr unsigned kSpinsBeforeSleep = 1U << 14;

std::uint64_t jobOf(std::uint64_t word) {
    return word >> kJobShift;
}
std::uint64_t chunksOf(std::uint64_t word) {
    return (word >> kChunkBits) & kChunkMask;
}
std::uint64_t nextOf(std::uint64_t word) {
    return word & kChunkMask;
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

SpinTeam::SpinTeam(unsigned helpers) {
    m_threads.reserve(helpers);
    for (unsigned h = 0; h < helpers; ++h) {
        try {
            m_threads.emplace_back([this] { helperLoop(); });
        } catch (const std::system_error&) {
            // No room for another thread (a capped address space): the
            // team works with those it has, or none, as a plain loop.
            break;
        }
    }
}

SpinTeam::~SpinTeam() {
    m_stop.store(true, std::memory_order_release);
    // A new word wakes the sleepers, who then see the stop.
    m_word.fetch_add(std::uint64_t{1} << kJobShift, std::memory_order_seq_cst);
    m_word.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void SpinTeam::runJob(std::size_t chunks, Call call, void* body, WorkClock* clock) {
    if (chunks > kMaxChunks) {
        throw std::length_error("a team's loop has too many chunks");
    }
    // Every chunk of the loop before has returned: no helper reads these.
    m_call = call;
    m_body = body;
    m_clock = clock;
    m_done.store(0, std::memory_order_relaxed);
    m_failed.store(false, std::memory_order_relaxed);
    m_error = nullptr;
    m_resting.store(false, std::memory_order_relaxed);
    const std::uint64_t job = (jobOf(m_word.load(std::memory_order_relaxed)) + 1) & kJobMask;
    // Sequentially consistent with the helpers' count of sleepers: either
    // a helper going to sleep sees this loop, or this thread sees it asleep.
    m_word.store((job << kJobShift) | (std::uint64_t{chunks} << kChunkBits), std::memory_order_seq_cst);
    if (m_sleeping.load(std::memory_order_seq_cst) != 0) {
        m_word.notify_all();
    }
    work(job);
    while (m_done.load(std::memory_order_acquire) != chunks) {
        pause();
    }
    if (m_failed.load(std::memory_order_relaxed)) {
        std::rethrow_exception(std::exchange(m_error, nullptr));
    }
}

std::size_t SpinTeam::work(std::uint64_t job) {
    std::size_t ran = 0;
    std::uint64_t word = m_word.load(std::memory_order_acquire);
    while (jobOf(word) == job && nextOf(word) < chunksOf(word)) {
        if (!m_word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            continue;
        }
        // The chunk is this thread's, and the loop cannot end before it is
        // done: its body and clock stay valid until then, not after.
        WorkClock* const clock = m_clock;
        const std::int64_t start = clock != nullptr ? detail::threadCpuNanoseconds() : 0;
        try {
            m_call(m_body, static_cast<std::size_t>(nextOf(word)));
        } catch (...) {
            // Out of a helper's thread an exception would end the process,
            // and out of the caller's it would leave chunks still running
            // on a body that is gone.
            if (!m_failed.exchange(true, std::memory_order_relaxed)) {
                m_error = std::current_exception();
            }
        }
        if (clock != nullptr) {
            clock->addHelperTime(detail::threadCpuNanoseconds() - start);
        }
        ++ran;
        m_done.fetch_add(1, std::memory_order_acq_rel);
        word = m_word.load(std::memory_order_acquire);
    }
    return ran;
}

void SpinTeam::helperLoop() {
    std::uint64_t seen = 0;
    for (;;) {
        std::uint64_t word = m_word.load(std::memory_order_acquire);
        for (unsigned spins = 0; jobOf(word) == seen; ++spins) {
            if (spins < kSpinsBeforeSleep && !m_resting.load(std::memory_order_relaxed)) {
                pause();
            } else {
                m_sleeping.fetch_add(1, std::memory_order_seq_cst);
                // A loop published since the last look is not slept through.
                if (jobOf(m_word.load(std::memory_order_seq_cst)) == seen) {
                    m_word.wait(word, std::memory_order_acquire);
                }
                m_sleeping.fetch_sub(1, std::memory_order_relaxed);
                spins = 0;
            }
            word = m_word.load(std::memory_order_acquire);
        }
        if (m_stop.load(std::memory_order_acquire)) {
            return;
        }
        seen = jobOf(word);
        work(seen);
    }
}

}  // namespace coarsen

#include "Threads.h"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace coarsen {

// Built in place: a copy of a global_control would not be registered, and the
// temporary it came from would lift the cap as it died.
struct ThreadLimit::Control {
    explicit Control(int count)
        : control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(count)) {}
    tbb::global_control control;
};

std::optional<int> threadCountFromEnvironment(std::string* invalidText) {
    const char* text = std::getenv("COARSEN_THREADS");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const std::string_view value(text);
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end != value.data() + value.size() || count < 1) {
        if (invalidText != nullptr) {
            *invalidText = value;
        }
        return std::nullopt;
    }
    return count;
}

namespace {

// The thread library ends the process when it cannot create a thread, so a
// capped address space keeps the workers' stacks to a sixteenth of it: a
// tight cap runs on one thread and reports running out of memory.
int threadsTheAddressSpaceAllows() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT_MAX;
    }
    const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    const rlim_t allowed = limit.rlim_cur / (16 * std::max<std::size_t>(stack, 1));
    return static_cast<int>(std::clamp<rlim_t>(allowed, 1, INT_MAX));
}

}  // namespace

int availableThreads() {
    const int count = tbb::info::default_concurrency();
    return count > 0 ? count : 1;
}

std::string threadsAboveCoresText(int requested, int available) {
    const std::string cores = std::to_string(available);
    return "COARSEN_THREADS '" + std::to_string(requested) + "' is more than the " +
           (available == 1 ? "1 core of this machine; 1 is used"
                           : cores + " cores of this machine; " + cores + " are used");
}

ThreadLimit::ThreadLimit(int count)
    : m_count(std::min({count > 0 ? count : 1, availableThreads(), threadsTheAddressSpaceAllows()})),
      m_control(std::make_unique<Control>(m_count)) {}

ThreadLimit::~ThreadLimit() = default;

int currentThreadCount() {
    return static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

namespace detail {

std::int64_t threadCpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace detail

WorkClock::WorkClock() : m_outer(detail::tCountedBy), m_start(detail::threadCpuNanoseconds()) {
    detail::tCountedBy = this;
}

WorkClock::~WorkClock() {
    // The outer clock counts this thread's time itself, but not the helpers'.
    if (m_outer != nullptr) {
        m_outer->addHelperTime(m_helperNanoseconds.load(std::memory_order_relaxed));
    }
    detail::tCountedBy = m_outer;
}

double WorkClock::seconds() const {
    const std::int64_t own = detail::threadCpuNanoseconds() - m_start;
    return static_cast<double>(own + m_helperNanoseconds.load(std::memory_order_relaxed)) / 1e9;
}

}  // namespace coarsen

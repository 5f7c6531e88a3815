#include <coarsen/Threads.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace coarsen {

// Built in place: a global_control copied from a temporary would lift the
// cap again when the temporary dies.
struct ThreadLimit::Control {
    explicit Control(std::size_t count) : control(tbb::global_control::max_allowed_parallelism, count) {}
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

int availableThreads() {
    const int count = tbb::info::default_concurrency();
    return count > 0 ? count : 1;
}

namespace {

// Under a limit on the address space every thread's stack counts against it,
// and a worker that cannot be started ends the process from inside the
// thread library instead of failing the allocation that would be reported.
// So a limit leaves one thread per 64 MiB of it: a few MiB of stack each,
// and room for the data.
int threadsTheAddressSpaceHolds() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT_MAX;
    }
    constexpr rlim_t kBytesPerThread = rlim_t{64} << 20;
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / kBytesPerThread, 1, INT_MAX));
}

}  // namespace

ThreadLimit::ThreadLimit(int count)
    : m_count(std::min(count > 0 ? count : 1, threadsTheAddressSpaceHolds())),
      m_control(std::make_unique<Control>(static_cast<std::size_t>(m_count))) {}

ThreadLimit::~ThreadLimit() = default;

int currentThreadCount() {
    return static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

}  // namespace coarsen

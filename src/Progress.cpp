#include "Progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <exception>

namespace coarsen {

namespace {

constexpr double kShowAfterSeconds = 0.5;
constexpr double kRefreshSeconds = 0.25;
// The heartbeat redraws a line that no tick redrew for this long.
constexpr auto kHeartbeat = std::chrono::milliseconds(500);
// The stride between clock reads doubles while reads come faster than the
// first bound and shrinks in proportion when they come slower than the
// second, so that the clock is read a few hundred times a second whatever an
// item costs. The cap bounds how long the line can stall when items turn
// slow, at a cost of one clock read per 4096 items.
constexpr double kFastPollSeconds = 0.002;
constexpr double kSlowPollSeconds = 0.02;
constexpr long long kMaxStride = 4096;

// Status lines are short; one that does not fit is cut, never allocated for.
constexpr std::size_t kBufferSize = 512;

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Appends what snprintf makes of the arguments, cut at the buffer's end.
[[gnu::format(printf, 3, 4)]] void appendFormatted(char* buffer, std::size_t* length, const char* format,
                                                   ...) {
    if (*length + 1 >= kBufferSize) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer + *length, kBufferSize - *length, format, arguments);
    va_end(arguments);
    if (written > 0) {
        *length = std::min(*length + static_cast<std::size_t>(written), kBufferSize - 1);
    }
}

void appendSpaces(char* buffer, std::size_t* length, std::size_t count) {
    count = std::min(count, kBufferSize - 1 - *length);
    std::fill_n(buffer + *length, count, ' ');
    *length += count;
}

}  // namespace

ProgressTerminal Progress::standardError() {
    ProgressTerminal terminal;
    terminal.fd = STDERR_FILENO;
    terminal.isTerminal = ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (terminal.isTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        terminal.columns = size.ws_col;
    }
    terminal.now = steadySeconds;
    terminal.heartbeat = true;
    return terminal;
}

Progress::Progress(ProgressTerminal terminal) : m_terminal(std::move(terminal)) {
    if (!m_terminal.now) {
        m_terminal.now = steadySeconds;
    }
    m_enabled = m_terminal.isTerminal;
    m_start = m_terminal.now();
    m_lastPoll = m_start;
    if (m_enabled && m_terminal.heartbeat) {
        // The thread takes no signal: the run's handlers expect them on the
        // threads that were there before it.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            m_heartbeat = std::thread([this] { beat(); });
        } catch (const std::exception&) {
            // No thread (or no memory for one, under an address-space
            // limit): the line still moves with the ticks.
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

Progress::~Progress() {
    clear();
    if (m_heartbeat.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_heartbeat.join();
    }
}

void Progress::beat() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, kHeartbeat);
        if (m_stopping || m_held || !m_enabled || m_stage == Stage::None) {
            continue;
        }
        const double now = m_terminal.now();
        if (elapsed(now) >= kShowAfterSeconds && now - m_lastDraw >= kRefreshSeconds) {
            draw(now);
        }
    }
}

void Progress::beginStep(const char* step) {
    beginStage(Stage::Step, step, 0);
}

void Progress::setLevel(int level, long long vertices) {
    const std::lock_guard lock(m_mutex);
    m_level = level;
    m_levelVertices = vertices;
}

void Progress::beginLoading(const char* role, long long totalBytes) {
    beginStage(Stage::Loading, role, totalBytes);
}

void Progress::beginContracting(long long totalEntries, long long allowedContractions) {
    beginStage(Stage::Contracting, "", totalEntries);
    const std::lock_guard lock(m_mutex);
    m_allowed = allowedContractions;
}

void Progress::beginWriting(const char* role, long long totalLines) {
    beginStage(Stage::Writing, role, totalLines);
}

void Progress::beginStage(Stage stage, const char* role, long long total) {
    const std::lock_guard lock(m_mutex);
    m_held = false;
    m_stage = stage;
    m_role = role;
    m_total = total;
    m_done = 0;
    m_count = 0;
    if (m_enabled) {
        // Bytes and entries differ in cost by orders of magnitude: learn the
        // stride afresh.
        m_stride = 1;
        m_countdown = 1;
    }
}

void Progress::poll(long long done, long long count) {
    if (!m_enabled) {
        m_countdown = LLONG_MAX;
        return;
    }
    const double now = m_terminal.now();
    const double sinceLastPoll = now - m_lastPoll;
    m_lastPoll = now;
    if (sinceLastPoll < kFastPollSeconds) {
        m_stride = std::min(m_stride * 2, kMaxStride);
    } else if (sinceLastPoll > kSlowPollSeconds) {
        const auto shrunk =
            static_cast<long long>(static_cast<double>(m_stride) * kFastPollSeconds / sinceLastPoll);
        m_stride = std::max(shrunk, 1LL);
    }
    m_countdown = m_stride;
    const std::lock_guard lock(m_mutex);
    m_held = false;
    m_done = done;
    m_count = count;
    if (m_enabled && elapsed(now) >= kShowAfterSeconds && (!m_drawn || now - m_lastDraw >= kRefreshSeconds)) {
        draw(now);
    }
}

void Progress::draw(double now) {
    char line[kBufferSize];
    std::size_t length = 0;
    appendFormatted(line, &length, "\rcoarsen: ");
    if (m_level > 0) {
        appendFormatted(line, &length, "level %d (%lld vertices): ", m_level, m_levelVertices);
    }
    if (m_stage == Stage::Step) {
        appendFormatted(line, &length, "%s", m_role);
    } else if (m_stage == Stage::Loading) {
        appendFormatted(line, &length, "loading %s", m_role);
        if (m_total > 0) {
            const long long percent = std::min(m_done * 100 / m_total, 100LL);
            appendFormatted(line, &length, " %lld%%", percent);
        }
        appendFormatted(line, &length, ", %lld lines", m_count);
    } else if (m_stage == Stage::Contracting) {
        if (m_allowed >= 0) {
            appendFormatted(line, &length, "contracting %lld/%lld contractions, %lld/%lld entries", m_count,
                            m_allowed, m_done, m_total);
        } else {
            appendFormatted(line, &length, "contracting %lld/%lld entries, %lld contractions", m_done,
                            m_total, m_count);
        }
    } else if (m_stage == Stage::Writing) {
        appendFormatted(line, &length, "writing %s %lld", m_role, m_done);
        if (m_total > 0) {
            appendFormatted(line, &length, "/%lld", m_total);
        }
        appendFormatted(line, &length, " lines");
    } else {
        return;
    }
    appendFormatted(line, &length, ", %.1f s", elapsed(now));
    // A line as wide as the terminal would wrap, and the carriage return
    // would then go back to the start of its second row only.
    std::size_t visible = length - 1;
    if (m_terminal.columns > 1) {
        visible = std::min(visible, static_cast<std::size_t>(m_terminal.columns - 1));
        length = visible + 1;
    }
    appendSpaces(line, &length, m_shownLength > visible ? m_shownLength - visible : 0);
    m_drawn = true;
    m_lastDraw = now;
    if (writeAll(line, length)) {
        m_shownLength = visible;
    }
}

void Progress::clear() {
    const std::lock_guard lock(m_mutex);
    m_held = true;
    clearLocked();
}

void Progress::clearLocked() {
    if (!m_enabled || m_shownLength == 0) {
        return;
    }
    char text[kBufferSize];
    std::size_t length = 0;
    appendFormatted(text, &length, "\r");
    appendSpaces(text, &length, m_shownLength);
    appendFormatted(text, &length, "\r");
    m_shownLength = 0;
    writeAll(text, length);
}

void Progress::finish(const ProgressSummary& summary) {
    const std::lock_guard lock(m_mutex);
    if (!m_enabled) {
        return;
    }
    char text[kBufferSize];
    std::size_t length = 0;
    if (m_shownLength > 0) {
        appendFormatted(text, &length, "\r");
        appendSpaces(text, &length, m_shownLength);
        appendFormatted(text, &length, "\r");
    }
    appendFormatted(text, &length,
                    "coarsen: %lld contractions, %lld -> %lld vertices (%lld without an edge), %lld -> %lld "
                    "edges, %.1f s\n",
                    summary.contractions, summary.verticesBefore, summary.verticesAfter,
                    summary.verticesWithoutEdge, summary.edgesBefore, summary.edgesAfter,
                    elapsed(m_terminal.now()));
    m_shownLength = 0;
    writeAll(text, length);
    disable();
}

bool Progress::writeAll(const char* text, std::size_t length) {
    // The caller may be about to read errno for its own failure.
    const int savedErrno = errno;
    bool written = true;
    while (length > 0) {
        const ssize_t result = ::write(m_terminal.fd, text, length);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            written = false;
            break;
        }
        text += result;
        length -= static_cast<std::size_t>(result);
    }
    errno = savedErrno;
    if (!written) {
        // A terminal that refuses a line will refuse the next ones too.
        m_shownLength = 0;
        disable();
    }
    return written;
}

void Progress::disable() {
    // The countdown is the ticking thread's: its next poll sees this and
    // stops reading the clock.
    m_enabled = false;
}

long long progressFileSize(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return static_cast<long long>(status.st_size);
}

}  // namespace coarsen

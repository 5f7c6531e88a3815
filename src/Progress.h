#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace coarsen {

// Where a Progress writes and how it tells time. The run takes standard error
// and the steady clock; tests inject a descriptor of their own, a fake clock
// and the "is a terminal" answer.
struct ProgressTerminal {
    int fd = 2;
    bool isTerminal = false;
    int columns = 0;              // width of the terminal, 0 when unknown
    std::function<double()> now;  // seconds on a clock that never goes back
    // A thread of its own redraws the line while no tick comes (a step
    // without items, a loop that does not tick), so that its seconds never
    // stand still; tests that drive the clock leave it off.
    bool heartbeat = false;
};

// The figures of the summary line that ends a run. Edges count the lines a
// coarse graph file of the graph holds: directed entries of non-zero weight.
struct ProgressSummary {
    long long contractions = 0;
    long long verticesBefore = 0;
    long long verticesAfter = 0;
    long long edgesBefore = 0;
    long long edgesAfter = 0;
    // Vertices after that are on no line of the coarse graph file: they are
    // only in the map file.
    long long verticesWithoutEdge = 0;
};

// One status line on a terminal that rewrites itself while the graph loads,
// while the merge list is contracted and while the outputs are written,
// replaced at the end by a summary line. It shows up only once the run has
// taken half a second, is redrawn at most four times a second, and writes
// nothing at all when the descriptor is no terminal. A failed write silences
// it for good; it never throws from the loops and never ends the run.
// Progress(ProgressTerminal{}) is a silent one, for callers given none.
class Progress {
public:
    // Standard error, the steady clock, and the width of the terminal.
    static ProgressTerminal standardError();

    explicit Progress(ProgressTerminal terminal = standardError());
    // Erases a status line still shown, as on an early return after an error.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool isEnabled() const { return m_enabled; }

    // Starts a stage whose tick(done, count) reports bytes read and lines
    // read of the file role names ("graph file", a string that outlives the
    // stage); totalBytes <= 0 when the size is unknown, and then only the
    // lines are shown.
    void beginLoading(const char* role, long long totalBytes);
    // Starts a stage whose tick(done, count) reports the contractions made
    // out of the allowedContractions of the budget (when not negative), and
    // merge-list entries done out of totalEntries: a run whose budget ends it
    // early shows how near the end it is.
    void beginContracting(long long totalEntries, long long allowedContractions = -1);
    // Starts a stage whose tick(done, count) reports lines written of the
    // output file role names out of totalLines (<= 0 when unknown); count is
    // not shown. The run's output streams tick it after each write(), which
    // for a regular file is a block of 1 MiB.
    void beginWriting(const char* role, long long totalLines);
    // Starts a stage without items: the line names the step (a string that
    // outlives the stage) and its seconds.
    void beginStep(const char* step);
    // Names the level the stages to come belong to and the vertices of its
    // graph, before the stage; 0 for none.
    void setLevel(int level, long long vertices);

    // Called once per item of the current stage: done is the bytes read,
    // entries done or lines written so far, count the lines read or the
    // contractions made. A decrement and one branch in the common case: the
    // clock is read only every so many items, a stride that adapts to what
    // an item costs, and never once the reporter is disabled.
    void tick(long long done, long long count) {
        if (--m_countdown <= 0) [[unlikely]] {
            poll(done, count);
        }
    }

    // Erases the status line, if one is shown, so that other text can start
    // at the beginning of a line; the next stage or tick draws it again.
    void clear();

    // Replaces the status line by the summary line and its line feed, shown
    // on a terminal however short the run was; its seconds are wall-clock
    // time since construction. Further calls do nothing.
    void finish(const ProgressSummary& summary);

private:
    enum class Stage { None, Loading, Contracting, Writing, Step };

    void beginStage(Stage stage, const char* role, long long total);
    void poll(long long done, long long count);
    // Both with m_mutex held.
    void draw(double now);
    void clearLocked();
    void beat();
    // Writes all of text or gives up for good; false after a failure.
    bool writeAll(const char* text, std::size_t length);
    void disable();
    double elapsed(double now) const { return now - m_start; }

    ProgressTerminal m_terminal;
    std::atomic<bool> m_enabled{false};
    long long m_countdown = LLONG_MAX;  // ticks until the clock is read
    long long m_stride = 1;
    double m_start = 0.0;
    double m_lastPoll = 0.0;
    double m_lastDraw = 0.0;
    bool m_drawn = false;
    std::size_t m_shownLength = 0;  // characters of the line now on the screen
    Stage m_stage = Stage::None;
    const char* m_role = "";
    long long m_total = 0;
    long long m_allowed = -1;  // contractions the budget allows, or -1
    long long m_done = 0;
    long long m_count = 0;
    int m_level = 0;
    long long m_levelVertices = 0;
    // What the heartbeat and the ticks share: every member the line is drawn
    // from, and the line on the screen.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // After clear, until the next stage or tick: the caller writes other text.
    bool m_held = false;
    std::thread m_heartbeat;
};

// Bytes in the regular file at path, 0 when that cannot be told (a pipe, a
// missing file).
long long progressFileSize(const std::string& path);

}  // namespace coarsen

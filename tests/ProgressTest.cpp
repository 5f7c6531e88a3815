/*
 * Drives the progress reporter through a pipe and a clock set by hand, so that times and output
 * are exact and hardly a test has to sleep. A test begins a stage, moves the clock, ticks, and
 * then checks either the raw bytes, the times of the writes, or the screen those bytes would
 * leave, which screenOf() works out from the text gathered so far. The tests cover the delay
 * before the first line, the pace of redraws, how rarely the clock is read, the wording of the
 * stages, erasing, the summary and a failing descriptor. The heartbeat test is the exception: it
 * waits for a real thread.
 */
#include "Progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TerminalScreen.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

// A pipe that stands in for the terminal, and a clock the test sets.
class ProgressTest : public ::testing::Test {
protected:
    // The read end does not block, so take() ends when the pipe is empty and a test can check that
    // nothing was written.
    ProgressTest() {
        if (::pipe(m_pipe) != 0) {
            throw std::runtime_error("pipe failed");
        }
        ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
    }
    // Progress objects are locals of the test bodies and are destroyed before the fixture, so the
    // descriptor is still open for what they write at their end.
    ~ProgressTest() override {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }

    // Zero columns sets no width: the lines expected in these tests then come out uncut. The
    // heartbeat is left as it is by default.
    ProgressTerminal terminal(bool isTerminal = true, int columns = 0) {
        ProgressTerminal result;
        result.fd = m_pipe[1];
        result.isTerminal = isTerminal;
        result.columns = columns;
        // The function refers to the fixture, so moving now moves the reporter's time. Counting
        // the calls lets tests check how often the clock is asked.
        result.now = [this] {
            ++clockReads;
            return now;
        };
        return result;
    }

    // Everything written since the last call.
    std::string take() {
        std::string text;
        char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(m_pipe[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(length));
        }
        // Keeps the whole history: the screen depends on earlier lines as well, so it cannot be
        // worked out from the latest piece alone.
        written += text;
        return text;
    }

    // Ticks item after item, one every step seconds, until the clock shows
    // until; returns when each write happened.
    std::vector<double> tickUntil(Progress& progress, double until, double step, long long* done,
                                  long long count = 0) {
        // The time moves before the tick, so the last item may fall up to one step beyond until.
        // done is a pointer so that a further call carries on with the same item count.
        std::vector<double> writes;
        while (now < until) {
            now += step;
            // Comparing the counts first spares a read() on the pipe for ticks that cannot have
            // written, which matters in the runs of ten million items.
            const long long readsBefore = clockReads;
            progress.tick(++*done, count);
            // Only a tick that reads the clock may write.
            if (clockReads != readsBefore && !take().empty()) {
                writes.push_back(now);
            }
        }
        return writes;
    }

    // In seconds. It starts at zero, so a reporter made at the start of a test shows the value of
    // now as its elapsed time.
    double now = 0.0;
    long long clockReads = 0;
    std::string written;  // everything taken so far

private:
    int m_pipe[2] = {-1, -1};
};

TEST_F(ProgressTest, NotATerminalWritesNothingAtAll) {
    {
        // The inner block puts the destructor under test too: it ends before the pipe is read.
        Progress progress(terminal(false));
        EXPECT_FALSE(progress.isEnabled());
        long long done = 0;
        progress.beginLoading("graph file", 1000000);
        tickUntil(progress, 2.0, 0.001, &done);
        progress.clear();
        done = 0;
        progress.beginContracting(1000000);
        tickUntil(progress, 4.0, 0.001, &done, 7);
        progress.finish(ProgressSummary{1, 2, 3, 4, 5});
    }
    EXPECT_EQ(take(), "");
}

TEST_F(ProgressTest, NothingIsShownBeforeHalfASecond) {
    Progress progress(terminal());
    long long done = 0;
    progress.beginContracting(1000000);
    // Stops short of the half second, because the loop may go one step past its end: 0.4991 s is
    // still too early for a line.
    EXPECT_TRUE(tickUntil(progress, 0.499, 0.0001, &done).empty());
    const std::vector<double> writes = tickUntil(progress, 0.6, 0.0001, &done);
    // An assertion rather than an expectation, since front() of an empty vector is undefined.
    ASSERT_FALSE(writes.empty());
    EXPECT_GE(writes.front(), 0.5);
}

TEST_F(ProgressTest, RefreshesAtMostFourTimesInAnySecond) {
    Progress progress(terminal());
    long long done = 0;
    // The total is far above the 20,000 items of this run, so the stage does not reach its end and
    // the pace alone decides the redraws.
    progress.beginContracting(1LL << 40);
    // Four redraws a second over 9.5 s would be 38. The lower bound of 27 leaves room for ticks
    // that pass between two clock reads.
    const std::vector<double> writes = tickUntil(progress, 10.0, 0.0005, &done);
    // 9.5 s of refreshes: the line must keep moving, but never faster than
    // four redraws within one second.
    EXPECT_GE(writes.size(), 27u);
    for (std::size_t i = 4; i < writes.size(); ++i) {
        // Compares a write with the fourth before it, so any five neighbours must span a full
        // second: 0.5, 0.75, 1.0, 1.25 and 1.5 just pass.
        EXPECT_GE(writes[i] - writes[i - 4], 1.0)
            << "five refreshes within a second, the last at " << writes[i];
    }
}

TEST_F(ProgressTest, ItemsThatTurnSlowStillRefreshTheLine) {
    // Contractions grow dearer as clusters grow: after a long run of cheap
    // items the stride between clock reads must come down again.
    Progress progress(terminal());
    long long done = 0;
    progress.beginContracting(1LL << 40);
    // Ten million items in one second stretch the distance between clock reads. The items that
    // follow take 1 ms, ten thousand times as long.
    tickUntil(progress, 1.0, 1e-7, &done);
    const std::vector<double> writes = tickUntil(progress, 12.0, 0.001, &done);
    // The first slow read comes 4096 items late; from then on the line must
    // keep its pace.
    std::size_t late = 0;
    for (std::size_t i = 1; i < writes.size(); ++i) {
        // 4096 items of 1 ms are about 4.1 s, so the first slow read comes near 5.1 s. Starting at
        // 6.0 leaves that one gap out of the check.
        if (writes[i] >= 6.0) {
            ++late;
            EXPECT_LE(writes[i] - writes[i - 1], 0.5) << "stalled before " << writes[i];
        }
    }
    // Twenty writes in the last 6 s mean one about every 0.3 s. The limit on single gaps would not
    // notice if the writes stopped altogether.
    EXPECT_GE(late, 20u);
}

TEST_F(ProgressTest, FastItemsReadTheClockRarely) {
    Progress progress(terminal());
    long long done = 0;
    progress.beginContracting(1LL << 40);
    // Taken after the stage began, so clock reads made by the set-up are not counted.
    const long long readsBefore = clockReads;
    tickUntil(progress, 1.0, 1e-7, &done);  // ten million items in a second
    // With ten million items the limit is 5000 reads, fewer than one in 2000 items.
    EXPECT_LT(clockReads - readsBefore, done / 2000);
}

TEST_F(ProgressTest, EveryRefreshStartsWithACarriageReturnAndShowsOneLine) {
    Progress progress(terminal());
    long long done = 0;
    progress.beginLoading("graph file", 1LL << 40);
    std::vector<std::string> refreshes;
    while (now < 3.0) {
        now += 0.001;
        ++done;
        // The pipe is emptied after each tick, so one string holds what one tick wrote.
        // tickUntil() would join the text and keep just the times.
        progress.tick(done, done / 3);
        const std::string text = take();
        if (!text.empty()) {
            refreshes.push_back(text);
        }
    }
    ASSERT_FALSE(refreshes.empty());
    for (const std::string& refresh : refreshes) {
        EXPECT_EQ(refresh.front(), '\r') << refresh;
        // The search starts behind the leading carriage return: a second one, or a line feed,
        // would mean more than one line in a redraw.
        EXPECT_EQ(refresh.find_first_of("\r\n", 1), std::string::npos) << refresh;
    }
    EXPECT_EQ(screenOf(written).size(), 1u);
}

TEST_F(ProgressTest, ShorterLineLeavesNoResidue) {
    Progress progress(terminal());
    long long done = 0;
    // The long role and the large count make this line longer than the next one, so characters of
    // it would remain if the redraw did not cover them.
    progress.beginLoading("merge list with a long name", 1LL << 40);
    tickUntil(progress, 1.0, 0.001, &done, 123456789);
    done = 0;
    progress.beginContracting(9);
    // The jump of a second gets past the limit on redraws, so a single tick is enough to draw. The
    // expected 2.0 s also shows that time runs on across stages and does not restart with each.
    now += 1.0;
    progress.tick(1, 1);
    take();
    EXPECT_EQ(screenOf(written),
              std::vector<std::string>{"coarsen: contracting 1/9 entries, 1 contractions, 2.0 s"});
}

TEST_F(ProgressTest, LineShowsTheFiguresOfItsStage) {
    enum class Kind { Loading, Contracting, ContractingToABudget, Writing };
    struct Case {
        const char* label;
        Kind kind;
        const char* role;
        long long total;
        long long done;
        // What this counts depends on the stage: lines while loading, contractions while
        // contracting. The writing stage does not show it.
        long long count;
        const char* line;
    };
    // The percentage is done over total, 500 of 2000 giving 25%, and it stops at 100 when a file
    // turns out longer than told (150 of 100). A total of 0 means unknown and drops the percentage
    // or the "/total" part.
    const Case cases[] = {
        {"bytes of a file of known size", Kind::Loading, "graph file", 2000, 500, 40,
         "coarsen: loading graph file 25%, 40 lines, 0.7 s"},
        {"size unknown", Kind::Loading, "merge list", 0, 500, 40,
         "coarsen: loading merge list, 40 lines, 0.7 s"},
        {"more bytes than the size told", Kind::Loading, "graph file", 100, 150, 3,
         "coarsen: loading graph file 100%, 3 lines, 0.7 s"},
        {"entries", Kind::Contracting, "", 10000000, 1234567, 456789,
         "coarsen: contracting 1234567/10000000 entries, 456789 contractions, 0.7 s"},
        {"contractions of a budget", Kind::ContractingToABudget, "", 10000000, 1234567, 456789,
         "coarsen: contracting 456789/500001 contractions, 1234567/10000000 entries, 0.7 s"},
        {"lines written", Kind::Writing, "map file", 300, 120, 9,
         "coarsen: writing map file 120/300 lines, 0.7 s"},
        {"lines written, count unknown", Kind::Writing, "coarse graph file", 0, 120, 9,
         "coarsen: writing coarse graph file 120 lines, 0.7 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The clock goes back to zero before the reporter is made, so each case shows 0.7 s. The
        // previous case's summary is taken and thrown away here.
        now = 0.0;
        take();
        written.clear();
        Progress progress(terminal());
        switch (c.kind) {
            case Kind::Loading:
                progress.beginLoading(c.role, c.total);
                break;
            case Kind::Contracting:
                progress.beginContracting(c.total);
                break;
            case Kind::ContractingToABudget:
                progress.beginContracting(c.total, 500001);
                break;
            case Kind::Writing:
                progress.beginWriting(c.role, c.total);
                break;
        }
        // Past the half second during which nothing is drawn, so the first tick draws the line.
        now = 0.7;
        progress.tick(c.done, c.count);
        EXPECT_EQ(take(), std::string("\r") + c.line);
        progress.finish(ProgressSummary{});
    }
}

TEST_F(ProgressTest, LineIsCutToTheTerminalWidth) {
    Progress progress(terminal(true, 24));
    progress.beginContracting(10000000);
    now = 0.7;
    progress.tick(1234567, 456789);
    // The text has 23 characters on 24 columns: the last column stays free, as a terminal may wrap
    // when it is filled.
    EXPECT_EQ(take(), "\rcoarsen: contracting 12");
}

TEST_F(ProgressTest, SummaryReplacesTheLine) {
    Progress progress(terminal());
    long long done = 0;
    progress.beginContracting(1000000);
    tickUntil(progress, 2.0, 0.001, &done, 999999999);
    ASSERT_FALSE(written.empty());
    now = 42.1;
    // In order: contractions, vertices before and after, edges before and after, and vertices
    // without an edge. The time comes from the clock.
    progress.finish(ProgressSummary{3, 10, 7, 20, 12, 2});
    take();
    EXPECT_EQ(written.back(), '\n');
    // The screen must hold the summary alone, though the progress line was drawn in the same row
    // before it.
    EXPECT_EQ(screenOf(written),
              std::vector<std::string>{
                  "coarsen: 3 contractions, 10 -> 7 vertices (2 without an edge), 20 -> 12 edges, 42.1 s"});
    // Nothing after the summary.
    progress.tick(done + 1000000, 0);
    // After finish() the reporter is silent for good; even a second finish() writes no second
    // summary.
    progress.clear();
    progress.finish(ProgressSummary{});
    EXPECT_EQ(take(), "");
}

TEST_F(ProgressTest, ShortRunShowsOnlyTheSummary) {
    Progress progress(terminal());
    long long done = 0;
    progress.beginContracting(100);
    tickUntil(progress, 0.2, 0.01, &done, 1);
    progress.finish(ProgressSummary{1, 3, 2, 4, 2, 0});
    // No line was drawn in 0.2 s, so there is nothing to replace and the summary starts without a
    // carriage return.
    EXPECT_EQ(take(), "coarsen: 1 contractions, 3 -> 2 vertices (0 without an edge), 4 -> 2 edges, 0.2 s\n");
}

TEST_F(ProgressTest, ClearLetsOtherTextStartTheLineAndTheNextRefreshComesBack) {
    Progress progress(terminal());
    long long done = 0;
    progress.beginLoading("graph file", 1LL << 40);
    tickUntil(progress, 1.0, 0.001, &done, 5);
    progress.clear();
    take();
    ASSERT_TRUE(screenOf(written).empty());
    const std::string other = "Total edges to merge = 3\n";
    // Added to the history by hand, as if another writer had used the terminal; it does not pass
    // through the pipe.
    written += other;
    progress.beginContracting(3);
    now = 2.0;
    progress.tick(1, 1);
    take();
    EXPECT_EQ(screenOf(written),
              (std::vector<std::string>{"Total edges to merge = 3",
                                        "coarsen: contracting 1/3 entries, 1 contractions, 2.0 s"}));
    progress.clear();
    take();
    // Clearing removes the reporter's own row and leaves the text above it in place.
    EXPECT_EQ(screenOf(written), std::vector<std::string>{"Total edges to merge = 3"});
    // Nothing left to erase.
    progress.clear();
    EXPECT_EQ(take(), "");
}

TEST_F(ProgressTest, DestructionErasesALineStillShown) {
    {
        Progress progress(terminal());
        long long done = 0;
        progress.beginContracting(1000);
        tickUntil(progress, 1.0, 0.01, &done);
    }
    take();
    // Makes sure that a line was drawn at all; without this an empty screen would prove nothing.
    ASSERT_NE(written.find("contracting"), std::string::npos);
    EXPECT_TRUE(screenOf(written).empty());
}

TEST_F(ProgressTest, FailedWriteSilencesTheReporterAndKeepsErrno) {
    ProgressTerminal closed = terminal();
    // Writing to descriptor -1 fails with EBADF and sets errno. The value placed there below must
    // survive, because the reporter is called in the middle of other work whose error may still be
    // unread.
    closed.fd = -1;
    Progress progress(closed);
    progress.beginContracting(1000);
    now = 0.7;
    errno = ENOSPC;
    EXPECT_NO_THROW(progress.tick(1, 1));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(progress.isEnabled());
    const long long readsBefore = clockReads;
    for (long long done = 2; done < 100000; ++done) {
        progress.tick(done, 1);
    }
    // After the failure a tick does not even ask for the time, so a dead terminal costs the long
    // loops next to nothing.
    EXPECT_EQ(clockReads, readsBefore);
    EXPECT_NO_THROW(progress.finish(ProgressSummary{}));
}

TEST(ProgressFileSize, TellsTheSizeOfRegularFilesOnly) {
    TempDir dir;
    // Two tabs, three digits and a line feed make 6 bytes. The 0 of the other two cases is the
    // total that beginLoading() takes as unknown.
    EXPECT_EQ(progressFileSize(dir.write("g.tsv", "1\t2\t3\n")), 6);
    EXPECT_EQ(progressFileSize(dir.path("missing.tsv")), 0);
    EXPECT_EQ(progressFileSize("/dev/null"), 0);
}

}  // namespace

namespace {

// A level's stages name the level and its vertices; a step has no items and
// shows its name.
TEST_F(ProgressTest, ALevelsStagesNameTheLevelAndItsVertices) {
    Progress progress(terminal());
    progress.setLevel(3, 1234);
    long long done = 0;
    // What tickUntil and take wrote since mark.
    std::size_t mark = 0;
    // tickUntil() has already taken much of the text, so the new part is cut out of the history:
    // mark remembers where the last call ended.
    const auto since = [&] {
        take();
        std::string part = written.substr(mark);
        mark = written.size();
        return part;
    };
    progress.beginContracting(1000, 500);
    tickUntil(progress, 0.6, 0.001, &done, 2);
    const std::string contracting = since();
    EXPECT_NE(contracting.find("\rcoarsen: level 3 (1234 vertices): contracting "), std::string::npos)
        << contracting;
    progress.beginStep("making the merge list");
    tickUntil(progress, 1.0, 0.001, &done);
    const std::string step = since();
    EXPECT_NE(step.find("\rcoarsen: level 3 (1234 vertices): making the merge list, "), std::string::npos)
        << step;
    // Level 0 drops the prefix again: the line searched for below has its stage directly after
    // "coarsen: ".
    progress.setLevel(0, 0);
    progress.beginWriting("partition file", 10);
    tickUntil(progress, 1.5, 0.001, &done);
    const std::string writing = since();
    EXPECT_NE(writing.find("\rcoarsen: writing partition file"), std::string::npos) << writing;
}

// With the heartbeat on, a stage that never ticks is still drawn: its line
// comes without any call after the stage began.
TEST_F(ProgressTest, TheHeartbeatDrawsAStageWithoutTicks) {
    ProgressTerminal beating = terminal();
    beating.heartbeat = true;
    Progress progress(beating);
    // Nothing moves the clock from here on, and no tick is made; a redraw has to come from the
    // heartbeat itself.
    now = 2.0;
    progress.setLevel(1, 40);
    progress.beginStep("making the merge list");
    std::string shown;
    // Waits for the thread, however slow the machine, up to a minute.
    for (int i = 0; i < 6000 && shown.find(" s") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The text may arrive in pieces, so it is collected. The loop ends at the first " s",
        // which stands at the end of the line after the time, or after 6000 waits of 10 ms.
        shown += take();
    }
    EXPECT_NE(shown.find("\rcoarsen: level 1 (40 vertices): making the merge list, 2.0 s"), std::string::npos)
        << shown;
}

}  // namespace

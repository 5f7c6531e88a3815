// The status line as a terminal sees it: programs run with standard error on
// a pseudo-terminal, and again with it on a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "TerminalScreen.h"
#include "TestSupport.h"

namespace {

struct TerminalRun {
    int exitStatus = -1;
    std::string terminal;  // what the program wrote to the terminal
    std::string out;       // standard output, when it went to a pipe
};

std::string readUntilClosed(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length > 0) {
            text.append(buffer, static_cast<std::size_t>(length));
        } else if (length < 0 && errno == EINTR) {
            continue;
        } else {
            // 0 at the end of a pipe; EIO on a terminal's master side once
            // every slave descriptor is closed.
            return text;
        }
    }
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return child;
}

// Runs args with standard error, and standard output too when
// outputToTerminal, on a fresh pseudo-terminal in its usual output mode
// (a line feed goes out as carriage return and line feed).
TerminalRun runOnTerminal(const std::vector<std::string>& args, bool outputToTerminal) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputToTerminal) {
        posix_spawn_file_actions_adddup2(&actions, slave, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawn_file_actions_addclose(&actions, master);
    const pid_t child = spawn(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    TerminalRun run;
    run.terminal = readUntilClosed(master);
    ::close(master);
    run.exitStatus = waitFor(child);
    return run;
}

// Runs args with standard output and standard error on two pipes; the
// terminal field gets standard error.
TerminalRun runOnPipes(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    const pid_t child = spawn(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // Both outputs are far below a pipe's capacity, so reading one after the
    // other cannot block the child.
    TerminalRun run;
    run.terminal = readUntilClosed(err[0]);
    run.out = readUntilClosed(out[0]);
    ::close(out[0]);
    ::close(err[0]);
    run.exitStatus = waitFor(child);
    return run;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The line with every run of digits replaced by one '#', so that a line of
// figures can be compared with its form.
std::string shapeOf(const std::string& line) {
    std::string shape;
    for (const char c : line) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit || shape.empty() || shape.back() != '#') {
            shape.push_back(digit ? '#' : c);
        }
    }
    return shape;
}

const char* const kSummaryShape =
    "coarsen: # contractions, # -> # vertices (# without an edge), # -> # edges, #.# s";
const char* const kDemoSummary =
    "coarsen: 40 contractions, 100 -> 60 vertices (5 without an edge), 140 -> 90 edges, ";

TEST(TerminalTest, DemoRewritesOneLineOnATerminalAndEndsWithTheSummary) {
    const TerminalRun run = runOnTerminal({PROGRESS_DEMO_BINARY}, true);
    EXPECT_EQ(run.exitStatus, 0);
    // The demo runs past half a second in both stages, so both are shown,
    // each redraw going back to the start of the line.
    EXPECT_GE(countOf(run.terminal, "\rcoarsen: loading graph file "), 1u) << run.terminal;
    EXPECT_GE(countOf(run.terminal, "\rcoarsen: contracting "), 1u) << run.terminal;
    const std::vector<std::string> screen = screenOf(run.terminal);
    ASSERT_EQ(screen.size(), 2u) << run.terminal;
    EXPECT_EQ(screen[0], "Total edges to merge = 60");
    EXPECT_EQ(screen[1].rfind(kDemoSummary, 0), 0u) << screen[1];
    EXPECT_EQ(shapeOf(screen[1]), kSummaryShape);
    // The summary's line feed, as the terminal sends it out.
    EXPECT_EQ(run.terminal.substr(run.terminal.size() - 4), " s\r\n");
}

TEST(TerminalTest, DemoWritesNothingWhenStandardErrorIsAPipe) {
    const TerminalRun run = runOnPipes({PROGRESS_DEMO_BINARY});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Total edges to merge = 60\n");
    EXPECT_EQ(run.terminal, "");
}

// A ring of vertexCount vertices (an even number) with chords, and a merge
// list that pairs 1 with 2, 3 with 4 and so on: every contraction stays
// small, so the run's time grows with the file, big enough to pass half a
// second.
void writeLargeInput(const std::string& graphPath, const std::string& mergePath, long long vertexCount) {
    std::FILE* graph = std::fopen(graphPath.c_str(), "w");
    std::FILE* merge = std::fopen(mergePath.c_str(), "w");
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(merge, nullptr);
    unsigned long long state = 12345;
    for (long long u = 1; u <= vertexCount; ++u) {
        std::fprintf(graph, "%lld\t%lld\t0.5\n", u, u % vertexCount + 1);
        if (u % 2 == 1) {
            std::fprintf(merge, "%lld\t%lld\t0.5\n", u, u + 1);
        }
        for (int chord = 0; chord < 3; ++chord) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const auto v =
                static_cast<long long>((state >> 33) % static_cast<unsigned long long>(vertexCount)) + 1;
            if (v != u) {
                std::fprintf(graph, "%lld\t%lld\t0.25\n", u, v);
            }
        }
    }
    std::fclose(graph);
    std::fclose(merge);
}

// The real binary on a terminal redraws its status line, and at the end the
// screen holds the count line and the summary, nothing else. The line shows
// only after half a second, so its redraws are required only of a run that
// took clearly longer than that.
TEST(TerminalTest, CoarsenShowsProgressAndTheSummaryOnATerminal) {
    TempDir dir;
    constexpr long long kVertices = 300000;
    const std::string graph = dir.path("g.tsv");
    const std::string merge = dir.path("m.tsv");
    writeLargeInput(graph, merge, kVertices);
    const auto start = std::chrono::steady_clock::now();
    const TerminalRun run = runOnTerminal({COARSEN_BINARY, graph, merge, "50", "0", dir.path("coarse.tsv"),
                                           dir.path("map.txt"), dir.path("time.txt")},
                                          true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitStatus, 0);
    if (took.count() > 1.5) {
        EXPECT_GE(
            countOf(run.terminal, "\rcoarsen: loading ") + countOf(run.terminal, "\rcoarsen: contracting "),
            1u)
            << "no refresh of the status line in " << took.count() << " s";
    }
    const std::vector<std::string> screen = screenOf(run.terminal);
    ASSERT_EQ(screen.size(), 2u) << run.terminal;
    EXPECT_EQ(screen[0], "Total edges to merge = " + std::to_string(kVertices / 2));
    EXPECT_EQ(shapeOf(screen[1]), kSummaryShape);
    EXPECT_EQ(screen[1].find(", " + std::to_string(kVertices) + " -> "), screen[1].find(", ")) << screen[1];
    EXPECT_EQ(run.terminal.substr(run.terminal.size() - 2), "\r\n");
}

// The summary's edges are undirected, as METIS and NetworkX count them: a pair
// on one line or two is one edge, a loop one, zero weights none; its vertices
// without an edge are those on no line.
//   1 --0.5-- 2    3 --0-- 4    5 (a loop of weight 2)
TEST(TerminalTest, SummaryCountsTheUndirectedEdgesOfTheCoarseGraphFile) {
    TempDir dir;
    const std::string graph = dir.write("g.tsv", "1\t2\t0.5\n3\t4\t0\n5\t5\t2\n");
    const auto summaryOf = [&](const std::string& merge, const std::string& coarse) {
        const TerminalRun run = runOnTerminal({COARSEN_BINARY, graph, dir.write("m.tsv", merge), "100", "0",
                                               coarse, dir.path("map.txt"), dir.path("time.txt")},
                                              true);
        EXPECT_EQ(run.exitStatus, 0);
        const std::vector<std::string> screen = screenOf(run.terminal);
        return screen.empty() ? std::string() : screen.back().substr(0, screen.back().rfind(", "));
    };
    // Nothing contracted: the coarse graph file is the graph, three lines of two edges.
    EXPECT_EQ(summaryOf("", dir.path("same.tsv")),
              "coarsen: 0 contractions, 5 -> 5 vertices (2 without an edge), 2 -> 2 edges");
    EXPECT_EQ(linesOf(readFile(dir.path("same.tsv"))).size(), 3u);
    // 1 absorbs 2 and their edge goes: only the loop is left.
    EXPECT_EQ(summaryOf("1\t2\n", dir.path("coarse.tsv")),
              "coarsen: 1 contractions, 5 -> 4 vertices (3 without an edge), 2 -> 1 edges");
    EXPECT_EQ(linesOf(readFile(dir.path("coarse.tsv"))), (std::multiset<std::string>{"5\t5\t2"}));
}

}  // namespace

#pragma once

// Writing the output files of a run as one change: either every output that
// is a regular file (or does not exist yet) gets its complete new content, or
// every one of them keeps its bytes. What is left open is a kill that cannot
// be caught, or a power cut, during the commit's few renames, and a swap back
// that fails itself; both leave the old contents under hidden names.

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>

namespace coarsen {

// The most outputs one run may write at once: a signal removes the temporary
// files of all of them, from a table of this size made in advance.
inline constexpr std::size_t kMaxOutputsOfARun = 2048;

class Progress;

// A stream buffer over a descriptor, in one of two modes.
// - Line mode (bufferSize 0), for what a reader may see as it is written (a
//   FIFO, a terminal, standard output): whatever the stream is handed is cut
//   after each line feed, and each piece goes out in one write(), so a reader
//   gets whole lines as they are made.
// - Block mode, for a temporary file that nobody sees before its rename: the
//   bytes collect in a buffer of bufferSize and go out a full buffer at a time;
//   a piece larger than the buffer goes straight to write().
// A partial write is repeated for the rest. The first failed write is
// remembered, and every later one fails at once.
class DescriptorStreamBuf : public std::streambuf {
public:
    explicit DescriptorStreamBuf(int fd = -1, std::size_t bufferSize = 0);
    ~DescriptorStreamBuf() override;
    DescriptorStreamBuf(const DescriptorStreamBuf&) = delete;
    DescriptorStreamBuf& operator=(const DescriptorStreamBuf&) = delete;

    void setDescriptor(int fd) { m_fd = fd; }
    // Ticks progress with the lines written so far after each write().
    void setProgress(Progress* progress) { m_progress = progress; }
    // Writes what the buffer holds; false once any write failed.
    bool flushBuffer();
    // errno of the first failed write, 0 while every write succeeded.
    int error() const { return m_error; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool writeAll(const char* data, std::size_t size);

    int m_fd;
    int m_error = 0;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_bufferSize;
    Progress* m_progress = nullptr;
    long long m_lines = 0;
};

// The block size of a temporary file's stream.
inline constexpr std::size_t kOutputBlockBytes = std::size_t{1} << 20;

// Where one output goes. role names it in diagnostics ("map file").
struct OutputTarget {
    std::string role;
    std::string path;
};

// One output and the function that writes it. The function hands the stream
// whole lines only, and never relies on a flush: a regular output reaches its
// file in blocks.
struct OutputJob {
    OutputTarget target;
    std::function<void(std::ostream&)> write;
    // Lines the job will write, for the status line; 0 when unknown.
    long long lines = 0;
};

namespace detail {
struct StartingPlans;
}

// What each output path led to when checkOutputTargets ran, before any input
// was read; empty when it was not taken.
struct OutputBaseline {
    std::shared_ptr<const detail::StartingPlans> plans;
};

// Checks every output path before anything is read, and reports every fault,
// one line each: a path must not be empty; an output that is a regular file
// or does not exist yet needs a directory that exists and is writable (a
// writable file too, when it exists); and no two outputs may lead to the same
// regular file, links followed to the end, a link to a file not created yet
// included. False when any check failed.
//
// baseline, when given, keeps what each path led to, for the write to check
// that it still does (OutputOptions::baseline).
bool checkOutputTargets(std::span<const OutputTarget> targets, OutputBaseline* baseline = nullptr);

// The pairwise part of checkOutputTargets, for callers that want only it.
bool checkDistinctOutputs(std::span<const OutputTarget> targets);

struct OutputOptions {
    // Shows the writing stage; its status line is cleared before each report.
    Progress* progress = nullptr;
    // Removes the temporary files when SIGHUP, SIGINT, SIGQUIT, SIGTERM,
    // SIGXCPU or SIGABRT ends the process while they exist (the previous handlers are
    // restored afterwards, and a signal ignored on entry stays ignored).
    bool removeTemporariesOnSignal = true;
    // The paths as checkOutputTargets found them before any input was read:
    // an output that leads to another file by the time it is written, or by
    // the commit, fails.
    OutputBaseline baseline;
    // A folder this run created for the outputs: removed, once empty, when
    // the outputs are not committed, a signal's end included.
    std::string createdFolder;
};

// Writes every job and reports every failure, one line each, then commits:
// - the paths are checked again as checkOutputTargets does, and each must
//   still lead to the file it led to in options.baseline;
// - a target that is a regular file, or does not exist yet, is written to a
//   hidden temporary file in the directory of the file it leads to, in blocks,
//   and synced; an existing target's permission bits (and owner, where the
//   system allows) carry over, a new file gets 0666 minus the umask;
// - other targets (devices, the process's own standard output or error) are
//   written in place, line by line; FIFOs come last, each opened only when
//   every output before it succeeded, since opening one waits for its reader;
// - just before the commit the paths are resolved again: an output that now
//   leads to another file (another inode, a link swapped in), or to the same
//   file as another output, fails;
// - the commit swaps each temporary file with its target (a reader never
//   finds a target missing), syncs the directories, and only then removes the
//   old contents. A failure at any output swaps back those already done.
//   Every name and message it may need is made before the first swap, so
//   that running out of memory cannot stop it halfway.
// On any failure, or an exception, the temporary files are removed and every
// target keeps its bytes; a temporary file that cannot be removed is named.
// True when every output was written and committed.
bool writeOutputFiles(std::span<const OutputJob> jobs, const OutputOptions& options = {});

// The outputs of writeOutputFiles given a few at a time, so that each can be
// written as soon as its content is made: add() checks the new targets (as
// writeOutputFiles does, against the earlier ones too), then writes each to
// its temporary file at once; commit() writes the FIFOs, when nothing failed,
// and commits every output as one change. Whatever is not committed is
// removed when the set goes; the signal cleanup holds for its whole life.
class OutputSet {
public:
    explicit OutputSet(const OutputOptions& options = {});
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Checks the paths as checkOutputTargets does, before anything is read,
    // and keeps what each led to for add() and commit() to compare.
    bool check(std::span<const OutputTarget> targets);
    // The jobs are copied. A FIFO's job runs at the commit, unless
    // holdFifoContent, when it runs now into memory (for jobs whose data is
    // gone by the commit). False once anything failed, each fault reported.
    bool add(std::span<const OutputJob> jobs, bool holdFifoContent = false);
    // Takes back the output added last: its temporary file goes, and the
    // commit leaves its target as it is.
    void removeLast();
    bool commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace coarsen

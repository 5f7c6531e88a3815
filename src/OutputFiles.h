#pragma once

// Writing the output files of a run as one change: either every regular file
// is replaced by its complete new content, or none is touched.

#include <functional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>

namespace coarsen {

// A stream buffer without a buffer: every sputn is one write() to the
// descriptor (repeated only for what a partial write left), so a line that
// LineWriter flushes reaches the file in one system call. The first failed
// write is remembered, and every later one fails at once.
class DescriptorStreamBuf : public std::streambuf {
public:
    explicit DescriptorStreamBuf(int fd = -1) : m_fd(fd) {}
    void setDescriptor(int fd) { m_fd = fd; }
    // errno of the first failed write, 0 while every write succeeded.
    int error() const { return m_error; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;

private:
    int m_fd;
    int m_error = 0;
};

// Where one output goes. role names it in diagnostics ("map file").
struct OutputTarget {
    std::string role;
    std::string path;
};

struct OutputJob {
    OutputTarget target;
    std::function<void(std::ostream&)> write;
};

// Reports every pair of targets that name the same regular file: the same
// device and inode, or the same not yet existing name in the same directory
// however spelled. False when there is such a pair.
bool checkDistinctOutputs(std::span<const OutputTarget> targets);

// Writes every job and reports every failure. A target that is a regular
// file, or does not exist yet, is written to a temporary file in its
// directory; the temporary files replace their targets only once all of them
// are written and closed, keeping an existing target's permission bits (a new
// file gets 0666 minus the umask). On any failure, or an exception, they are
// removed and the targets keep their bytes. Other targets (devices, FIFOs,
// the process's own standard output or error) are written in place. True when
// every file was written and committed.
bool writeOutputFiles(std::span<const OutputJob> jobs);

}  // namespace coarsen

#include "ToolMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "Diagnostics.h"
#include "InputText.h"
#include "OutputFiles.h"
#include "Threads.h"

namespace coarsen {

namespace {

// A closed standard descriptor is filled with /dev/null opened for reading:
// no file the run opens can take its number, and a write to it still fails
// (EBADF), as on the closed descriptor. Reading it would not: the readers
// are told that "-" is closed.
void occupyClosedStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            ::open("/dev/null", O_RDONLY);
            if (fd == STDIN_FILENO) {
                noteStandardInputClosed();
            }
        }
    }
}

int runGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportError("out of memory");
        return 2;
    }
}

}  // namespace

void limitThreadsFromEnvironment() {
    std::string invalidThreads;
    const std::optional<int> threads = threadCountFromEnvironment(&invalidThreads);
    if (!invalidThreads.empty()) {
        reportError("warning: COARSEN_THREADS '" + printable(invalidThreads) +
                    "' is no positive integer; every core is used");
    }
    if (threads && *threads > availableThreads()) {
        reportError("warning: " + threadsAboveCoresText(*threads, availableThreads()));
    }
    // Kept to the end of the process: lifting the cap makes the thread
    // library start its workers, for which a capped address space may have
    // no room.
    static const ThreadLimit limit(threads.value_or(availableThreads()));
}

int runTool(const std::function<int()>& body) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    occupyClosedStandardDescriptors();
    DescriptorStreamBuf standardOutput(STDOUT_FILENO);
    DescriptorStreamBuf standardError(STDERR_FILENO);
    std::streambuf* const bufferedOutput = std::cout.rdbuf(&standardOutput);
    std::streambuf* const bufferedError = std::cerr.rdbuf(&standardError);

    int status = runGuarded(body);
    if (standardOutput.error() != 0) {
        // The files were complete; only a count line or a message is lost.
        reportError(std::string("cannot write standard output: ") + describeError(standardOutput.error()));
        status = status == 0 ? 2 : status;
    }
    if (standardError.error() != 0) {
        status = status == 0 ? 2 : status;
    }
    std::cout.rdbuf(bufferedOutput);
    std::cerr.rdbuf(bufferedError);
    return status;
}

}  // namespace coarsen

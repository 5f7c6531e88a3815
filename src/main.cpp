#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <coarsen/Run.h>
#include <coarsen/Threads.h>
#include "Diagnostics.h"
#include "OutputFiles.h"

using namespace coarsen;

namespace {

#ifdef COARSEN_FULL_TEARDOWN
constexpr bool kSkipTeardown = false;
#else
constexpr bool kSkipTeardown = true;
#endif

// A closed standard descriptor is filled with /dev/null opened for reading:
// no file the run opens can take its number, and a write to it still fails
// (EBADF), as on the closed descriptor.
void occupyClosedStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            ::open("/dev/null", O_RDONLY);
        }
    }
}

int runCommandLine(int argc, char** argv, std::unique_ptr<RunState>* state) {
    try {
        if (argc == 2 && std::string_view(argv[1]) == "--help") {
            printHelp();
            return 0;
        }
        if (argc == 2 && std::string_view(argv[1]) == "--version") {
            printVersion("coarsen");
            return 0;
        }
        const std::optional<RunArguments> arguments = parseArguments(argc, argv);
        if (!arguments) {
            printUsage();
            return 1;
        }
        std::string invalidThreads;
        const std::optional<int> threads = threadCountFromEnvironment(&invalidThreads);
        if (!invalidThreads.empty()) {
            reportError("warning: COARSEN_THREADS '" + printable(invalidThreads) +
                        "' is no positive integer; every core is used");
        }
        // Kept to the end of the process: lifting the cap makes the thread
        // library start its workers, for which a capped address space may
        // have no room.
        static const ThreadLimit limit(threads.value_or(availableThreads()));
        *state = std::make_unique<RunState>();
        return runCoarsen(*arguments, state->get());
    } catch (const std::bad_alloc&) {
        reportError("out of memory");
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that leaves or a file size limit fails the write with a reason
    // to report, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    occupyClosedStandardDescriptors();
    // The standard streams write straight to their descriptors, a line at a
    // time, so that a failed write is seen with its errno.
    DescriptorStreamBuf standardOutput(STDOUT_FILENO);
    DescriptorStreamBuf standardError(STDERR_FILENO);
    std::streambuf* const bufferedOutput = std::cout.rdbuf(&standardOutput);
    std::streambuf* const bufferedError = std::cerr.rdbuf(&standardError);

    std::unique_ptr<RunState> state;
    int status = runCommandLine(argc, argv, &state);
    if (standardOutput.error() != 0) {
        // The files were complete; only the count line or a message is lost.
        char message[128];
        std::snprintf(message, sizeof message, "cannot write standard output: %s",
                      describeError(standardOutput.error()));
        reportError(message);
        status = status == 0 ? 2 : status;
    }
    if (standardError.error() != 0) {
        status = status == 0 ? 2 : status;
    }
    std::cout.rdbuf(bufferedOutput);
    std::cerr.rdbuf(bufferedError);

    if (kSkipTeardown) {
        // Every file is closed and checked; releasing the graph's arrays and
        // the cluster map now would only hand back memory the exit frees.
        static_cast<void>(state.release());
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

#pragma once

// The process around a tool's run, the same for every executable of the
// project.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace coarsen {

// Runs body as every tool runs: SIGPIPE and SIGXFSZ ignored (a reader that
// leaves, a file size limit: a failed write to report), closed standard
// descriptors filled with /dev/null, standard output and error written
// straight to their descriptors so that a failed write is seen with its
// errno. Returns body's status, 2 for a status 0 when standard output or
// error could not be written (reported when it is standard output) or when
// memory ran out.
int runTool(const std::function<int()>& body);

// Caps the parallel loops at COARSEN_THREADS (every core when unset) until
// the process ends, with a warning for a value that is no positive integer.
// A run calls it once its arguments are read.
void limitThreadsFromEnvironment();

// Ends the process with status. Every file is closed and checked by now, so
// an ordinary build leaves the run's state to the system instead of
// releasing its stores; builds that check for leaks release it.
template <class State>
int endTool(int status, std::unique_ptr<State> state) {
#ifdef COARSEN_FULL_TEARDOWN
    state.reset();
    return status;
#else
    static_cast<void>(state.release());
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}

}  // namespace coarsen

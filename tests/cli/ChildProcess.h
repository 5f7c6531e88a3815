#pragma once

// Runs the coarsen binary with its standard streams wired as a test needs:
// captured, handed a descriptor (a pipe, /dev/full) or closed, optionally
// under shell commands such as "ulimit -v 20000" run first.

#include <string>
#include <vector>

#include "TestSupport.h"

struct ChildStreams {
    static constexpr int kCapture = -1;
    static constexpr int kClosed = -2;
    int out = kCapture;  // or a descriptor the child gets as standard output
    int err = kCapture;  // or a descriptor the child gets as standard error
};

// The child starts with SIGPIPE and SIGXFSZ at their defaults, so that only
// the binary itself can keep them from killing it.
CommandResult runCoarsenWith(const std::vector<std::string>& args, ChildStreams streams = {},
                             const std::string& shellCommands = "");

// Every name in a directory, to see that a run left no temporary file.
std::vector<std::string> directoryEntries(const std::string& directory);

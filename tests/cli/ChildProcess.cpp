/*
 * Starts the coarsen binary as a child process and brings back its exit status and what it
 * printed. The child's streams are set up first, as file actions recorded partly through wire, and
 * then the argument list is built, behind a shell if there are commands to run before the binary.
 * Once the child has ended, the captured output is read from a TempDir that lives as long as the
 * call.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

// Only records what the child is to do before its program starts; nothing is opened or closed in
// the test itself. A given that is neither constant must be a descriptor open in the test.
void wire(posix_spawn_file_actions_t* actions, int target, int given, const std::string& capture) {
    if (given == ChildStreams::kClosed) {
        posix_spawn_file_actions_addclose(actions, target);
    } else if (given == ChildStreams::kCapture) {
        posix_spawn_file_actions_addopen(actions, target, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    } else {
        posix_spawn_file_actions_adddup2(actions, given, target);
    }
}

}  // namespace

CommandResult runCoarsenWith(const std::vector<std::string>& args, ChildStreams streams,
                             const std::string& shellCommands) {
    TempDir capture;
    const std::string outPath = capture.path("stdout");
    const std::string errPath = capture.path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input meets end of file at once, unless the shell commands
    // redirect it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    wire(&actions, 1, streams.out, outPath);
    wire(&actions, 2, streams.err, errPath);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words;
    if (!shellCommands.empty()) {
        // sh passes the arguments on untouched: $0 is the binary, "$@" the rest.
        words = {"/bin/sh", "-c", shellCommands + "; exec \"$0\" \"$@\""};
    }
    words.push_back(COARSEN_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    // There is no search along PATH: argv[0] is used as a path, either the binary's or /bin/sh.
    const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    CommandResult result;
    // Adding 128 keeps a kill apart from small ordinary exit codes: SIGKILL, signal 9, gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

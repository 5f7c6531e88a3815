/*
 * Helpers that tests share: scratch files, compressed copies, parsers that turn output into
 * comparable values, graph checks, and a way to run a built program and collect its result. Text
 * is compared through multisets and weights through their bits, so line order is ignored but a
 * lost duplicate or a changed sign of zero is not. Running a program builds on the scratch
 * directory and the file reader: the child's streams go to files there, which are read back once
 * it has ended. Setup failures in creating the directory, compressing or starting a child throw
 * instead of returning a value.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "coarsen-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the directory's write permission, which would stop the removal of
    // its entries. The error_code overloads keep a failure here from throwing out of the
    // destructor.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    return file;
}

// A file that cannot be opened gives an empty string, the same as an empty file; runBinary relies
// on this for streams it did not capture.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string gzipFile(const std::string& path) {
    const std::string compressed = path + ".gz";
    // With -c gzip writes to standard output and leaves the original file in place.
    const std::string command = "gzip -c '" + path + "' > '" + compressed + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("gzip failed on " + path);
    }
    return compressed;
}

std::string zstdFile(const std::string& path) {
    const std::string text = readFile(path);
    // Sized for the worst case, so the one-call compression has room even for text that does not
    // shrink; the unused tail is cut off below.
    std::string compressed(ZSTD_compressBound(text.size()), '\0');
    // With the checksum, as the zstd program writes it.
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    const std::size_t size =
        ZSTD_compress2(context, compressed.data(), compressed.size(), text.data(), text.size());
    // Freed before the error check, so the throw does not leak the context.
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size) != 0) {
        throw std::runtime_error("zstd failed on " + path);
    }
    compressed.resize(size);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path + ".zst", std::ios::binary) << compressed;
    return path + ".zst";
}

bool fileExists(const std::string& path) {
    return fs::exists(path);
}

// An unterminated last line is marked so that it differs from a terminated one: "a\nb" gives "a"
// and "b<no line feed>". Empty lines are kept, and empty text gives an empty set.
std::multiset<std::string> linesOf(const std::string& text) {
    std::multiset<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.insert(text.substr(start) + "<no line feed>");
            break;
        }
        lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Each member must be followed by a comma, the last one too: "5 : 5,6," gives head 5 with 5 and 6,
// while "5 : 5,6" gives only 5 and clears wellFormed. Two lines with the same head add to one set,
// and repeated members stay repeated. Text that is no number where an id belongs makes std::stoi
// throw.
MapFile parseMapFile(const std::string& text) {
    MapFile map;
    for (const std::string& line : linesOf(text)) {
        const std::size_t separator = line.find(" : ");
        if (separator == std::string::npos) {
            map.wellFormed = false;
            continue;
        }
        const int head = std::stoi(line.substr(0, separator));
        std::multiset<int>& members = map.members[head];
        std::string rest = line.substr(separator + 3);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (comma == std::string::npos) {
                map.wellFormed = false;
                break;
            }
            members.insert(std::stoi(rest.substr(0, comma)));
            rest = rest.substr(comma + 1);
        }
    }
    return map;
}

std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN as equal to another of the same sign.
bool sameDouble(double a, double b) {
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b));
}

Entries entriesOf(const Graph& graph) {
    Entries entries;
    for (const auto& [u, neighbors] : graph.getAdjacency()) {
        for (const auto& [v, w] : neighbors) {
            entries[{u, v}] = bitsOf(w);
        }
    }
    return entries;
}

void expectInvariants(const Graph& graph) {
    EXPECT_EQ(graph.findBrokenInvariant(), "");
    const Graph::AdjacencyMap adjacency = graph.getAdjacency();
    for (const auto& [u, neighbors] : adjacency) {
        EXPECT_FALSE(neighbors.empty()) << "empty neighbour map of " << u;
        for (const auto& [v, w] : neighbors) {
            // The count check comes first because at(v) would throw for a missing vertex and end
            // the test without this message. Weights of the two directions are not compared here.
            EXPECT_TRUE(adjacency.count(v) == 1 && adjacency.at(v).count(u) == 1)
                << "entry " << u << "->" << v << " has no reverse key";
        }
    }
}

// m_text is declared before m_saved, so its buffer exists when std::cerr is switched to it. Text
// written straight to descriptor 2 is not caught.
CapturedStandardError::CapturedStandardError() : m_saved(std::cerr.rdbuf(m_text.rdbuf())) {}

CapturedStandardError::~CapturedStandardError() {
    // Must happen before m_text is destroyed, or std::cerr would keep a dangling buffer. Nested
    // captures have to end in reverse order.
    std::cerr.rdbuf(m_saved);
}

namespace {

// Records what the child does with one stream. The actions run in the order they are added, and
// standard output is wired before standard error.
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

CommandResult runCoarsenBinary(const std::vector<std::string>& args, ChildStreams streams,
                               const std::string& shellCommands) {
    return runBinary(COARSEN_BINARY, args, streams, shellCommands);
}

// Captured streams go to files and not pipes, so a child that writes a lot cannot block while the
// parent sits in waitpid. Standard input is /dev/null, so a read sees end of file at once.
CommandResult runBinary(const std::string& binary, const std::vector<std::string>& args, ChildStreams streams,
                        const std::string& shellCommands) {
    TempDir capture;
    const std::string outPath = capture.path("stdout");
    const std::string errPath = capture.path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
    // Without this flag the signal set above would have no effect, and signals the test process
    // ignores would stay ignored in the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words;
    if (!shellCommands.empty()) {
        // sh passes the arguments on untouched: $0 is the binary, "$@" the rest.
        words = {"/bin/sh", "-c", shellCommands + "; exec \"$0\" \"$@\""};
    }
    words.push_back(binary);
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer into words, so words must be complete before this loop and stay unchanged
    // until the spawn. The shell form ends in exec, so the waited-for process becomes the binary
    // and its exit status is the binary's own.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    CommandResult result;
    // Death by a signal is reported the way a shell does it: SIGPIPE, number 13, gives 141.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::string withoutThreadCapWarning(const std::string& err) {
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        // Both parts must match, the first at the very start of the line, so other warnings about
        // COARSEN_THREADS are kept.
        if (line.find("coarsen: warning: COARSEN_THREADS '") == 0 &&
            line.find("' is more than the ") != std::string::npos) {
            continue;
        }
        // getline strips the line feed, so it is put back; a last line that had none gains one.
        kept += line + "\n";
    }
    return kept;
}

std::string dataFile(const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/" + name;
}

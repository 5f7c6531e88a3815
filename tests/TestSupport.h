#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Graph.h"

using namespace coarsen;

// A fresh directory for one test's files, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return m_path + "/" + name; }
    // Writes content to name and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
// The file at path compressed into a new file beside it (path + ".gz" or
// ".zst"), whose path is returned: gzip by the gzip program, zstd by
// libzstd, neither by the code under test.
std::string gzipFile(const std::string& path);
std::string zstdFile(const std::string& path);
bool fileExists(const std::string& path);
std::multiset<std::string> linesOf(const std::string& text);
// Every name in a directory, sorted, to see that a write left no temporary file.
std::vector<std::string> directoryEntries(const std::string& directory);

// A weight's bits, so that -0, NaN and the zero of a back-reference compare exactly.
inline std::uint64_t bitsOf(double w) {
    return std::bit_cast<std::uint64_t>(w);
}
// The same bits, or NaN of the same sign whatever its payload.
bool sameDouble(double a, double b);

// Every entry of the graph, (vertex id, neighbour id) -> weight bits.
using Entries = std::map<std::pair<int, int>, std::uint64_t>;
Entries entriesOf(const Graph& graph);
// Every key has its reverse key, and no vertex keeps an empty neighbour map.
void expectInvariants(const Graph& graph);

// Standard error captured while it lives.
class CapturedStandardError {
public:
    CapturedStandardError();
    ~CapturedStandardError();
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_saved;
};

// A map file parsed into head -> member set; a member listed twice makes the
// set smaller than the line, which callers can see through memberCount.
struct MapFile {
    std::map<int, std::multiset<int>> members;
    bool wellFormed = true;
};
MapFile parseMapFile(const std::string& text);

struct CommandResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct ChildStreams {
    static constexpr int kCapture = -1;
    static constexpr int kClosed = -2;
    int out = kCapture;  // or a descriptor the child gets as standard output
    int err = kCapture;  // or a descriptor the child gets as standard error
};

// Runs the built coarsen binary with the given arguments (program name not
// included), its standard streams captured, handed a descriptor (a pipe,
// /dev/full) or closed, optionally under shell commands such as
// "ulimit -v 20000" run first. The child starts with SIGPIPE and SIGXFSZ at
// their defaults, so that only the binary itself can keep them from killing it.
CommandResult runCoarsenBinary(const std::vector<std::string>& args, ChildStreams streams = {},
                               const std::string& shellCommands = "");
// The same for any binary of the build.
CommandResult runBinary(const std::string& binary, const std::vector<std::string>& args,
                        ChildStreams streams = {}, const std::string& shellCommands = "");

std::string dataFile(const std::string& name);

// Standard error without the warning that COARSEN_THREADS is above the cores:
// runs at several thread counts compare the rest, on a machine of any size.
std::string withoutThreadCapWarning(const std::string& err);

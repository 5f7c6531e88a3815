#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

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
bool fileExists(const std::string& path);
std::multiset<std::string> linesOf(const std::string& text);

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

// Runs the built coarsen binary with the given arguments (program name not
// included), capturing standard output and standard error.
CommandResult runCoarsenBinary(const std::vector<std::string>& args);

std::string dataFile(const std::string& name);

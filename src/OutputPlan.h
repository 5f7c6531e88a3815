#pragma once

// Where each output goes: the file a path leads to, how it is to be written,
// and the checks of the paths before anything is read and again later.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OutputFiles.h"

namespace coarsen::detail {

// The directory part of a path with its last slash ("" for a bare name), and
// the name after it.
struct PathParts {
    std::string directory;
    std::string name;
};

PathParts splitPath(const std::string& path);
// The directory part, "." for a bare name.
std::string directoryOf(const std::string& path);

// The path that writing to path would create or replace: symbolic links
// followed to the end, one that leads to nothing included (it names the file
// that a plain open would create). exists says whether that file exists.
struct Resolution {
    int error = 0;
    std::string path;
    bool exists = false;
    struct stat status {};
};

Resolution resolveLinks(const std::string& path);

// What makes two outputs one regular file: its device and inode, or for a
// file not created yet, its directory's and its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file
    bool operator==(const FileIdentity&) const = default;
};

enum class Placement {
    Temporary,       // a regular file or a new one: written beside, then swapped in
    InPlace,         // a device, socket, ...: written as it is
    Fifo,            // in place, opened last
    StandardStream,  // the file that standard output or error already is
};

struct Plan {
    Placement placement = Placement::InPlace;
    std::string destination;  // the file replaced or created (Temporary)
    struct stat status {};    // of the existing target
    int standardStream = -1;
    std::optional<FileIdentity> identity;  // for Temporary and StandardStream
};

// Whether now leads to the file that start led to: the same way of writing,
// the same destination and the same inode, or still no file where none was.
bool leadsToSameFile(const Plan& start, const Plan& now);

// Reports through report(action, error), and returns nullopt, when the target
// cannot be written; report may be empty for a silent check.
using FaultReport = std::function<void(std::string_view action, int error)>;

std::optional<Plan> planOutput(const std::string& path, const FaultReport& report);

void reportSameFile(const OutputTarget& later, const OutputTarget& earlier);

// Reports each target whose identity equals an earlier one's; false when any does.
bool reportSharedIdentities(std::span<const OutputTarget> targets,
                            const std::vector<std::optional<FileIdentity>>& identities,
                            std::vector<bool>* reported = nullptr);

// "cannot replace ROLE 'PATH': it leads to another file than when the run started"
void reportLeadsElsewhere(const OutputTarget& target);

// The plans that checkOutputTargets made before anything was read.
struct StartingPlans {
    struct Entry {
        std::string path;
        Plan plan;
    };
    std::vector<Entry> entries;

    // The plan taken for path, or null when none was.
    const Plan* find(const std::string& path) const;
};

}  // namespace coarsen::detail

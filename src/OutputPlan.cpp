/*
 * Decides how each output path is to be written and which file it leads to, without creating or
 * changing anything on disk. planOutput() follows the path, chooses a placement and looks for
 * missing rights or file flags that would make the later rename fail. A regular or new file also
 * gets a FileIdentity, and two equal identities mean that two paths lead to one file, which
 * reportSharedIdentities() reports. checkOutputTargets() can keep its plans as a baseline, against
 * which leadsToSameFile() compares a plan made later.
 */
#include "OutputPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "Diagnostics.h"

namespace coarsen {

namespace detail {

// The directory keeps its slash, so that directory + name is the path again: "out/a.txt" gives
// "out/" and "a.txt", "a.txt" gives "" and "a.txt", and "out/" has an empty name.
PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// For system calls, which refuse an empty path: "a.txt" gives ".", "out/a.txt" gives "out/".
std::string directoryOf(const std::string& path) {
    const std::string directory = splitPath(path).directory;
    return directory.empty() ? "." : directory;
}

// Follows links by hand at the last component only; the kernel resolves links among the
// directories. There are three outcomes: exists with its status; error 0 without exists, where
// path is the file to create; or a nonzero error. Callers must look at error first, since path
// stays empty when the chain is too long or a link cannot be read.
Resolution resolveLinks(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows
    Resolution result;
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            // ENOENT is an answer here, not a fault: a link to nothing names the file to be
            // created.
            result.error = errno == ENOENT ? 0 : errno;
            result.path = current;
            return result;
        }
        if (!S_ISLNK(status.st_mode)) {
            result.path = current;
            result.exists = true;
            result.status = status;
            return result;
        }
        // Forty links are followed; if the name reached after them is a link too, the chain fails.
        // This also ends a loop of links.
        if (links == kMaxLinks) {
            result.error = ELOOP;
            return result;
        }
        // Some links, such as those in /proc, report size 0, hence the minimum of 64. The extra
        // byte makes a cut visible: a result that fills all 65 bytes may be incomplete, so the
        // buffer is doubled to 130 and the link read again.
        std::string target(static_cast<std::size_t>(std::max<off_t>(status.st_size, 64)) + 1, '\0');
        ssize_t length = 0;
        while ((length = ::readlink(current.c_str(), target.data(), target.size())) ==
               static_cast<ssize_t>(target.size())) {
            target.resize(target.size() * 2);
        }
        // errno says something only when the length is -1. Past this point target is not empty, as
        // front() below requires.
        if (length <= 0) {
            result.error = length == 0 ? ENOENT : errno;
            return result;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the link's own directory.
        std::string next = target.front() == '/' ? std::string() : splitPath(current).directory;
        // A link "a/link" to "b/f" leads to "a/b/f"; one to "/b/f" leads to "/b/f".
        next += target;
        current = std::move(next);
    }
}

namespace {

// The standard output or error descriptor that is this file, or -1.
int standardStreamOf(const struct stat& file) {
    // Compares device and inode, so any name of the file matches. Standard output is tried first
    // and wins when both streams go to the same file; a closed stream is passed over.
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) {
            return fd;
        }
    }
    return -1;
}

// A rename over path would fail however long one waits: errno, or 0. Seen
// before anything is written, these faults cost nothing to report.
int replaceRefused(const std::string& path, bool isDirectory) {
    struct statx attributes {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &attributes) != 0) {
        // Not knowing is no refusal: the rename itself will then tell.
        return 0;
    }
    const auto has = [&attributes](std::uint64_t attribute) {
        // The mask says which attributes the file system reports at all; a bit outside it means
        // nothing.
        return (attributes.stx_attributes_mask & attribute) != 0 &&
               (attributes.stx_attributes & attribute) != 0;
    };
    // chattr +a or +i: no name in an append-only directory can be removed or
    // renamed, and an append-only file cannot be replaced.
    if (has(STATX_ATTR_APPEND) || has(STATX_ATTR_IMMUTABLE)) {
        return EPERM;
    }
    // A file mounted over (mount --bind, a container's -v file:file).
    if (!isDirectory && has(STATX_ATTR_MOUNT_ROOT)) {
        // A name that is a mount point cannot be renamed over. A directory that is one still takes
        // renames inside it, hence the exception.
        return EBUSY;
    }
    return 0;
}

}  // namespace

// Returns nothing after exactly one report, and report itself may be empty. The order of the
// checks matters: what is no regular file leaves first, then what must be written in place, and
// only the rest has to pass the checks for a rename.
std::optional<Plan> planOutput(const std::string& path, const FaultReport& report) {
    const auto fail = [&report](std::string_view action, int error) -> std::optional<Plan> {
        if (report) {
            report(action, error);
        }
        return std::nullopt;
    };
    if (path.empty()) {
        return fail("cannot open", ENOENT);
    }
    Plan plan;
    struct stat followed {};
    if (::stat(path.c_str(), &followed) == 0) {
        plan.status = followed;
        if (S_ISDIR(followed.st_mode)) {
            return fail("cannot open", EISDIR);
        }
        if (!S_ISREG(followed.st_mode)) {
            // AT_EACCESS asks with the effective ids, as open() does; the default would use the
            // real ones.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
                return fail("cannot open", errno);
            }
            // No identity is set here, so two outputs may share a device such as /dev/null.
            plan.placement = S_ISFIFO(followed.st_mode) ? Placement::Fifo : Placement::InPlace;
            return plan;
        }
        // Set before the placement is chosen, so that a file written through a standard stream or
        // in place is also compared. Being the inode, it is the same for hard links and symbolic
        // links to one file.
        plan.identity = FileIdentity{followed.st_dev, followed.st_ino, {}};
        // Renaming over the process's own standard output (or error) would
        // leave the caller's descriptor on the old file, and opening it anew
        // would truncate what was printed: its lines follow on the descriptor.
        if (const int stream = standardStreamOf(followed); stream >= 0) {
            plan.placement = Placement::StandardStream;
            plan.standardStream = stream;
            return plan;
        }
        const Resolution resolved = resolveLinks(path);
        if (resolved.error != 0 || !resolved.exists || resolved.status.st_dev != followed.st_dev ||
            resolved.status.st_ino != followed.st_ino) {
            // Reached through something that is no plain link (a /proc
            // descriptor link): only the kernel knows its name.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
                return fail("cannot open", errno);
            }
            plan.placement = Placement::InPlace;
            return plan;
        }
        // A file that a plain open could not write stays as it is.
        if (::faccessat(AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS) != 0) {
            return fail("cannot open", errno);
        }
        // Creating and renaming names in a directory takes both write and search permission.
        if (::faccessat(AT_FDCWD, directoryOf(resolved.path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            return fail("cannot create a temporary file beside", errno);
        }
        if (const int refused = replaceRefused(resolved.path, false); refused != 0) {
            return fail("cannot replace", refused);
        }
        // The directory is asked as well, since its own flags can forbid the rename when the
        // file's do not.
        if (const int refused = replaceRefused(directoryOf(resolved.path), true); refused != 0) {
            return fail("cannot replace", refused);
        }
        plan.placement = Placement::Temporary;
        plan.destination = resolved.path;
        return plan;
    }
    // errno is still that of the stat() above. Only ENOENT leads on to creating a file.
    if (errno != ENOENT) {
        return fail("cannot open", errno);
    }
    // Nothing there yet, or a link to nothing: the file to create.
    const Resolution resolved = resolveLinks(path);
    if (resolved.error != 0) {
        return fail("cannot open", resolved.error);
    }
    if (resolved.exists) {
        // Created meanwhile; the next check sees it.
        return planOutput(path, report);
    }
    const PathParts parts = splitPath(resolved.path);
    // Such names can only mean a directory: "out/" ends here when out does not exist.
    if (parts.name.empty() || parts.name == "." || parts.name == "..") {
        return fail("cannot open", EISDIR);
    }
    const std::string directory = directoryOf(resolved.path);
    struct stat directoryStatus {};
    if (::stat(directory.c_str(), &directoryStatus) != 0) {
        return fail("cannot open", errno);
    }
    if (!S_ISDIR(directoryStatus.st_mode)) {
        return fail("cannot open", ENOTDIR);
    }
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return fail("cannot open", errno);
    }
    if (const int refused = replaceRefused(directory, true); refused != 0) {
        return fail("cannot open", refused);
    }
    plan.placement = Placement::Temporary;
    plan.destination = resolved.path;
    // With no inode yet, the directory's inode and the name identify the file: "a/x" and "./a/x"
    // come out equal. The name is never empty here, while that of an existing file is, so the two
    // kinds cannot be confused.
    plan.identity = FileIdentity{directoryStatus.st_dev, directoryStatus.st_ino, parts.name};
    return plan;
}

void reportSameFile(const OutputTarget& later, const OutputTarget& earlier) {
    reportError("cannot write " + later.role + " '" + printable(later.path) +
                "': it names the same file as the " + earlier.role + " '" + printable(earlier.path) + "'");
}

// identities, and reported when given, must have an entry for each target. Targets without an
// identity match nothing. Each later target is reported once, against the first match: three paths
// to one file give two lines.
bool reportSharedIdentities(std::span<const OutputTarget> targets,
                            const std::vector<std::optional<FileIdentity>>& identities,
                            std::vector<bool>* reported) {
    bool distinct = true;
    for (std::size_t later = 0; later < targets.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (identities[later] && identities[earlier] && *identities[later] == *identities[earlier]) {
                reportSameFile(targets[later], targets[earlier]);
                if (reported != nullptr) {
                    (*reported)[later] = true;
                }
                distinct = false;
                break;
            }
        }
    }
    return distinct;
}

// A file that appeared where none was is caught too: both plans are Temporary, but the identity
// changes from directory and name to the inode.
bool leadsToSameFile(const Plan& start, const Plan& now) {
    if (start.placement != now.placement) {
        return false;
    }
    switch (start.placement) {
        case Placement::Temporary:
            // Both are needed: a link turned to another hard link of the file changes only the
            // destination, a file replaced under its name only the identity.
            return start.destination == now.destination && start.identity == now.identity;
        case Placement::StandardStream:
            return start.identity == now.identity;
        case Placement::InPlace:
        case Placement::Fifo:
            // Devices and FIFOs have no identity, so the status is compared instead.
            return start.status.st_dev == now.status.st_dev && start.status.st_ino == now.status.st_ino;
    }
    return false;
}

void reportLeadsElsewhere(const OutputTarget& target) {
    reportError("cannot replace " + target.role + " '" + printable(target.path) +
                "': it leads to another file than when the run started");
}

// Matches the path as it was spelled, and returns null for one that was not checked or failed its
// check. The pointer goes into entries, so it lasts no longer than they do.
const Plan* StartingPlans::find(const std::string& path) const {
    for (const Entry& entry : entries) {
        if (entry.path == path) {
            return &entry.plan;
        }
    }
    return nullptr;
}

}  // namespace detail

using namespace detail;

bool checkOutputTargets(std::span<const OutputTarget> targets, OutputBaseline* baseline) {
    std::vector<std::optional<FileIdentity>> identities;
    auto plans = std::make_shared<StartingPlans>();
    bool ok = true;
    for (const OutputTarget& target : targets) {
        std::optional<Plan> plan = planOutput(target.path, [&target](std::string_view action, int error) {
            reportFileError(action, target.role, target.path, error);
        });
        ok = ok && plan.has_value();
        // Pushed even when the plan failed, to keep the indices in step with targets, and before
        // the plan is moved away below.
        identities.push_back(plan ? plan->identity : std::nullopt);
        if (plan) {
            plans->entries.push_back({target.path, std::move(*plan)});
        }
    }
    if (baseline != nullptr) {
        baseline->plans = std::move(plans);
    }
    // The call stands first because && would skip it after an earlier fault, and shared files
    // would go unreported.
    return reportSharedIdentities(targets, identities) && ok;
}

bool checkDistinctOutputs(std::span<const OutputTarget> targets) {
    std::vector<std::optional<FileIdentity>> identities;
    for (const OutputTarget& target : targets) {
        // Faults of single paths pass in silence here; an empty Plan takes their place so that the
        // indices still match.
        identities.push_back(planOutput(target.path, {}).value_or(Plan{}).identity);
    }
    return reportSharedIdentities(targets, identities);
}

}  // namespace coarsen

#include "OutputCommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "Diagnostics.h"
#include "SignalCleanup.h"

namespace coarsen::detail {

namespace {

// Room in a message line for the reason (strerror) and the fixed words.
constexpr std::size_t kMessageWordsBytes = 256;

}  // namespace

std::size_t OutputFile::prepareCommit() {
    if (m_plan.placement != Placement::Temporary) {
        return 0;
    }
    m_backup = hiddenNameBeside(m_plan.destination);
    m_backupExists = false;
    m_directory = directoryOf(m_plan.destination);
    // Every message names the target and at most one hidden file; a byte of
    // a path is at most four in its printable form.
    const std::size_t hidden = std::max(m_temporary.size(), m_backup.size());
    return kMessageWordsBytes + m_job.target.role.size() + 4 * (m_job.target.path.size() + hidden);
}

// A new hidden name beside the destination for the target's old content: a
// second link to it, or, where links cannot be made, the old name moved.
bool OutputFile::createHiddenLink(bool* moved, PreparedLine& line) noexcept {
    *moved = false;
    char* const suffix = m_backup.data() + m_backup.size() - 6;
    const char* const destination = m_plan.destination.c_str();
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        fillRandomSuffix(suffix);
        if (::linkat(AT_FDCWD, destination, AT_FDCWD, m_backup.c_str(), 0) == 0) {
            m_backupExists = true;
            return true;
        }
        error = errno;
    }
    if (error != EEXIST) {
        // No second link here (EPERM for a file of another user, a file
        // system without links): the target is missing until the rename.
        if (::renameat2(AT_FDCWD, destination, AT_FDCWD, m_backup.c_str(), RENAME_NOREPLACE) == 0 ||
            (exchangeUnsupported(errno) &&
             ::renameat(AT_FDCWD, destination, AT_FDCWD, m_backup.c_str()) == 0)) {
            *moved = true;
            m_backupExists = true;
            return true;
        }
        error = errno;
    }
    reportPrepared(line, "cannot replace", error);
    return false;
}

bool OutputFile::install(bool* exchangeWorks, PreparedLine& line) noexcept {
    if (m_plan.placement != Placement::Temporary) {
        return true;
    }
    const char* const temporary = m_temporary.c_str();
    const char* const destination = m_plan.destination.c_str();
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat status {};
        const bool exists = ::lstat(destination, &status) == 0;
        if (exists && *exchangeWorks) {
            // One step: the target gets the new content, the temporary name
            // the old one, and no reader finds the target missing.
            if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_EXCHANGE) == 0) {
                m_installed = Installed::Exchanged;
                return true;
            }
            if (errno == ENOENT) {
                continue;  // gone meanwhile: create it
            }
            if (!exchangeUnsupported(errno)) {
                reportPrepared(line, "cannot replace", errno);
                return false;
            }
            *exchangeWorks = false;
        }
        if (exists) {
            bool moved = false;
            if (!createHiddenLink(&moved, line)) {
                return false;
            }
            if (::renameat(AT_FDCWD, temporary, AT_FDCWD, destination) != 0) {
                const int error = errno;
                reportPrepared(line, "cannot replace", error);
                // The old name back if it was moved, else the second link goes.
                if (moved ? ::renameat(AT_FDCWD, m_backup.c_str(), AT_FDCWD, destination) != 0
                          : ::unlink(m_backup.c_str()) != 0) {
                    const int undoError = errno;
                    if (moved) {
                        line.text("cannot restore ")
                            .text(m_job.target.role)
                            .text(" '")
                            .shown(m_job.target.path);
                        line.text("': ").text(describeError(undoError)).text("; its old content is in '");
                        line.shown(m_backup).text("'").report();
                    } else {
                        line.text("cannot remove temporary file '").shown(m_backup).text("': ");
                        line.text(describeError(undoError)).report();
                    }
                }
                m_backupExists = false;
                return false;
            }
            m_temporaryExists = false;
            m_installed = Installed::Replaced;
            return true;
        }
        if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_NOREPLACE) == 0 ||
            (exchangeUnsupported(errno) && ::renameat(AT_FDCWD, temporary, AT_FDCWD, destination) == 0)) {
            m_temporaryExists = false;
            m_installed = Installed::Created;
            return true;
        }
        if (errno != EEXIST) {
            reportPrepared(line, "cannot replace", errno);
            return false;
        }
        // Created meanwhile: replace it as an existing one.
    }
    reportPrepared(line, "cannot replace", EEXIST);
    return false;
}

void OutputFile::restore(PreparedLine& line) noexcept {
    const char* const temporary = m_temporary.c_str();
    const char* const destination = m_plan.destination.c_str();
    const auto failed = [this, &line] {
        const int error = errno;
        clearProgress();
        line.text("cannot restore ").text(m_job.target.role).text(" '").shown(m_job.target.path).text("': ");
        line.text(describeError(error));
    };
    switch (m_installed) {
        case Installed::No:
            return;
        case Installed::Exchanged:
            if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_EXCHANGE) != 0) {
                failed();
                line.text("; its old content is in '").shown(m_temporary).text("'").report();
                m_keepTemporary = true;
                unlistTemporary(m_temporary.c_str());
            }
            break;
        case Installed::Created:
            if (::renameat(AT_FDCWD, destination, AT_FDCWD, temporary) == 0) {
                m_temporaryExists = true;
            } else if (::unlink(destination) != 0) {
                failed();
                line.text("; it did not exist before the run").report();
            }
            break;
        case Installed::Replaced:
            if (::renameat(AT_FDCWD, m_backup.c_str(), AT_FDCWD, destination) != 0) {
                failed();
                line.text("; its old content is in '").shown(m_backup).text("'").report();
            }
            m_backupExists = false;
            break;
    }
    m_installed = Installed::No;
}

void OutputFile::discardOld(PreparedLine& line) noexcept {
    const std::string* old = nullptr;
    if (m_installed == Installed::Exchanged) {
        old = &m_temporary;
        m_temporaryExists = false;
    } else if (m_installed == Installed::Replaced && m_backupExists) {
        old = &m_backup;
    }
    if (old != nullptr && ::unlink(old->c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        clearProgress();
        line.text("warning: cannot remove '")
            .shown(*old)
            .text("', the old content of ")
            .text(m_job.target.role);
        line.text(" '").shown(m_job.target.path).text("': ").text(describeError(error)).report();
    }
    m_backupExists = false;
}

namespace {

// Syncs each directory that received a new name once; false, reported for
// the first output in it, when a sync failed. synced has room for one entry
// for each file.
bool syncDirectories(const std::vector<std::unique_ptr<OutputFile>>& files,
                     std::vector<std::pair<dev_t, ino_t>>& synced, PreparedLine& line) noexcept {
    for (const auto& file : files) {
        if (file->placement() != Placement::Temporary) {
            continue;
        }
        const int fd = ::open(file->directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES) {
                continue;  // a directory that cannot be read cannot be synced either
            }
            file->reportPrepared(line, "cannot replace", errno);
            return false;
        }
        struct stat status {};
        const bool known = ::fstat(fd, &status) == 0;
        const std::pair<dev_t, ino_t> key{status.st_dev, status.st_ino};
        bool ok = true;
        if (!known || std::find(synced.begin(), synced.end(), key) == synced.end()) {
            if (synced.size() < synced.capacity()) {
                synced.push_back(key);
            }
            if (::fsync(fd) != 0 && errno != EINVAL) {
                file->reportPrepared(line, "cannot replace", errno);
                ok = false;
            }
        }
        ::close(fd);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Whether the path, resolved now, still leads to the file that plan was made
// for: the same name, and the same inode, or still nothing where nothing was.
bool stillLeadsTo(const Resolution& now, const Plan& plan) {
    if (now.path != plan.destination) {
        return false;
    }
    if (!S_ISREG(plan.status.st_mode)) {
        return !now.exists;
    }
    return now.exists && S_ISREG(now.status.st_mode) && now.status.st_dev == plan.status.st_dev &&
           now.status.st_ino == plan.status.st_ino;
}

// The paths once more, just before the commit: each output must still lead
// to the file it was written for, and to none that another output leads to.
bool recheckTargets(const std::vector<std::unique_ptr<OutputFile>>& files) {
    std::vector<OutputTarget> targets;
    std::vector<std::optional<FileIdentity>> identities;
    for (const auto& file : files) {
        targets.push_back(file->target());
        const Placement placement = file->placement();
        identities.push_back(placement == Placement::Temporary || placement == Placement::StandardStream
                                 ? planOutput(file->target().path, {}).value_or(Plan{}).identity
                                 : std::nullopt);
    }
    std::vector<bool> reported(files.size(), false);
    bool ok = reportSharedIdentities(targets, identities, &reported);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->placement() != Placement::Temporary || reported[i]) {
            continue;
        }
        const Resolution now = resolveLinks(files[i]->target().path);
        if (now.error != 0) {
            files[i]->report("cannot replace", now.error);
            ok = false;
        } else if (!stillLeadsTo(now, files[i]->plan())) {
            reportLeadsElsewhere(files[i]->target());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool commitOutputFiles(const std::vector<std::unique_ptr<OutputFile>>& files) {
    // Signals wait until the commit is done or undone.
    const TableSection section;
    if (!recheckTargets(files)) {
        return false;
    }
    // Everything that may throw comes before the first exchange.
    std::size_t longestLine = 0;
    for (const auto& file : files) {
        longestLine = std::max(longestLine, file->prepareCommit());
    }
    PreparedLine line;
    line.reserve(longestLine);
    std::vector<std::pair<dev_t, ino_t>> synced;
    synced.reserve(files.size());

    bool exchangeWorks = true;
    std::size_t installed = 0;
    // An output that fails to go in undoes its own part.
    bool ok = true;
    while (ok && installed < files.size()) {
        ok = files[installed]->install(&exchangeWorks, line);
        installed += ok ? 1 : 0;
    }
    ok = ok && syncDirectories(files, synced, line);
    if (!ok) {
        while (installed > 0) {
            files[--installed]->restore(line);
        }
        return false;
    }
    for (const auto& file : files) {
        file->discardOld(line);
        file->unlist();
    }
    return true;
}

}  // namespace coarsen::detail

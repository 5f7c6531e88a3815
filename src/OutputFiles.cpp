#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "Diagnostics.h"

namespace coarsen {

std::streamsize DescriptorStreamBuf::xsputn(const char* data, std::streamsize size) {
    std::streamsize written = 0;
    while (written < size && m_error == 0) {
        const ssize_t n = ::write(m_fd, data + written, static_cast<std::size_t>(size - written));
        if (n > 0) {
            written += n;
        } else if (n == 0) {
            m_error = EIO;
        } else if (errno != EINTR) {
            m_error = errno;
        }
    }
    return written;
}

DescriptorStreamBuf::int_type DescriptorStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

namespace {

// The directory part of a path with its last slash ("" for a bare name), and
// the name after it.
struct PathParts {
    std::string directory;
    std::string name;
};

PathParts splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// What makes two spellings name the same regular file: its device and inode,
// or for a file not created yet, its directory's and its name.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    std::string name;  // empty for an existing file
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> regularFileIdentity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            return std::nullopt;
        }
        return FileIdentity{status.st_dev, status.st_ino, {}};
    }
    if (errno != ENOENT || ::lstat(path.c_str(), &status) == 0) {
        return std::nullopt;  // unreachable, or a dangling link: opening it reports
    }
    const PathParts parts = splitPath(path);
    const std::string directory = parts.directory.empty() ? "." : parts.directory;
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino, parts.name};
}

// The standard output or error descriptor that is this file, or -1.
int standardStreamOf(const struct stat& file) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) {
            return fd;
        }
    }
    return -1;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A temporary name beside the destination, hidden, with room left for the
// suffix within the 255 bytes a name may have.
std::string temporaryPattern(const std::string& destination) {
    constexpr std::size_t kKeptNameBytes = 200;
    const PathParts parts = splitPath(destination);
    return parts.directory + "." + parts.name.substr(0, kKeptNameBytes) + ".coarsen-XXXXXX";
}

// One output on its way to its target; see writeOutputFiles.
class OutputFile {
public:
    explicit OutputFile(const OutputTarget& target) : m_target(target), m_stream(&m_buffer) {}
    ~OutputFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_temporaryPath.empty()) {
            ::unlink(m_temporaryPath.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the temporary file, or the target itself when it is to be
    // written in place; reports a failure.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    std::ostream& stream() { return m_stream; }
    // Closes the file; reports and returns false when a write or the close failed.
    bool close();
    // Renames the temporary file over the target; reports a failure.
    bool commit();

private:
    bool openInPlace();
    bool openTemporary(const struct stat* existing);
    void report(std::string_view action, int error) const {
        reportFileError(action, m_target.role, m_target.path, error);
    }

    const OutputTarget& m_target;
    std::string m_destination;  // what the temporary file replaces: the target, a final link resolved
    std::string m_temporaryPath;
    int m_fd = -1;
    DescriptorStreamBuf m_buffer;
    std::ostream m_stream;
};

bool OutputFile::open() {
    const char* const path = m_target.path.c_str();
    struct stat existing {};
    if (::stat(path, &existing) != 0) {
        struct stat link {};
        if (errno != ENOENT || ::lstat(path, &link) == 0) {
            // Not reachable, or a link to nothing: a plain open reports the
            // reason or creates the file the link names.
            return openInPlace();
        }
        m_destination = m_target.path;
        return openTemporary(nullptr);
    }
    if (!S_ISREG(existing.st_mode)) {
        return openInPlace();
    }
    // The process's own standard output (or error) as a file: renaming over it
    // would leave the caller's descriptor on the old file, and opening it anew
    // would truncate what was printed. Its lines follow on the same descriptor.
    if (const int stream = standardStreamOf(existing); stream >= 0) {
        m_fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
        if (m_fd < 0) {
            report("cannot open", errno);
            return false;
        }
        m_buffer.setDescriptor(m_fd);
        return true;
    }
    // A file that a plain open could not write stays as it is.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
        report("cannot open", errno);
        return false;
    }
    struct stat link {};
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        // The link stays; the file it leads to is the one replaced.
        char* const resolved = ::realpath(path, nullptr);
        if (resolved == nullptr) {
            report("cannot open", errno);
            return false;
        }
        m_destination = resolved;
        std::free(resolved);
    } else {
        m_destination = m_target.path;
    }
    return openTemporary(&existing);
}

bool OutputFile::openInPlace() {
    m_fd = ::open(m_target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        report("cannot open", errno);
        return false;
    }
    m_buffer.setDescriptor(m_fd);
    return true;
}

bool OutputFile::openTemporary(const struct stat* existing) {
    std::string pattern = temporaryPattern(m_destination);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        report(existing != nullptr ? "cannot create a temporary file beside" : "cannot open", errno);
        return false;
    }
    m_fd = fd;
    m_temporaryPath = pattern;
    mode_t mode = 0666 & ~currentUmask();
    if (existing != nullptr) {
        mode = existing->st_mode & 07777;
        if ((existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) &&
            ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            // Only a privileged process may give a file away; the new file
            // then belongs to whoever runs coarsen, as a newly created one would.
        }
    }
    if (::fchmod(fd, mode) != 0) {
        report("cannot set the permissions of", errno);
        return false;
    }
    m_buffer.setDescriptor(fd);
    return true;
}

bool OutputFile::close() {
    int error = m_buffer.error();
    const bool failed = error != 0 || m_stream.fail();
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 && !failed) {
        error = errno;
    }
    if (failed || closed != 0) {
        report("cannot write", error);
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (m_temporaryPath.empty()) {
        return true;
    }
    if (::rename(m_temporaryPath.c_str(), m_destination.c_str()) != 0) {
        report("cannot replace", errno);
        return false;
    }
    m_temporaryPath.clear();
    return true;
}

}  // namespace

bool checkDistinctOutputs(std::span<const OutputTarget> targets) {
    std::vector<std::optional<FileIdentity>> identities;
    identities.reserve(targets.size());
    for (const OutputTarget& target : targets) {
        identities.push_back(regularFileIdentity(target.path));
    }
    bool distinct = true;
    for (std::size_t later = 0; later < targets.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (identities[later] && identities[earlier] && *identities[later] == *identities[earlier]) {
                reportError("cannot write " + targets[later].role + " '" + printable(targets[later].path) +
                            "': it names the same file as the " + targets[earlier].role + " '" +
                            printable(targets[earlier].path) + "'");
                distinct = false;
                break;
            }
        }
    }
    return distinct;
}

bool writeOutputFiles(std::span<const OutputJob> jobs) {
    std::vector<std::unique_ptr<OutputFile>> files;
    files.reserve(jobs.size());
    bool ok = true;
    for (const OutputJob& job : jobs) {
        files.push_back(std::make_unique<OutputFile>(job.target));
        ok = files.back()->open() && ok;
    }
    // Every file that opened is written even after a failure, so that one run
    // names every fault; the temporary files then go.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (files[i]->isOpen()) {
            jobs[i].write(files[i]->stream());
            ok = files[i]->close() && ok;
        }
    }
    if (!ok) {
        return false;
    }
    for (const auto& file : files) {
        if (!file->commit()) {
            return false;
        }
    }
    return true;
}

}  // namespace coarsen

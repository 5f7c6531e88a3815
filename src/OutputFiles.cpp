#include "OutputFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "Progress.h"
#include "Diagnostics.h"

namespace coarsen {

DescriptorStreamBuf::DescriptorStreamBuf(int fd, std::size_t bufferSize)
    : m_fd(fd), m_bufferSize(bufferSize) {
    if (bufferSize > 0) {
        m_buffer = std::make_unique<char[]>(bufferSize);
        setp(m_buffer.get(), m_buffer.get() + bufferSize);
    }
}

// What the buffer still holds is dropped: a stream abandoned after a failure
// must not write behind its owner's back.
DescriptorStreamBuf::~DescriptorStreamBuf() = default;

bool DescriptorStreamBuf::writeAll(const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size && m_error == 0) {
        const ssize_t n = ::write(m_fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            m_error = EIO;
        } else if (errno != EINTR) {
            m_error = errno;
        }
    }
    if (m_progress != nullptr) {
        m_lines += std::count(data, data + written, '\n');
        m_progress->tick(m_lines, 0);
    }
    return m_error == 0;
}

bool DescriptorStreamBuf::flushBuffer() {
    if (m_buffer == nullptr) {
        return m_error == 0;
    }
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    setp(m_buffer.get(), m_buffer.get() + m_bufferSize);
    return (size == 0 || writeAll(m_buffer.get(), size)) && m_error == 0;
}

std::streamsize DescriptorStreamBuf::xsputn(const char* data, std::streamsize size) {
    if (m_error != 0 || size <= 0) {
        return 0;
    }
    const auto length = static_cast<std::size_t>(size);
    if (m_buffer == nullptr) {
        // One write() a line; a piece without a line feed goes out as it is.
        const char* const end = data + length;
        for (const char* piece = data; piece < end;) {
            const auto* const feed =
                static_cast<const char*>(std::memchr(piece, '\n', static_cast<std::size_t>(end - piece)));
            const char* const stop = feed != nullptr ? feed + 1 : end;
            if (!writeAll(piece, static_cast<std::size_t>(stop - piece))) {
                return piece - data;
            }
            piece = stop;
        }
        return size;
    }
    if (length <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, length);
        pbump(static_cast<int>(length));
        return size;
    }
    if (!flushBuffer()) {
        return 0;
    }
    if (length >= m_bufferSize) {
        return writeAll(data, length) ? size : 0;
    }
    std::memcpy(pptr(), data, length);
    pbump(static_cast<int>(length));
    return size;
}

DescriptorStreamBuf::int_type DescriptorStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return flushBuffer() ? traits_type::not_eof(c) : traits_type::eof();
    }
    const char byte = traits_type::to_char_type(c);
    if (m_buffer == nullptr) {
        return writeAll(&byte, 1) ? c : traits_type::eof();
    }
    if (!flushBuffer()) {
        return traits_type::eof();
    }
    *pptr() = byte;
    pbump(1);
    return c;
}

int DescriptorStreamBuf::sync() {
    return flushBuffer() ? 0 : -1;
}

namespace {

// ---------------------------------------------------------------------------
// Removing the temporary files when a signal ends the process.
//
// The temporary files of a write are listed in a table of paths that the
// handler can walk with async-signal-safe calls only. Only the thread that
// writes changes the table, inside a critical section that blocks the signals
// for that thread; a handler that runs meanwhile on another thread (a worker
// of the thread pool) leaves the signal for the writer to act on when the
// section ends. The commit runs in one such section, so a signal never finds
// a temporary file that already holds a target's old content.

// SIGABRT too: std::terminate raises it, for one when a worker thread of the
// writers cannot even allocate the exception it would hand over.
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU, SIGABRT};
constexpr std::size_t kTableSize = kMaxOutputsOfARun;

std::atomic<const char*> g_temporaries[kTableSize];
// 0: nobody changes the table; 1: the writer does; 2: a handler removes the
// files and ends the process.
std::atomic<int> g_tableState{0};
std::atomic<int> g_deferredSignal{0};

sigset_t cleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCleanupSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void removeListedTemporaries() {
    for (std::atomic<const char*>& entry : g_temporaries) {
        if (const char* const path = entry.load(); path != nullptr) {
            ::unlink(path);
        }
    }
}

// Removes what the table lists, then ends the process by the signal's default action.
[[noreturn]] void removeTemporariesAndDie(int signal) {
    removeListedTemporaries();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void onCleanupSignal(int signal) {
    const int savedErrno = errno;
    int expected = 0;
    if (g_tableState.compare_exchange_strong(expected, 2)) {
        removeTemporariesAndDie(signal);
    }
    if (expected == 1) {
        g_deferredSignal.store(signal);
    }
    // 2: the thread that took the first signal ends the process.
    errno = savedErrno;
}

// The writer's critical section over the table.
class TableSection {
public:
    TableSection() {
        const sigset_t signals = cleanupSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &signals, &m_saved);
        int expected = 0;
        while (!g_tableState.compare_exchange_strong(expected, 1)) {
            // A handler on another thread is removing the files and ends the process.
            ::pause();
            expected = 0;
        }
    }
    ~TableSection() {
        g_tableState.store(0);
        ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
        if (const int signal = g_deferredSignal.exchange(0); signal != 0) {
            int expected = 0;
            if (g_tableState.compare_exchange_strong(expected, 2)) {
                removeTemporariesAndDie(signal);
            }
        }
    }
    TableSection(const TableSection&) = delete;
    TableSection& operator=(const TableSection&) = delete;

private:
    sigset_t m_saved{};
};

// Inside a TableSection.
void listTemporary(const char* path) {
    for (std::atomic<const char*>& entry : g_temporaries) {
        if (entry.load() == nullptr) {
            entry.store(path);
            return;
        }
    }
    // A full table leaves this file to the commit or the destructor alone.
}

void unlistTemporary(const char* path) {
    for (std::atomic<const char*>& entry : g_temporaries) {
        if (entry.load() == path) {
            entry.store(nullptr);
        }
    }
}

// Installs the handler for the signals not ignored on entry, and restores
// the previous actions when it goes.
class SignalCleanup {
public:
    explicit SignalCleanup(bool enabled) {
        if (!enabled) {
            return;
        }
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            struct sigaction previous {};
            if (::sigaction(kCleanupSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = onCleanupSignal;
            action.sa_mask = cleanupSignalSet();
            action.sa_flags = SA_RESTART;
            if (::sigaction(kCleanupSignals[i], &action, &m_previous[i]) == 0) {
                m_installed[i] = true;
            }
        }
    }
    ~SignalCleanup() {
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            if (m_installed[i]) {
                ::sigaction(kCleanupSignals[i], &m_previous[i], nullptr);
            }
        }
    }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    struct sigaction m_previous[std::size(kCleanupSignals)]{};
    bool m_installed[std::size(kCleanupSignals)] = {};
};

// ---------------------------------------------------------------------------
// Where an output goes.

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

std::string directoryOf(const std::string& path) {
    const std::string directory = splitPath(path).directory;
    return directory.empty() ? "." : directory;
}

// The path that writing to path would create or replace: symbolic links
// followed to the end, one that leads to nothing included (it names the file
// that a plain open would create). exists says whether that file exists.
struct Resolution {
    int error = 0;
    std::string path;
    bool exists = false;
    struct stat status {};
};

Resolution resolveLinks(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows
    Resolution result;
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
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
        if (links == kMaxLinks) {
            result.error = ELOOP;
            return result;
        }
        std::string target(static_cast<std::size_t>(std::max<off_t>(status.st_size, 64)) + 1, '\0');
        ssize_t length = 0;
        while ((length = ::readlink(current.c_str(), target.data(), target.size())) ==
               static_cast<ssize_t>(target.size())) {
            target.resize(target.size() * 2);
        }
        if (length <= 0) {
            result.error = length == 0 ? ENOENT : errno;
            return result;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the link's own directory.
        std::string next = target.front() == '/' ? std::string() : splitPath(current).directory;
        next += target;
        current = std::move(next);
    }
}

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

// A rename over path would fail however long one waits: errno, or 0. Seen
// before anything is written, these faults cost nothing to report.
int replaceRefused(const std::string& path, bool isDirectory) {
    struct statx attributes {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &attributes) != 0) {
        return 0;
    }
    const auto has = [&attributes](std::uint64_t attribute) {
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
        return EBUSY;
    }
    return 0;
}

// Reports through report(action, error), and returns nullopt, when the target
// cannot be written; report may be empty for a silent check.
using FaultReport = std::function<void(std::string_view action, int error)>;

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
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
                return fail("cannot open", errno);
            }
            plan.placement = S_ISFIFO(followed.st_mode) ? Placement::Fifo : Placement::InPlace;
            return plan;
        }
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
        if (::faccessat(AT_FDCWD, directoryOf(resolved.path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            return fail("cannot create a temporary file beside", errno);
        }
        if (const int refused = replaceRefused(resolved.path, false); refused != 0) {
            return fail("cannot replace", refused);
        }
        if (const int refused = replaceRefused(directoryOf(resolved.path), true); refused != 0) {
            return fail("cannot replace", refused);
        }
        plan.placement = Placement::Temporary;
        plan.destination = resolved.path;
        return plan;
    }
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
    plan.identity = FileIdentity{directoryStatus.st_dev, directoryStatus.st_ino, parts.name};
    return plan;
}

void reportSameFile(const OutputTarget& later, const OutputTarget& earlier) {
    reportError("cannot write " + later.role + " '" + printable(later.path) +
                "': it names the same file as the " + earlier.role + " '" + printable(earlier.path) + "'");
}

// Reports each target whose identity equals an earlier one's; false when any does.
bool reportSharedIdentities(std::span<const OutputTarget> targets,
                            const std::vector<std::optional<FileIdentity>>& identities,
                            std::vector<bool>* reported = nullptr) {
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

// Six letters or digits, from the kernel's random source when it answers.
void fillRandomSuffix(char* suffix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                                 static_cast<unsigned long long>(std::time(nullptr)) ^
                                 ++counter * 0xBF58476D1CE4E5B9ULL;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        suffix[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    }
}

// A hidden name beside destination, with room left for the suffix within the
// 255 bytes a name may have. The last six characters are to be filled.
std::string hiddenNameBeside(const std::string& destination) {
    constexpr std::size_t kKeptNameBytes = 200;
    const PathParts parts = splitPath(destination);
    return parts.directory + "." + parts.name.substr(0, kKeptNameBytes) + ".coarsen-XXXXXX";
}

bool exchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// ---------------------------------------------------------------------------
// One output on its way to its target; see writeOutputFiles.

class OutputFile {
public:
    OutputFile(OutputJob job, Plan plan, Progress* progress)
        : m_job(std::move(job)),
          m_plan(std::move(plan)),
          m_progress(progress),
          m_buffer(-1, m_plan.placement == Placement::Temporary ? kOutputBlockBytes : 0),
          m_stream(&m_buffer) {
        if (m_progress != nullptr && m_progress->isEnabled()) {
            m_buffer.setProgress(m_progress);
        }
    }
    ~OutputFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        try {
            removeTemporary();
        } catch (...) {
            // Out of memory for the message: the file stays unnamed.
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Placement placement() const { return m_plan.placement; }
    const Plan& plan() const { return m_plan; }
    const OutputTarget& target() const { return m_job.target; }

    // Creates the temporary file, or opens the target to write in place.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // Runs the job into the file.
    void write() {
        if (m_progress != nullptr) {
            m_progress->beginWriting(m_job.target.role.c_str(), m_job.lines);
        }
        m_job.write(m_stream);
    }
    // Writes out what is buffered, syncs a temporary file and closes it;
    // reports and returns false when any of it failed.
    bool close();

    // The commit, inside a TableSection. install() puts the new content in
    // place of the target; restore() undoes it; discardOld() removes the old
    // content once every output is installed.
    bool install(bool* exchangeWorks);
    void restore();
    void discardOld();
    void unlist() {
        if (!m_temporary.empty()) {
            unlistTemporary(m_temporary.c_str());
        }
    }

    void report(std::string_view action, int error) const {
        clearProgress();
        reportFileError(action, m_job.target.role, m_job.target.path, error);
    }
    void reportText(std::string_view message) const {
        clearProgress();
        reportError(message);
    }

private:
    enum class Installed { No, Exchanged, Created, Replaced };

    bool openTemporary();
    bool openInPlace();
    bool createHiddenLink(std::string* name, bool* moved);
    void removeTemporary();
    void clearProgress() const {
        if (m_progress != nullptr) {
            m_progress->clear();
        }
    }

    OutputJob m_job;
    Plan m_plan;
    Progress* m_progress;
    // The temporary file's path, listed for the signal handler while the
    // name exists; never changed while listed.
    std::string m_temporary;
    bool m_temporaryExists = false;
    bool m_keepTemporary = false;  // it holds a target's old content that could not be put back
    std::string m_backup;          // the old content when the swap could not be had in one step
    Installed m_installed = Installed::No;
    int m_fd = -1;
    DescriptorStreamBuf m_buffer;
    std::ostream m_stream;
};

bool OutputFile::open() {
    switch (m_plan.placement) {
        case Placement::Temporary:
            return openTemporary();
        case Placement::StandardStream:
            m_fd = ::fcntl(m_plan.standardStream, F_DUPFD_CLOEXEC, 0);
            if (m_fd < 0) {
                report("cannot open", errno);
                return false;
            }
            m_buffer.setDescriptor(m_fd);
            return true;
        case Placement::InPlace:
        case Placement::Fifo:
            return openInPlace();
    }
    return false;
}

bool OutputFile::openInPlace() {
    // No O_CREAT: a device or FIFO that went away is no file to create here.
    m_fd = ::open(m_job.target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (m_fd < 0) {
        report("cannot open", errno);
        return false;
    }
    m_buffer.setDescriptor(m_fd);
    return true;
}

bool OutputFile::openTemporary() {
    const bool replacing = (m_plan.status.st_mode & S_IFMT) == S_IFREG;
    // Every allocation comes before the file exists, so that running out of
    // memory cannot leave it unnamed.
    m_temporary = hiddenNameBeside(m_plan.destination);
    char* const suffix = m_temporary.data() + m_temporary.size() - 6;
    constexpr int kAttempts = 100;
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && fd < 0 && error == EEXIST; ++attempt) {
        fillRandomSuffix(suffix);
        const TableSection section;
        fd = ::openat(AT_FDCWD, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_temporaryExists = true;
            listTemporary(m_temporary.c_str());
        } else {
            error = errno;
        }
    }
    if (fd < 0) {
        report(replacing ? "cannot create a temporary file beside" : "cannot open", error);
        return false;
    }
    mode_t mode = 0666 & ~currentUmask();
    if (replacing) {
        mode = m_plan.status.st_mode & 07777;
        if ((m_plan.status.st_uid != ::geteuid() || m_plan.status.st_gid != ::getegid()) &&
            ::fchown(fd, m_plan.status.st_uid, m_plan.status.st_gid) != 0) {
            // Only a privileged process may give a file away; the new file
            // then belongs to whoever runs coarsen, as a newly created one would.
        }
    }
    if (::fchmod(fd, mode) != 0) {
        report("cannot set the permissions of", errno);
        ::close(fd);
        removeTemporary();
        return false;
    }
    m_fd = fd;
    m_buffer.setDescriptor(fd);
    return true;
}

bool OutputFile::close() {
    bool written = m_buffer.flushBuffer();
    int error = m_buffer.error();
    written = written && !m_stream.fail();
    if (written && m_plan.placement == Placement::Temporary && ::fsync(m_fd) != 0) {
        // Durable before its rename, as git and SQLite make theirs; a full
        // disk may show only here.
        error = errno;
        written = false;
    }
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 && errno != EINTR && written) {
        error = errno;
        written = false;
    }
    if (!written) {
        report("cannot write", error);
    }
    return written;
}

// A new hidden name beside the destination for the target's old content: a
// second link to it, or, where links cannot be made, the old name moved.
bool OutputFile::createHiddenLink(std::string* name, bool* moved) {
    *moved = false;
    *name = hiddenNameBeside(m_plan.destination);
    char* const suffix = name->data() + name->size() - 6;
    const char* const destination = m_plan.destination.c_str();
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        fillRandomSuffix(suffix);
        if (::linkat(AT_FDCWD, destination, AT_FDCWD, name->c_str(), 0) == 0) {
            return true;
        }
        error = errno;
    }
    if (error != EEXIST) {
        // No second link here (EPERM for a file of another user, a file
        // system without links): the target is missing until the rename.
        if (::renameat2(AT_FDCWD, destination, AT_FDCWD, name->c_str(), RENAME_NOREPLACE) == 0 ||
            (exchangeUnsupported(errno) && ::renameat(AT_FDCWD, destination, AT_FDCWD, name->c_str()) == 0)) {
            *moved = true;
            return true;
        }
        error = errno;
    }
    report("cannot replace", error);
    name->clear();
    return false;
}

bool OutputFile::install(bool* exchangeWorks) {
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
                report("cannot replace", errno);
                return false;
            }
            *exchangeWorks = false;
        }
        if (exists) {
            bool moved = false;
            if (!createHiddenLink(&m_backup, &moved)) {
                return false;
            }
            if (::renameat(AT_FDCWD, temporary, AT_FDCWD, destination) != 0) {
                const int error = errno;
                report("cannot replace", error);
                // The old name back if it was moved, else the second link goes.
                if (moved ? ::renameat(AT_FDCWD, m_backup.c_str(), AT_FDCWD, destination) != 0
                          : ::unlink(m_backup.c_str()) != 0) {
                    reportText((moved ? "cannot restore " + m_job.target.role + " '" +
                                            printable(m_job.target.path) + "': "
                                      : "cannot remove temporary file '" + printable(m_backup) + "': ") +
                               describeError(errno) +
                               (moved ? "; its old content is in '" + printable(m_backup) + "'" : ""));
                }
                m_backup.clear();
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
            report("cannot replace", errno);
            return false;
        }
        // Created meanwhile: replace it as an existing one.
    }
    report("cannot replace", EEXIST);
    return false;
}

void OutputFile::restore() {
    const char* const temporary = m_temporary.c_str();
    const char* const destination = m_plan.destination.c_str();
    const auto failed = [this](const std::string& where) {
        reportText("cannot restore " + m_job.target.role + " '" + printable(m_job.target.path) +
                   "': " + describeError(errno) + where);
    };
    switch (m_installed) {
        case Installed::No:
            return;
        case Installed::Exchanged:
            if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_EXCHANGE) != 0) {
                failed("; its old content is in '" + printable(m_temporary) + "'");
                m_keepTemporary = true;
                unlistTemporary(m_temporary.c_str());
            }
            break;
        case Installed::Created:
            if (::renameat(AT_FDCWD, destination, AT_FDCWD, temporary) == 0) {
                m_temporaryExists = true;
            } else if (::unlink(destination) != 0) {
                failed("; it did not exist before the run");
            }
            break;
        case Installed::Replaced:
            if (::renameat(AT_FDCWD, m_backup.c_str(), AT_FDCWD, destination) != 0) {
                failed("; its old content is in '" + printable(m_backup) + "'");
            }
            m_backup.clear();
            break;
    }
    m_installed = Installed::No;
}

void OutputFile::discardOld() {
    const std::string* old = nullptr;
    if (m_installed == Installed::Exchanged) {
        old = &m_temporary;
        m_temporaryExists = false;
    } else if (m_installed == Installed::Replaced && !m_backup.empty()) {
        old = &m_backup;
    }
    if (old != nullptr && ::unlink(old->c_str()) != 0 && errno != ENOENT) {
        reportText("warning: cannot remove '" + printable(*old) + "', the old content of " +
                   m_job.target.role + " '" + printable(m_job.target.path) + "': " + describeError(errno));
    }
    m_backup.clear();
}

void OutputFile::removeTemporary() {
    if (m_temporary.empty()) {
        return;
    }
    int error = 0;
    {
        const TableSection section;
        unlistTemporary(m_temporary.c_str());
        if (m_temporaryExists && !m_keepTemporary && ::unlink(m_temporary.c_str()) != 0 && errno != ENOENT) {
            error = errno;
        }
        m_temporaryExists = false;
    }
    if (error != 0) {
        reportText("cannot remove temporary file '" + printable(m_temporary) + "': " + describeError(error));
    }
}

// Syncs each directory that received a new name once; false, reported for
// the first output in it, when a sync failed.
bool syncDirectories(const std::vector<std::unique_ptr<OutputFile>>& files) {
    std::vector<std::pair<dev_t, ino_t>> synced;
    for (const auto& file : files) {
        if (file->placement() != Placement::Temporary) {
            continue;
        }
        const std::string directory = directoryOf(file->plan().destination);
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES) {
                continue;  // a directory that cannot be read cannot be synced either
            }
            file->report("cannot replace", errno);
            return false;
        }
        struct stat status {};
        const bool known = ::fstat(fd, &status) == 0;
        const std::pair<dev_t, ino_t> key{status.st_dev, status.st_ino};
        bool ok = true;
        if (!known || std::find(synced.begin(), synced.end(), key) == synced.end()) {
            synced.push_back(key);
            if (::fsync(fd) != 0 && errno != EINVAL) {
                file->report("cannot replace", errno);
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
        } else if (now.path != files[i]->plan().destination || (now.exists && !S_ISREG(now.status.st_mode))) {
            files[i]->reportText("cannot replace " + files[i]->target().role + " '" +
                                 printable(files[i]->target().path) +
                                 "': it leads to another file than when the run started");
            ok = false;
        }
    }
    return ok;
}

bool commit(const std::vector<std::unique_ptr<OutputFile>>& files) {
    // Signals wait until the commit is done or undone.
    const TableSection section;
    if (!recheckTargets(files)) {
        return false;
    }
    bool exchangeWorks = true;
    std::size_t installed = 0;
    // An output that fails to go in undoes its own part.
    bool ok = true;
    while (ok && installed < files.size()) {
        ok = files[installed]->install(&exchangeWorks);
        installed += ok ? 1 : 0;
    }
    ok = ok && syncDirectories(files);
    if (!ok) {
        while (installed > 0) {
            files[--installed]->restore();
        }
        return false;
    }
    for (const auto& file : files) {
        file->discardOld();
        file->unlist();
    }
    return true;
}

}  // namespace

bool checkOutputTargets(std::span<const OutputTarget> targets) {
    std::vector<std::optional<FileIdentity>> identities;
    bool ok = true;
    for (const OutputTarget& target : targets) {
        const std::optional<Plan> plan =
            planOutput(target.path, [&target](std::string_view action, int error) {
                reportFileError(action, target.role, target.path, error);
            });
        ok = ok && plan.has_value();
        identities.push_back(plan ? plan->identity : std::nullopt);
    }
    return reportSharedIdentities(targets, identities) && ok;
}

bool checkDistinctOutputs(std::span<const OutputTarget> targets) {
    std::vector<std::optional<FileIdentity>> identities;
    for (const OutputTarget& target : targets) {
        identities.push_back(planOutput(target.path, {}).value_or(Plan{}).identity);
    }
    return reportSharedIdentities(targets, identities);
}

struct OutputSet::State {
    explicit State(const OutputOptions& given) : options(given), cleanup(given.removeTemporariesOnSignal) {}
    OutputOptions options;
    // Declared before the files, so that the handler outlives every temporary file.
    SignalCleanup cleanup;
    std::vector<std::unique_ptr<OutputFile>> files;
    bool ok = true;
};

OutputSet::OutputSet(const OutputOptions& options) : m_state(std::make_unique<State>(options)) {}

OutputSet::~OutputSet() = default;

bool OutputSet::add(std::span<const OutputJob> jobs, bool holdFifoContent) {
    State& state = *m_state;
    if (!state.ok) {
        return false;
    }
    Progress* const progress = state.options.progress;
    const auto clearProgress = [progress] {
        if (progress != nullptr) {
            progress->clear();
        }
    };
    // The paths again: one may have changed while the inputs were read.
    std::vector<OutputTarget> targets;
    std::vector<std::optional<FileIdentity>> identities;
    for (const auto& file : state.files) {
        targets.push_back(file->target());
        identities.push_back(file->plan().identity);
    }
    const std::size_t earlier = state.files.size();
    std::vector<std::optional<Plan>> plans;
    bool ok = true;
    for (const OutputJob& job : jobs) {
        targets.push_back(job.target);
        plans.push_back(planOutput(job.target.path, [&](std::string_view action, int error) {
            clearProgress();
            reportFileError(action, job.target.role, job.target.path, error);
        }));
        ok = ok && plans.back().has_value();
        identities.push_back(plans.back() ? plans.back()->identity : std::nullopt);
    }
    clearProgress();
    // Pairs among the earlier outputs were reported when they were added.
    for (std::size_t later = earlier; later < targets.size(); ++later) {
        for (std::size_t other = 0; other < later; ++other) {
            if (identities[later] && identities[other] && *identities[later] == *identities[other]) {
                reportSameFile(targets[later], targets[other]);
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        state.ok = false;
        return false;
    }

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        OutputJob job = jobs[i];
        if (holdFifoContent && plans[i]->placement == Placement::Fifo) {
            std::ostringstream content;
            job.write(content);
            job.write = [text = std::move(content).str()](std::ostream& out) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                out.flush();
            };
        }
        state.files.push_back(std::make_unique<OutputFile>(std::move(job), std::move(*plans[i]), progress));
    }
    // Every new output but the FIFOs is opened, then each that opened is
    // written, even after a failure, so that one run names every fault.
    for (std::size_t i = earlier; i < state.files.size(); ++i) {
        if (state.files[i]->placement() != Placement::Fifo) {
            ok = state.files[i]->open() && ok;
        }
    }
    for (std::size_t i = earlier; i < state.files.size(); ++i) {
        if (state.files[i]->isOpen()) {
            state.files[i]->write();
            ok = state.files[i]->close() && ok;
        }
    }
    state.ok = ok;
    return ok;
}

void OutputSet::removeLast() {
    if (!m_state->files.empty()) {
        m_state->files.pop_back();
    }
}

bool OutputSet::commit() {
    State& state = *m_state;
    // Opening a FIFO waits for its reader: only once everything else succeeded.
    for (const auto& file : state.files) {
        if (state.ok && file->placement() == Placement::Fifo) {
            state.ok = file->open();
            if (state.ok) {
                file->write();
                state.ok = file->close();
            }
        }
    }
    state.ok = state.ok && coarsen::commit(state.files);
    return state.ok;
}

bool writeOutputFiles(std::span<const OutputJob> jobs, const OutputOptions& options) {
    OutputSet outputs(options);
    return outputs.add(jobs) && outputs.commit();
}

}  // namespace coarsen

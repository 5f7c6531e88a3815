/*
 * Takes one output from an unopened plan to a closed, complete file. open() follows the plan's
 * placement: a new hidden temporary, a duplicate of a standard stream, or the target itself.
 * write() runs the job into the stream, and close() then flushes, syncs a temporary and reports
 * what went wrong on the way. The temporary's name is shared with the signal cleanup's table, so
 * creating, listing, unlisting and removing it happen inside a TableSection. PreparedLine gives
 * the noexcept steps messages in room reserved beforehand.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <utility>

#include "Diagnostics.h"
#include "Progress.h"
#include "SignalCleanup.h"

namespace coarsen::detail {

// Writes exactly six characters and no terminating zero. The names need not be unpredictable, only
// rarely equal: O_EXCL in openTemporary() finds a clash, and the loop there tries again.
void fillRandomSuffix(char* suffix) noexcept {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        // The counter makes two calls within one second differ, when process id and time are the
        // same.
        unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                                 static_cast<unsigned long long>(std::time(nullptr)) ^
                                 ++counter * 0xBF58476D1CE4E5B9ULL;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // sizeof counts the closing zero, so the divisor is 62: byte 200 gives index 14, the
        // letter o.
        suffix[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    }
}

// The same directory means the same file system, which a rename needs. "out/map.txt" gives
// "out/.map.txt.coarsen-XXXXXX"; the longest name is 1 + 200 + 9 + 6 = 216 bytes.
std::string hiddenNameBeside(const std::string& destination) {
    constexpr std::size_t kKeptNameBytes = 200;
    const PathParts parts = splitPath(destination);
    return parts.directory + "." + parts.name.substr(0, kKeptNameBytes) + ".coarsen-XXXXXX";
}

// Tells a kernel or file system that lacks the exchange from an exchange that was tried and
// failed.
bool exchangeUnsupported(int error) noexcept {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

namespace {

mode_t currentUmask() {
    // umask() shows the mask only by replacing it, hence the second call that puts it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

void PreparedLine::reserve(std::size_t capacity) {
    static constexpr std::string_view kPrefix = "coarsen: ";
    // Nine bytes of prefix and one for the line feed: a request for 100 makes 110. The buffer only
    // grows, and old text need not be copied because a new line starts here.
    capacity += kPrefix.size() + 1;
    if (capacity > m_capacity) {
        m_data = std::make_unique<char[]>(capacity);
        m_capacity = capacity;
    }
    m_size = 0;
    text(kPrefix);
}

PreparedLine& PreparedLine::text(std::string_view piece) noexcept {
    // One byte stays for the line feed.
    const std::size_t room = m_capacity > m_size ? m_capacity - m_size - 1 : 0;
    // With capacity 110 and 100 bytes used, 9 bytes fit, so a piece of 20 loses its last 11.
    const std::size_t length = std::min(room, piece.size());
    if (length > 0) {
        std::memcpy(m_data.get() + m_size, piece.data(), length);
        m_size += length;
    }
    return *this;
}

// Escapes straight into the buffer, with the room left as the limit, so that no string has to be
// made.
PreparedLine& PreparedLine::shown(std::string_view piece) noexcept {
    if (m_capacity > m_size + 1) {
        m_size += printableInto(piece, m_data.get() + m_size, m_capacity - m_size - 1);
    }
    return *this;
}

void PreparedLine::report() noexcept {
    if (m_data == nullptr) {
        return;
    }
    // This byte is there because text() and shown() both stop one short of the capacity.
    m_data[m_size++] = '\n';
    try {
        std::cerr.write(m_data.get(), static_cast<std::streamsize>(m_size));
        std::cerr.flush();
    } catch (...) {
        // A stream that throws loses the line; the commit goes on.
    }
    m_size = 0;
    text("coarsen: ");
}

// Members are initialized in the order of the header, so m_plan is already filled when m_buffer
// reads the placement. Size 0 selects line mode for everything but a temporary file.
OutputFile::OutputFile(OutputJob job, Plan plan, Progress* progress)
    : m_job(std::move(job)),
      m_plan(std::move(plan)),
      m_progress(progress),
      m_buffer(-1, m_plan.placement == Placement::Temporary ? kOutputBlockBytes : 0),
      m_stream(&m_buffer) {
    if (m_progress != nullptr && m_progress->isEnabled()) {
        m_buffer.setProgress(m_progress);
    }
}

OutputFile::~OutputFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    try {
        removeTemporary();
    } catch (...) {
        // Out of memory for the message: the file stays unnamed.
    }
}

// Write failures are not looked at here; they stay in the stream and its buffer until close().
void OutputFile::write() {
    if (m_progress != nullptr) {
        m_progress->beginWriting(m_job.target.role.c_str(), m_job.lines);
    }
    m_job.write(m_stream);
}

void OutputFile::clearProgress() const noexcept {
    if (m_progress != nullptr) {
        m_progress->clear();
    }
}

void OutputFile::report(std::string_view action, int error) const {
    clearProgress();
    reportFileError(action, m_job.target.role, m_job.target.path, error);
}

void OutputFile::reportText(std::string_view message) const {
    clearProgress();
    reportError(message);
}

void OutputFile::reportPrepared(PreparedLine& line, std::string_view action, int error) const noexcept {
    clearProgress();
    line.text(action).text(" ").text(m_job.target.role).text(" '").shown(m_job.target.path).text("': ");
    line.text(describeError(error)).report();
}

// Removes only the table entry; the file itself stays.
void OutputFile::unlist() noexcept {
    if (!m_temporary.empty()) {
        unlistTemporary(m_temporary.c_str());
    }
}

bool OutputFile::open() {
    switch (m_plan.placement) {
        case Placement::Temporary:
            return openTemporary();
        case Placement::StandardStream:
            // A duplicate shares the file offset, so the output follows what was already printed,
            // and close() leaves the process's own stream open.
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
    // The suffix is rewritten in place, so the string never reallocates between attempts.
    char* const suffix = m_temporary.data() + m_temporary.size() - 6;
    constexpr int kAttempts = 100;
    int fd = -1;
    int error = EEXIST;
    // Only a name already taken is worth another try; any other error ends the loop. Starting
    // error at EEXIST lets the first attempt run.
    for (int attempt = 0; attempt < kAttempts && fd < 0 && error == EEXIST; ++attempt) {
        fillRandomSuffix(suffix);
        const TableSection section;
        // Mode 0600 keeps the content from other users until fchmod() below sets the final bits.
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
    // With umask 022 a new file gets 0644; a replaced one keeps its own bits, set-id and sticky
    // included.
    mode_t mode = 0666 & ~currentUmask();
    if (replacing) {
        mode = m_plan.status.st_mode & 07777;
        if ((m_plan.status.st_uid != ::geteuid() || m_plan.status.st_gid != ::getegid()) &&
            ::fchown(fd, m_plan.status.st_uid, m_plan.status.st_gid) != 0) {
            // Only a privileged process may give a file away; the new file
            // then belongs to whoever runs coarsen, as a newly created one would.
        }
    }
    // Comes after fchown(), since a change of owner may clear the set-id bits.
    if (::fchmod(fd, mode) != 0) {
        report("cannot set the permissions of", errno);
        ::close(fd);
        removeTemporary();
        return false;
    }
    // Set only once everything succeeded, so isOpen() means ready for write().
    m_fd = fd;
    m_buffer.setDescriptor(fd);
    return true;
}

// Needs an open descriptor, and closes it whatever failed before. The first error found is the one
// reported.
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
    // On Linux the descriptor is gone even after EINTR, so that is neither retried nor counted as
    // a failure.
    if (closed != 0 && errno != EINTR && written) {
        error = errno;
        written = false;
    }
    if (!written) {
        report("cannot write", error);
    }
    return written;
}

// May run twice, as after a failed fchmod() and again in the destructor: m_temporaryExists is then
// false and nothing is unlinked. A file already gone is no error.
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
        // Reported after the section has ended, because building this message allocates.
        reportText("cannot remove temporary file '" + printable(m_temporary) + "': " + describeError(error));
    }
}

}  // namespace coarsen::detail

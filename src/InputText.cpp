#include "InputText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace coarsen {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMinimumBlockSize = std::size_t{1} << 12;

}  // namespace

InputText::InputText(const std::string& path) {
    const bool standardInput = path == kStandardInputPath;
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    m_opened = true;
    // A regular file is mapped from where its descriptor stands; one that
    // says it is empty may still hold bytes (as /proc files do) and is read.
    struct stat status {};
    const off_t offset = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (offset >= 0 && status.st_size > offset) {
        const auto length = static_cast<std::size_t>(status.st_size);
        void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_mapped = true;
            m_data = static_cast<const char*>(mapped);
            m_size = length;
            m_skipped = static_cast<std::size_t>(offset);
        }
    }
    if (!m_mapped) {
        readWhole(fd);
    }
    if (!standardInput) {
        ::close(fd);
    }
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text().starts_with(kByteOrderMark)) {
        m_skipped += kByteOrderMark.size();
    }
}

void InputText::readWhole(int fd) {
    std::size_t used = 0;
    m_buffer.resize(kMinimumBlockSize);
    for (;;) {
        if (used == m_buffer.size()) {
            m_buffer.resize(m_buffer.size() * 2);
        }
        const ssize_t got = ::read(fd, m_buffer.data() + used, std::min(m_buffer.size() - used, kBlockSize));
        if (got > 0) {
            used += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            m_readError = errno;
            // The unfinished line was never read whole.
            const std::string_view read(m_buffer.data(), used);
            const std::size_t lastLineFeed = read.rfind('\n');
            used = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
            break;
        }
    }
    m_data = m_buffer.data();
    m_size = used;
}

InputText::~InputText() {
    if (m_mapped) {
        ::munmap(const_cast<char*>(m_data), m_size);
    }
}

void InputText::release(std::size_t begin, std::size_t end) const {
    if (!m_mapped) {
        return;
    }
    static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages only: the pages at the ends may hold a neighbour's lines.
    const char* const first = text().data() + begin;
    const char* const last = text().data() + end;
    const char* const firstPage = first + (kPage - reinterpret_cast<std::uintptr_t>(first) % kPage) % kPage;
    const char* const lastPage = last - reinterpret_cast<std::uintptr_t>(last) % kPage;
    if (firstPage < lastPage) {
        ::madvise(const_cast<char*>(firstPage), static_cast<std::size_t>(lastPage - firstPage),
                  MADV_DONTNEED);
    }
}

}  // namespace coarsen

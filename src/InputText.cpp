#include "InputText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace coarsen {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMinimumBlockSize = std::size_t{1} << 12;

// Enough of an input's first bytes to tell its compression.
constexpr std::size_t kMagicBytes = 4;

std::atomic<bool> g_standardInputClosed{false};

// Gives the whole pages of mapped bytes inside [begin, end) back to the
// system; the pages at the ends may hold bytes still to be read.
void releasePages(const char* begin, const char* end) {
    static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const char* const firstPage = begin + (kPage - reinterpret_cast<std::uintptr_t>(begin) % kPage) % kPage;
    const char* const lastPage = end - reinterpret_cast<std::uintptr_t>(end) % kPage;
    if (firstPage < lastPage) {
        ::madvise(const_cast<char*>(firstPage), static_cast<std::size_t>(lastPage - firstPage),
                  MADV_DONTNEED);
    }
}

// The mapped inputs the SIGBUS handler knows. A file that shrinks under its
// mapping raises SIGBUS on the first touch of a page past its new end, in
// whichever thread reads it; the handler maps zeros over the rest of the
// mapping and notes it, so that the reading ends and the size check reports
// the file. Reading the file into memory instead would cost a copy of it: a
// fifth of the load on every core.
struct GuardedMapping {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};
constexpr int kGuardedMappings = 64;
GuardedMapping g_mappings[kGuardedMappings];
struct sigaction g_previousAction {};

void onBusError(int number, siginfo_t* info, void* /*context*/) {
    static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0) {
        for (GuardedMapping& mapping : g_mappings) {
            const std::uintptr_t begin = mapping.begin.load();
            const std::uintptr_t end = mapping.end.load();
            if (address >= begin && address < end) {
                const std::uintptr_t page = address - address % kPage;
                // mmap is a plain system call, safe in a handler in practice.
                // NOLINTNEXTLINE(performance-no-int-to-ptr): the page of the faulting address
                auto* const start = reinterpret_cast<void*>(page);
                void* const zeros =
                    ::mmap(start, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
                if (zeros != MAP_FAILED) {
                    mapping.faulted.store(true);
                    return;
                }
            }
        }
    }
    // Not ours: the handler before this one, or the default, takes it when
    // the faulting access runs again; a signal sent is sent again.
    ::sigaction(SIGBUS, &g_previousAction, nullptr);
    if (info->si_code <= 0) {
        ::raise(number);
    }
}

void installBusErrorHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousAction);
    });
}

int guardMapping(const char* data, std::size_t size) {
    installBusErrorHandler();
    for (int slot = 0; slot < kGuardedMappings; ++slot) {
        std::uintptr_t expected = 0;
        GuardedMapping& mapping = g_mappings[slot];
        if (mapping.begin.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(data))) {
            mapping.faulted.store(false);
            mapping.end.store(reinterpret_cast<std::uintptr_t>(data) + size);
            return slot;
        }
    }
    return -1;  // more inputs open at once than slots: left unguarded
}

void unguardMapping(int slot) {
    if (slot >= 0) {
        g_mappings[slot].end.store(0);
        g_mappings[slot].begin.store(0);
    }
}

}  // namespace

void releaseTextPages(const char* begin, const char* end) {
    if (begin < end) {
        releasePages(begin, end);
    }
}

void noteStandardInputClosed() {
    g_standardInputClosed.store(true);
}

std::size_t inputReadBound() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    std::size_t bound = pages > 0 ? static_cast<std::size_t>(pages) * page : SIZE_MAX;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            bound = std::min<std::size_t>(bound, limit.rlim_cur);
        }
    }
    return std::max(bound / 2, kMinimumBlockSize);
}

std::string describeTextFault(TextFault fault, long long bound) {
    switch (fault) {
        case TextFault::none:
            break;
        case TextFault::shrank:
            return "the file shrank while it was read";
        case TextFault::changed:
            return "the file changed while it was read";
        case TextFault::tooLarge:
            return "it holds more than " + std::to_string(bound) +
                   " bytes, half of the memory the run may use";
        case TextFault::corruptGzip:
            return "its gzip data is corrupt";
        case TextFault::truncatedGzip:
            return "its gzip data is cut short";
        case TextFault::corruptZstd:
            return "its zstd data is corrupt";
        case TextFault::truncatedZstd:
            return "its zstd data is cut short";
    }
    return {};
}

ColumnMemory growColumnMemory(ColumnMemory memory, std::size_t bytes) {
    static const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes <= memory.capacity) {
        return memory;
    }
    if (bytes > SIZE_MAX - kPage) {
        throw std::bad_alloc();
    }
    const std::size_t capacity = (bytes + kPage - 1) / kPage * kPage;
    void* const data =
        memory.data == nullptr
            ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
            : ::mremap(memory.data, memory.capacity, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return {data, capacity};
}

void freeColumnMemory(ColumnMemory memory) {
    if (memory.data != nullptr) {
        ::munmap(memory.data, memory.capacity);
    }
}

InputText::InputText(const std::string& path, bool deferDecoding) {
    const bool standardInput = path == kStandardInputPath;
    if (standardInput && g_standardInputClosed.load()) {
        m_opened = true;
        m_readError = EBADF;
        return;
    }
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
        // The guard is in place before the first byte is touched.
        installBusErrorHandler();
        void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_mapped = true;
            m_data = static_cast<const char*>(mapped);
            m_size = length;
            m_skipped = static_cast<std::size_t>(offset);
            m_guard = guardMapping(m_data, m_size);
        }
    }
    if (m_mapped) {
        const std::string_view bytes(m_data + m_skipped, m_size - m_skipped);
        if (const Compression kind = compressionOf(bytes); kind != Compression::none) {
            const char* const mapped = m_data;
            const std::size_t length = m_size;
            const std::size_t offset = m_skipped;
            m_mapped = false;
            m_data = "";
            m_size = 0;
            m_skipped = 0;
            if (deferDecoding) {
                m_pending.kind = kind;
                m_pending.mapped = mapped;
                m_pending.mappedLength = length;
                m_pending.offset = offset;
            } else {
                decodeMapped(kind, fd, mapped, length, offset, nullptr);
            }
        }
    } else {
        readWhole(fd, deferDecoding);
    }
    if (m_pending.kind != Compression::none) {
        m_pending.fd = fd;
        m_pending.closeFd = !standardInput;
        return;
    }
    if (m_mapped) {
        m_fd = fd;
    } else if (!standardInput) {
        ::close(fd);
    }
    if (!m_decoded) {
        skipByteOrderMark();
    }
}

void InputText::skipByteOrderMark() {
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text().starts_with(kByteOrderMark)) {
        m_skipped += kByteOrderMark.size();
    }
}

void InputText::decodeMapped(Compression kind, int fd, const char* mapped, std::size_t length,
                             std::size_t offset, DecodeListener* listener) {
    decode(kind, mapped + offset, length - offset, -1, listener);
    // The compressed file is read whole now: a shrink shows as for a mapped text.
    struct stat after {};
    const bool faulted = m_guard >= 0 && g_mappings[m_guard].faulted.load();
    if (faulted || (::fstat(fd, &after) == 0 && static_cast<std::size_t>(after.st_size) < length)) {
        m_decodeFault = TextFault::shrank;
    }
    unguardMapping(m_guard);
    m_guard = -1;
    ::munmap(const_cast<char*>(mapped), length);
}

void InputText::decodeDeferred(DecodeListener& listener) {
    if (m_pending.kind == Compression::none) {
        return;
    }
    try {
        if (m_pending.mapped != nullptr) {
            const char* const mapped = std::exchange(m_pending.mapped, nullptr);
            decodeMapped(m_pending.kind, m_pending.fd, mapped, m_pending.mappedLength, m_pending.offset,
                         &listener);
        } else {
            decode(m_pending.kind, m_pending.first.data(), m_pending.first.size(), m_pending.fd, &listener);
        }
    } catch (...) {
        endPending();
        throw;
    }
    endPending();
}

void InputText::endPending() {
    if (m_pending.mapped != nullptr) {
        unguardMapping(m_guard);
        m_guard = -1;
        ::munmap(const_cast<char*>(m_pending.mapped), m_pending.mappedLength);
    }
    if (m_pending.closeFd) {
        ::close(m_pending.fd);
    }
    m_pending = {};
}

void InputText::readWhole(int fd, bool deferDecoding) {
    m_bound = inputReadBound();
    std::size_t used = 0;
    m_buffer = growColumnMemory(m_buffer, kMinimumBlockSize);
    char* data = static_cast<char*>(m_buffer.data);
    // Whether the first bytes were looked at for a magic number.
    bool looked = false;
    bool ended = false;
    for (;;) {
        if (!looked && (used >= kMagicBytes || ended)) {
            looked = true;
            if (const Compression kind = compressionOf({data, used}); kind != Compression::none) {
                // The bytes read so far become the first input of the decoding.
                std::string first(data, used);
                if (deferDecoding) {
                    m_pending.kind = kind;
                    m_pending.first = std::move(first);
                } else {
                    decode(kind, first.data(), first.size(), fd);
                }
                return;
            }
        }
        if (used == m_buffer.capacity) {
            if (used >= m_bound) {
                // Full: one byte more tells an input of just this size from a longer one.
                char probe = 0;
                ssize_t got = 0;
                do {
                    got = ::read(fd, &probe, 1);
                } while (got < 0 && errno == EINTR);
                m_tooLarge = got > 0;
                if (got < 0) {
                    m_readError = errno;
                }
                break;
            }
            // Doubled up to the bound; the pages move, nothing is copied.
            m_buffer = growColumnMemory(m_buffer, std::min(m_buffer.capacity * 2, m_bound));
            data = static_cast<char*>(m_buffer.data);
        }
        const ssize_t got = ::read(fd, data + used, std::min(m_buffer.capacity - used, kBlockSize));
        if (got > 0) {
            used += static_cast<std::size_t>(got);
        } else if (got == 0) {
            if (!looked && compressionOf({data, used}) != Compression::none) {
                ended = true;
                continue;  // a few bytes of a compressed stream: decoded above
            }
            break;
        } else if (errno != EINTR) {
            m_readError = errno;
            break;
        }
    }
    if (m_readError != 0 || m_tooLarge) {
        // The unfinished line was never read whole.
        const std::string_view read(data, used);
        const std::size_t lastLineFeed = read.rfind('\n');
        used = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
    }
    m_data = data;
    m_size = used;
}

void InputText::decode(Compression kind, const char* start, std::size_t size, int fd,
                       DecodeListener* listener) {
    m_bound = inputReadBound();
    m_decoded = true;
    Decompressor decoder(kind);
    std::vector<char> block;
    const char* in = start;
    const char* inEnd = start + size;
    // The part of [start, start + size) given back to the system so far.
    const char* released = start;
    bool inputDone = fd < 0;
    std::size_t used = 0;
    // Room for four times a mapped input at first, a common ratio of text:
    // the text then seldom moves, which stops any reading beside the decoding.
    // The pages past the text are never touched.
    const std::size_t guess = fd < 0 && size <= m_bound / 4 ? 4 * size : 0;
    m_buffer =
        growColumnMemory(m_buffer, std::min(std::max(guess, kBlockSize), std::max(m_bound, kBlockSize)));
    m_data = static_cast<char*>(m_buffer.data);
    Decompressor::Status status = Decompressor::Status::more;
    const auto fault = [kind](bool corrupt) {
        if (kind == Compression::gzip) {
            return corrupt ? TextFault::corruptGzip : TextFault::truncatedGzip;
        }
        return corrupt ? TextFault::corruptZstd : TextFault::truncatedZstd;
    };
    for (;;) {
        if (in == inEnd && !inputDone) {
            // The next block of fd; the bytes at hand are all used.
            block.resize(kBlockSize);
            ssize_t got = 0;
            do {
                got = ::read(fd, block.data(), block.size());
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                m_readError = errno;
                break;
            }
            inputDone = got == 0;
            in = block.data();
            inEnd = in + got;
        }
        if (fd < 0 && in - released >= static_cast<std::ptrdiff_t>(kBlockSize)) {
            releasePages(released, in);
            released = in;
        }
        if (status == Decompressor::Status::end) {
            if (in == inEnd && inputDone) {
                break;  // the stream and the input end together
            }
            if (in == inEnd) {
                continue;
            }
            if (!decoder.startsNext({in, static_cast<std::size_t>(inEnd - in)})) {
                m_decodeFault = fault(true);
                break;
            }
        }
        if (used == m_buffer.capacity) {
            if (used >= m_bound) {
                m_tooLarge = true;
                break;
            }
            if (listener == nullptr) {
                m_buffer = growColumnMemory(m_buffer, std::min(m_buffer.capacity * 2, m_bound));
                m_data = static_cast<char*>(m_buffer.data);
            } else {
                listener->beginMove();
                try {
                    m_buffer = growColumnMemory(m_buffer, std::min(m_buffer.capacity * 2, m_bound));
                } catch (...) {
                    // The readers wait for the text: they may go on with it where it is.
                    listener->endMove(text());
                    throw;
                }
                m_data = static_cast<char*>(m_buffer.data);
                listener->endMove(text());
            }
        }
        char* const out = static_cast<char*>(m_buffer.data) + used;
        char* outAt = out;
        const char* const inBefore = in;
        // A block at a time, so that a listener hears of the text as it grows.
        char* const outEnd = out + std::min(m_buffer.capacity - used, kBlockSize);
        status = decoder.step(&in, inEnd, &outAt, outEnd);
        used += static_cast<std::size_t>(outAt - out);
        m_size = used;
        // The first three bytes tell whether a byte-order mark is left out.
        static constexpr std::size_t kMarkBytes = 3;
        if (listener != nullptr && outAt != out && used >= kMarkBytes) {
            m_skipped = 0;
            skipByteOrderMark();
            listener->decoded(text(), m_buffer.capacity - used, false);
        }
        if (status == Decompressor::Status::corrupt) {
            m_decodeFault = fault(true);
            break;
        }
        // No byte taken or given with room on both sides: the stream wants
        // input that is not there.
        if (status == Decompressor::Status::more && in == inBefore && outAt == out && in == inEnd &&
            inputDone) {
            m_decodeFault = fault(false);
            break;
        }
    }
    char* const data = static_cast<char*>(m_buffer.data);
    if (m_readError != 0 || m_tooLarge || m_decodeFault != TextFault::none) {
        // The unfinished line was never decoded whole.
        const std::string_view read(data, used);
        const std::size_t lastLineFeed = read.rfind('\n');
        used = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
    }
    m_data = data;
    m_size = used;
    m_skipped = 0;
    skipByteOrderMark();
    if (listener != nullptr) {
        listener->decoded(text(), 0, true);
    }
}

InputText::~InputText() {
    endPending();
    if (m_mapped) {
        unguardMapping(m_guard);
        ::munmap(const_cast<char*>(m_data), m_size);
    }
    if (m_fd >= 0 && m_fd != STDIN_FILENO) {
        ::close(m_fd);
    }
    freeColumnMemory(m_buffer);
}

TextFault InputText::fault() const {
    if (m_decodeFault != TextFault::none) {
        return m_decodeFault;
    }
    if (m_tooLarge) {
        return TextFault::tooLarge;
    }
    if (!m_mapped) {
        return TextFault::none;
    }
    // A file cut within its last page raises no SIGBUS: the rest of that
    // page reads as zeros, and only its size tells.
    struct stat status {};
    const bool faulted = m_guard >= 0 && g_mappings[m_guard].faulted.load();
    if (faulted || (::fstat(m_fd, &status) == 0 && static_cast<std::size_t>(status.st_size) < m_size)) {
        return TextFault::shrank;
    }
    return TextFault::none;
}

void InputText::release(std::size_t begin, std::size_t end) const {
    if (!m_mapped) {
        return;
    }
    // Whole pages only: the pages at the ends may hold a neighbour's lines.
    releasePages(text().data() + begin, text().data() + end);
}

}  // namespace coarsen

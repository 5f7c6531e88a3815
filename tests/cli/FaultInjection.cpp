// Loaded with LD_PRELOAD into the coarsen binary by the failure tests, it
// makes chosen system calls fail, so that faults the machine cannot be made
// to give on demand get a row of their own. COARSEN_FAULTS lists them,
// separated by ';':
//   CALL=ERROR       every call of CALL fails with errno ERROR;
//   CALL@N=ERROR     only its N-th call (from 1);
// CALL is fchmod, fsync, unlink, linkat, renameat, renameat2, or exchange
// (renameat2 with RENAME_EXCHANGE, counted apart). ERROR is EPERM, EIO,
// EBUSY, EINVAL, ENOSPC or EXDEV. Built with FAULT_INJECTION_MEMORY, the
// entry out-of-memory-after-create makes every malloc fail once a file was
// created with O_CREAT | O_EXCL, and out-of-memory-after-exchange once a
// renameat2 with RENAME_EXCHANGE succeeded (the commit has begun); that build
// replaces malloc, so it cannot go into a binary whose sanitizer has an
// allocator of its own.
// COARSEN_SHRINK_MAPPED=PATH cuts the file PATH to half its size as soon as
// it is mapped, as a writer truncating it while it is read would.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace {

enum Call { kFchmod, kFsync, kUnlink, kLinkat, kRenameat, kRenameat2, kExchange, kCalls };
constexpr const char* kCallNames[kCalls] = {"fchmod",   "fsync",     "unlink",  "linkat",
                                            "renameat", "renameat2", "exchange"};

struct Fault {
    int call = -1;
    long nth = 0;  // 0: every call
    int error = 0;
};

constexpr int kMaxFaults = 16;
Fault g_faults[kMaxFaults];
int g_numFaults = 0;
long g_calls[kCalls] = {};
bool g_outOfMemoryAfterCreate = false;
bool g_created = false;
bool g_outOfMemoryAfterExchange = false;
bool g_exchanged = false;

// Whether the length characters at text are name.
bool isNamed(const char* text, std::size_t length, const char* name) {
    return std::strlen(name) == length && std::equal(text, text + length, name);
}

int errorNamed(const char* name, std::size_t length) {
    struct Named {
        const char* name;
        int error;
    };
    static constexpr Named kErrors[] = {{"EPERM", EPERM},   {"EIO", EIO},       {"EBUSY", EBUSY},
                                        {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC}, {"EXDEV", EXDEV}};
    for (const Named& known : kErrors) {
        if (isNamed(name, length, known.name)) {
            return known.error;
        }
    }
    std::fprintf(stderr, "fault injection: unknown error '%.*s'\n", static_cast<int>(length), name);
    std::abort();
}

__attribute__((constructor)) void readFaults() {
    const char* request = std::getenv("COARSEN_FAULTS");
    while (request != nullptr && *request != '\0') {
        const char* end = std::strchr(request, ';');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - request) : std::strlen(request);
        if (isNamed(request, length, "out-of-memory-after-create")) {
            g_outOfMemoryAfterCreate = true;
        } else if (isNamed(request, length, "out-of-memory-after-exchange")) {
            g_outOfMemoryAfterExchange = true;
        } else if (g_numFaults < kMaxFaults) {
            const char* const stop = request + length;
            const char* const equals = std::find(request, stop, '=');
            const char* const at = std::find(request, stop, '@');
            if (equals == stop) {
                std::fprintf(stderr, "fault injection: no '=' in '%.*s'\n", static_cast<int>(length),
                             request);
                std::abort();
            }
            const char* const nameEnd = std::min(at, equals);
            Fault& fault = g_faults[g_numFaults++];
            for (int call = 0; call < kCalls; ++call) {
                if (isNamed(request, static_cast<std::size_t>(nameEnd - request), kCallNames[call])) {
                    fault.call = call;
                }
            }
            if (fault.call < 0) {
                std::fprintf(stderr, "fault injection: unknown call in '%.*s'\n", static_cast<int>(length),
                             request);
                std::abort();
            }
            fault.nth = nameEnd == at ? std::strtol(at + 1, nullptr, 10) : 0;
            fault.error = errorNamed(equals + 1, length - static_cast<std::size_t>(equals + 1 - request));
        }
        request = end != nullptr ? end + 1 : nullptr;
    }
}

// Counts the call; true, with errno set, when it is to fail.
bool fails(Call call) {
    const long number = ++g_calls[call];
    for (int i = 0; i < g_numFaults; ++i) {
        if (g_faults[i].call == call && (g_faults[i].nth == 0 || g_faults[i].nth == number)) {
            errno = g_faults[i].error;
            return true;
        }
    }
    return false;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fchmod(int fd, mode_t mode) {
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    return fails(kFchmod) ? -1 : real(fd, mode);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    return fails(kFsync) ? -1 : real(fd);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    return fails(kUnlink) ? -1 : real(path);
}

int linkat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return fails(kLinkat) ? -1 : real(oldDirectory, oldPath, newDirectory, newPath, flags);
}

int renameat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return fails(kRenameat) ? -1 : real(oldDirectory, oldPath, newDirectory, newPath);
}

int renameat2(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath, unsigned flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (fails(kRenameat2) || ((flags & RENAME_EXCHANGE) != 0 && fails(kExchange))) {
        return -1;
    }
    const int result = real(oldDirectory, oldPath, newDirectory, newPath, flags);
    if (result == 0 && (flags & RENAME_EXCHANGE) != 0) {
        g_exchanged = true;
    }
    return result;
}

int openat(int directory, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        std::va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    const int fd = real(directory, path, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        g_created = true;
    }
    return fd;
}

// The system call itself: looking up the next mmap could allocate, and
// malloc maps memory.
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    const long result = ::syscall(SYS_mmap, address, length, protection, flags, fd, offset);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the system call returns the address as a long
    void* const mapped = reinterpret_cast<void*>(result);
    const char* shrunk = std::getenv("COARSEN_SHRINK_MAPPED");
    struct stat mappedFile {};
    struct stat named {};
    if (mapped != MAP_FAILED && fd >= 0 && shrunk != nullptr && ::fstat(fd, &mappedFile) == 0 &&
        ::stat(shrunk, &named) == 0 && mappedFile.st_dev == named.st_dev &&
        mappedFile.st_ino == named.st_ino) {
        if (::truncate(shrunk, named.st_size / 2) != 0) {
            std::perror("fault injection: truncate");
            std::abort();
        }
    }
    return mapped;
}

#ifdef FAULT_INJECTION_MEMORY
void* malloc(std::size_t size) {
    if ((g_outOfMemoryAfterCreate && g_created) || (g_outOfMemoryAfterExchange && g_exchanged)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

}  // extern "C"

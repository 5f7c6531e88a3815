// Every call that the handler can reach is async-signal-safe: unlink, rmdir,
// sigaction, sigemptyset, sigaddset, pthread_sigmask, raise and _exit, and
// lock-free atomics.

#include "SignalCleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "OutputFiles.h"

namespace coarsen::detail {

namespace {

// SIGABRT too: std::terminate raises it, for one when a worker thread of the
// writers cannot even allocate the exception it would hand over.
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU, SIGABRT};
static_assert(std::size(kCleanupSignals) == kCleanupSignalCount);
constexpr std::size_t kTableSize = kMaxOutputsOfARun;
// One folder for each OutputSet that lives at once; one is what a run has.
constexpr std::size_t kFolderTableSize = 4;

std::atomic<const char*> g_temporaries[kTableSize];
std::atomic<const char*> g_folders[kFolderTableSize];
static_assert(std::atomic<const char*>::is_always_lock_free);
// 0: nobody changes the tables; 1: the writer does; 2: a handler removes the
// files and ends the process.
std::atomic<int> g_tableState{0};
std::atomic<int> g_deferredSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

sigset_t cleanupSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCleanupSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void removeListed() noexcept {
    for (std::atomic<const char*>& entry : g_temporaries) {
        if (const char* const path = entry.load(); path != nullptr) {
            ::unlink(path);
        }
    }
    for (std::atomic<const char*>& entry : g_folders) {
        if (const char* const path = entry.load(); path != nullptr) {
            ::rmdir(path);
        }
    }
}

// Removes what the tables list, then ends the process by the signal's default action.
[[noreturn]] void removeListedAndDie(int signal) noexcept {
    removeListed();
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
        removeListedAndDie(signal);
    }
    if (expected == 1) {
        g_deferredSignal.store(signal);
    }
    // 2: the thread that took the first signal ends the process.
    errno = savedErrno;
}

void listIn(std::atomic<const char*>* table, std::size_t size, const char* path) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].load() == nullptr) {
            table[i].store(path);
            return;
        }
    }
}

void unlistIn(std::atomic<const char*>* table, std::size_t size, const char* path) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].load() == path) {
            table[i].store(nullptr);
        }
    }
}

}  // namespace

TableSection::TableSection() noexcept {
    const sigset_t signals = cleanupSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &signals, &m_saved);
    int expected = 0;
    while (!g_tableState.compare_exchange_strong(expected, 1)) {
        // A handler on another thread is removing the files and ends the process.
        ::pause();
        expected = 0;
    }
}

TableSection::~TableSection() {
    g_tableState.store(0);
    ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
    if (const int signal = g_deferredSignal.exchange(0); signal != 0) {
        int expected = 0;
        if (g_tableState.compare_exchange_strong(expected, 2)) {
            removeListedAndDie(signal);
        }
    }
}

void listTemporary(const char* path) noexcept {
    listIn(g_temporaries, kTableSize, path);
}

void unlistTemporary(const char* path) noexcept {
    unlistIn(g_temporaries, kTableSize, path);
}

void listFolder(const char* path) noexcept {
    listIn(g_folders, kFolderTableSize, path);
}

void unlistFolder(const char* path) noexcept {
    unlistIn(g_folders, kFolderTableSize, path);
}

SignalCleanup::SignalCleanup(bool enabled) {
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

SignalCleanup::~SignalCleanup() {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
        if (m_installed[i]) {
            ::sigaction(kCleanupSignals[i], &m_previous[i], nullptr);
        }
    }
}

}  // namespace coarsen::detail

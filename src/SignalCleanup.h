#pragma once

// Removing the temporary files of a write, and a folder the run created for
// them, when a signal ends the process.
//
// The paths are listed in tables that the handler walks with async-signal-safe
// calls only. Only the thread that writes changes the tables, inside a
// critical section that blocks the signals for that thread; a handler that runs
// meanwhile on another thread (a worker of the thread pool) leaves the signal
// for the writer to act on when the section ends. The commit runs in one such
// section, so a signal never finds a temporary file that already holds a
// target's old content.

#include <csignal>
#include <cstddef>

namespace coarsen::detail {

// SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU and SIGABRT.
inline constexpr std::size_t kCleanupSignalCount = 6;

// The writer's critical section over the tables.
class TableSection {
public:
    TableSection() noexcept;
    ~TableSection();
    TableSection(const TableSection&) = delete;
    TableSection& operator=(const TableSection&) = delete;

private:
    sigset_t m_saved{};
};

// Inside a TableSection. The path must stay valid and unchanged while listed.
// A full table leaves the file to the commit or the destructor alone.
void listTemporary(const char* path) noexcept;
void unlistTemporary(const char* path) noexcept;

// A folder to remove, after the temporary files, when a signal ends the
// process; rmdir leaves it when anything else is in it. Inside a TableSection.
void listFolder(const char* path) noexcept;
void unlistFolder(const char* path) noexcept;

// Installs the handler for the signals not ignored on entry, and restores the
// previous actions when it goes.
class SignalCleanup {
public:
    explicit SignalCleanup(bool enabled);
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    struct sigaction m_previous[kCleanupSignalCount] {};
    bool m_installed[kCleanupSignalCount] = {};
};

}  // namespace coarsen::detail

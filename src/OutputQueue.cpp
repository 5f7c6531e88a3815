/*
 * Runs tasks on one shared output set in push order, on a worker thread started by the first
 * queued push, or on the caller's thread under a limit of one. Failure sticks: tasks still queued
 * are released without running, and wait hands back the outcome.
 */
#include "OutputQueue.h"

#include <utility>

#include "Threads.h"

namespace coarsen {

OutputQueue::~OutputQueue() {
    // Declared outside the locked block, so the dropped tasks are destroyed without the mutex
    // held, after the join.
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_tasks);
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void OutputQueue::run(Task& task) {
    bool ok = false;
    std::exception_ptr exception;
    try {
        ok = task(m_outputs);
    } catch (...) {
        exception = std::current_exception();
    }
    // What the task owned goes before anyone waiting is told it ran.
    task = nullptr;
    const std::lock_guard lock(m_mutex);
    m_failed = m_failed || !ok;
    if (exception && !m_exception) {
        m_exception = exception;
    }
}

void OutputQueue::push(Task task) {
    if (currentThreadCount() == 1) {
        if (!m_failed) {
            run(task);
        }
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (m_failed) {
            return;
        }
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { work(); });
        }
    }
    m_changed.notify_all();
}

void OutputQueue::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping) {
            return;
        }
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // After a failure the task is only released; either way outside the lock.
        const bool skip = m_failed;
        // Set before unlocking: the queue may already be empty, and wait would otherwise return
        // while the task still runs.
        m_busy = true;
        lock.unlock();
        if (skip) {
            task = nullptr;
        } else {
            run(task);
        }
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

bool OutputQueue::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    if (m_exception) {
        // The exchange clears the pointer, so an exception is thrown once; m_failed stays set and
        // later waits return false.
        std::rethrow_exception(std::exchange(m_exception, nullptr));
    }
    return !m_failed;
}

}  // namespace coarsen

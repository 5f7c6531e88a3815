#pragma once

// The outputs of a run written on a thread of their own while the run goes
// on. That thread alone uses the set while a task is queued or running; each
// task owns what its jobs write (handed over, never changed after), and the
// run learns of a failure only at wait(), where it decides what to print.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "OutputFiles.h"

namespace coarsen {

class OutputQueue {
public:
    // A task adds outputs to the set and returns false after a failure it
    // reported; it is destroyed once it ran, with whatever it owns.
    using Task = std::function<bool(OutputSet& outputs)>;

    explicit OutputQueue(OutputSet& outputs) : m_outputs(outputs) {}
    // Drops the tasks not yet started and waits for the one running.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Runs task after those pushed before it; under a limit of one thread it
    // runs at once, on the calling thread. After a failure nothing more runs.
    void push(Task task);
    // Waits until every task pushed has run and released what it owned;
    // false once any failed. An exception of a task is thrown here. Until the
    // next push the caller may use the set itself.
    bool wait();

private:
    void run(Task& task);
    void work();

    OutputSet& m_outputs;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    bool m_busy = false;
    bool m_failed = false;
    bool m_stopping = false;
    std::exception_ptr m_exception;
    std::thread m_thread;
};

}  // namespace coarsen

// Works on blocks of input on several threads and hands the results on in reading order.
#pragma once

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "input/input_reader.h"

namespace sortwell {

// Waits until `ready` holds; a stop flag that nobody notifies about is seen within 20 ms.
template <typename Ready>
void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) cv.wait_for(lock, std::chrono::milliseconds(20));
}

// How many threads work on blocks: the machine's cores, at least one, at most four.
inline unsigned PipelineWorkers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Takes tasks from `next` on the calling thread, runs `process` on them on `workers` threads
// and calls `commit` with each result in the tasks' order (their `sequence`, counting from 0),
// one call at a time. Ends early on a stop or when `commit` returns false; an exception of
// `next`, `process` or `commit` ends it too and is thrown here.
//
// A worker that finishes a task before the ones ahead of it leaves its result and takes the
// next task; whoever finishes the task whose turn it is commits it and every result waiting
// behind it. At most a few tasks are taken and not yet committed, so the results held stay
// few. Each condition has its own waiters, woken only when it may have come true: a thread
// switch is dear, and a wake-up of every thread at every step made thousands of them.
template <typename Task, typename Next, typename Process, typename Commit>
void RunOrderedPipeline(Next next, Process process, Commit commit, unsigned workers,
                        const std::atomic<bool>& stop) {
    using Result = decltype(process(std::declval<Task&>()));
    std::mutex mutex;
    std::condition_variable taskReady;  // a worker may take a task (or the end has come)
    std::condition_variable roomMade;   // the reader may queue a task
    std::deque<Task> queue;
    bool readingDone = false;
    bool failed = false;
    std::exception_ptr failure;
    uint64_t taken = 0;      // tasks taken by workers
    uint64_t committed = 0;  // the sequence number whose result is committed next
    bool committing = false;  // a worker is committing results
    // Results of tasks taken and not yet handed to `commit`, by their sequence from
    // `pendingFrom` on.
    std::deque<std::optional<Result>> pending;
    uint64_t pendingFrom = 0;
    // The reader fills the queue and, once it is full, sleeps until half of it is taken.
    const size_t capacity = 3 * size_t{workers};
    bool readerWaits = false;
    const uint64_t inFlight = uint64_t{workers} + 2;

    auto quitting = [&] { return failed || stop.load(std::memory_order_relaxed); };
    auto fail = [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (!failed && error) failure = error;
        failed = true;
        taskReady.notify_all();
        roomMade.notify_all();
    };
    auto work = [&] {
        try {
            for (;;) {
                Task chunk;
                {
                    std::unique_lock lock(mutex);
                    WaitFor(taskReady, lock, [&] {
                        return (!queue.empty() && taken - committed < inFlight) ||
                               (readingDone && queue.empty()) || quitting();
                    });
                    if (quitting() || queue.empty()) return;
                    chunk = std::move(queue.front());
                    queue.pop_front();
                    ++taken;
                    if (readerWaits && queue.size() <= capacity / 2) roomMade.notify_one();
                }
                const uint64_t sequence = chunk.sequence;
                Result result = process(chunk);
                std::unique_lock lock(mutex);
                if (quitting()) return;
                const size_t at = static_cast<size_t>(sequence - pendingFrom);
                if (pending.size() <= at) pending.resize(at + 1);
                pending[at].emplace(std::move(result));
                if (committing) continue;  // the worker committing takes it in turn
                committing = true;
                while (!pending.empty() && pending.front() && !quitting()) {
                    Result ready = std::move(*pending.front());
                    pending.pop_front();
                    ++pendingFrom;
                    lock.unlock();
                    const bool more = commit(std::move(ready));
                    lock.lock();
                    if (!more) failed = true;
                    ++committed;
                }
                committing = false;
                // Room in flight: a worker may take a task again.
                taskReady.notify_all();
                if (quitting()) {
                    roomMade.notify_all();
                    return;
                }
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };

    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
    } catch (...) {
        // A thread that could not be made: the ones made end before the failure is passed on.
        fail(nullptr);
        for (std::thread& t : threads) t.join();
        throw;
    }
    try {
        Task chunk;
        while (next(chunk)) {
            std::unique_lock lock(mutex);
            // A stop is noticed within one wait, whatever the workers do.
            if (queue.size() >= capacity) {
                readerWaits = true;
                WaitFor(roomMade, lock,
                        [&] { return queue.size() <= capacity / 2 || quitting(); });
                readerWaits = false;
            }
            if (quitting()) break;
            queue.push_back(std::move(chunk));
            taskReady.notify_one();
        }
    } catch (...) {
        fail(std::current_exception());
    }
    {
        std::lock_guard lock(mutex);
        readingDone = true;
        taskReady.notify_all();
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Blocks of input lines, read on the calling thread and worked on by several.
template <typename Next, typename Process, typename Commit>
void RunChunkPipeline(Next next, Process process, Commit commit, unsigned workers,
                      const std::atomic<bool>& stop) {
    RunOrderedPipeline<InputChunk>(next, process, commit, workers, stop);
}

}  // namespace sortwell

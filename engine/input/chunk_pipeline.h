// Works on blocks of input on several threads and hands the results on in reading order.
#pragma once

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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
template <typename Task, typename Next, typename Process, typename Commit>
void RunOrderedPipeline(Next next, Process process, Commit commit, unsigned workers,
                        const std::atomic<bool>& stop) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> queue;
    bool readingDone = false;
    bool failed = false;
    std::exception_ptr failure;
    uint64_t committed = 0;  // the sequence number whose result is committed next
    const size_t capacity = 2 * size_t{workers};

    auto quitting = [&] { return failed || stop.load(std::memory_order_relaxed); };
    auto work = [&] {
        try {
            for (;;) {
                Task chunk;
                {
                    std::unique_lock lock(mutex);
                    WaitFor(changed, lock, [&] { return !queue.empty() || readingDone || quitting(); });
                    if (quitting() || queue.empty()) return;
                    chunk = std::move(queue.front());
                    queue.pop_front();
                    changed.notify_all();
                }
                auto result = process(chunk);
                std::unique_lock lock(mutex);
                WaitFor(changed, lock, [&] { return committed == chunk.sequence || quitting(); });
                if (quitting()) return;
                // Only this thread's turn has come: the others wait for the count to move.
                lock.unlock();
                const bool more = commit(std::move(result));
                lock.lock();
                if (!more) failed = true;
                ++committed;
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failed) failure = std::current_exception();
            failed = true;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
    } catch (...) {
        // A thread that could not be made: the ones made end before the failure is passed on.
        {
            std::lock_guard lock(mutex);
            failed = true;
            changed.notify_all();
        }
        for (std::thread& t : threads) t.join();
        throw;
    }
    try {
        Task chunk;
        while (next(chunk)) {
            std::unique_lock lock(mutex);
            // A stop is noticed within one wait, whatever the workers do.
            WaitFor(changed, lock, [&] { return queue.size() < capacity || quitting(); });
            if (quitting()) break;
            queue.push_back(std::move(chunk));
            changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        if (!failed) failure = std::current_exception();
        failed = true;
    }
    {
        std::lock_guard lock(mutex);
        readingDone = true;
        changed.notify_all();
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

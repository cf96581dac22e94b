// The ordered pipeline: results reach `commit` in the tasks' order, one at a time, whatever
// order the workers finish in; a worker that finishes ahead goes on to the next task; a
// failure or a refusal anywhere ends the whole of it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "input/chunk_pipeline.h"

namespace sortwell {
namespace {

struct Task {
    uint64_t sequence = 0;
};

// Hands out tasks 0 .. count-1.
struct Tasks {
    uint64_t count;
    uint64_t next = 0;
    bool operator()(Task& task) {
        if (next == count) return false;
        task.sequence = next++;
        return true;
    }
};

TEST(ChunkPipelineTest, CommitsInTaskOrderWhateverOrderTheWorkFinishesIn) {
    struct Case {
        unsigned workers;
        uint64_t tasks;
    };
    for (const Case c : {Case{1, 0}, Case{1, 50}, Case{2, 1}, Case{2, 1000}, Case{4, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.tasks << " tasks");
        std::atomic<bool> stop{false};
        std::atomic<int> committing{0};
        std::vector<uint64_t> committed;
        bool overlapped = false;
        RunOrderedPipeline<Task>(
            Tasks{c.tasks},
            [](Task& task) {
                // Uneven work, so that later tasks often finish first.
                volatile uint64_t sink = 0;
                for (uint64_t i = 0; i < (task.sequence * 7919 % 13) * 2000; ++i) sink += i;
                return task.sequence;
            },
            [&](uint64_t sequence) {
                overlapped |= committing.fetch_add(1) != 0;
                committed.push_back(sequence);
                committing.fetch_sub(1);
                return true;
            },
            c.workers, stop);
        EXPECT_FALSE(overlapped);
        ASSERT_EQ(committed.size(), c.tasks);
        for (uint64_t i = 0; i < c.tasks; ++i) ASSERT_EQ(committed[i], i);
    }
}

TEST(ChunkPipelineTest, AWorkerAheadTakesTheNextTaskInsteadOfWaitingForItsTurn) {
    // Task 0 is finished only once task 2 has been worked on: with two workers, the one that
    // did task 1 must have gone on to task 2 before task 0 was committed.
    std::mutex mutex;
    std::condition_variable changed;
    bool secondLaterDone = false;
    std::atomic<bool> stop{false};
    std::vector<uint64_t> committed;
    RunOrderedPipeline<Task>(
        Tasks{6},
        [&](Task& task) {
            std::unique_lock lock(mutex);
            if (task.sequence == 0) changed.wait(lock, [&] { return secondLaterDone; });
            if (task.sequence == 2) {
                secondLaterDone = true;
                changed.notify_all();
            }
            return task.sequence;
        },
        [&](uint64_t sequence) {
            committed.push_back(sequence);
            return true;
        },
        2, stop);
    EXPECT_EQ(committed, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(ChunkPipelineTest, EndsEarlyOnARefusalAStopOrAFailure) {
    enum class End { CommitRefuses, Stop, ProcessThrows, CommitThrows, NextThrows };
    for (const End end :
         {End::CommitRefuses, End::Stop, End::ProcessThrows, End::CommitThrows, End::NextThrows}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::atomic<bool> stop{false};
        std::vector<uint64_t> committed;
        uint64_t handedOut = 0;
        auto next = [&](Task& task) {
            if (end == End::NextThrows && handedOut == 20) throw std::runtime_error("next");
            if (handedOut == 100000) return false;
            task.sequence = handedOut++;
            return true;
        };
        auto process = [&](Task& task) {
            if (end == End::ProcessThrows && task.sequence == 10)
                throw std::runtime_error("process");
            return task.sequence;
        };
        auto commit = [&](uint64_t sequence) {
            committed.push_back(sequence);
            if (end == End::CommitThrows && sequence == 10) throw std::runtime_error("commit");
            if (end == End::Stop && sequence == 10) stop = true;
            return !(end == End::CommitRefuses && sequence == 10);
        };
        const bool throws = end == End::ProcessThrows || end == End::CommitThrows ||
                            end == End::NextThrows;
        if (throws) {
            EXPECT_THROW(RunOrderedPipeline<Task>(next, process, commit, 2, stop),
                         std::runtime_error);
        } else {
            RunOrderedPipeline<Task>(next, process, commit, 2, stop);
        }
        // Whatever was committed came in order, and the end came long before the last task.
        for (size_t i = 0; i < committed.size(); ++i) ASSERT_EQ(committed[i], i);
        EXPECT_LT(committed.size(), 1000u);
        if (end != End::ProcessThrows && end != End::NextThrows) {
            EXPECT_GE(committed.size(), 11u);
        }
    }
}

}  // namespace
}  // namespace sortwell

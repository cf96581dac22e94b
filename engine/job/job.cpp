#include "job/job.h"

#include <pthread.h>

#include <csignal>
#include <new>
#include <random>
#include <system_error>

#include "disk/memory_budget.h"
#include "filters/duplicates.h"
#include "io/gzip_input.h"

namespace sortwell {

namespace {

uint64_t FreshSeed() {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}


}  // namespace

Job::Job(JobSettings settings, IJobObserver& observer)
    : settings_(std::move(settings)),
      plan_(PlanJob(settings_)),
      reports_(observer),
      fs_(settings_.fileSystem ? settings_.fileSystem : WithGzipInputs(PosixFileSystem())),
      live_(settings_.live, settings_.userEncoding),
      context_{settings_,
               plan_,
               reports_,
               *fs_,
               live_,
               stop_,
               settings_.memoryBudget.value_or(DefaultMemoryBudget()),
               // A small budget reads in small blocks, so that it can make many runs of small
               // inputs.
               settings_.memoryBudget
                   ? std::min<size_t>(settings_.readBlockSize,
                                      std::max<uint64_t>(*settings_.memoryBudget / 8, 1024))
                   : settings_.readBlockSize,
               settings_.randomSeed ? *settings_.randomSeed : FreshSeed(),
               [this](JobOutcome outcome) { Finish(outcome); }},
      held_(context_),
      stream_(stop_),
      reading_(context_, held_, stream_),
      writing_(context_, reading_, held_, stream_) {}

Job::~Job() {
    Stop();
    Wait();
}

namespace {

// Runs a thread's work; memory or threads running out end the job with a message.
template <typename Body, typename OutOfMemory>
void Guarded(Body body, OutOfMemory outOfMemory) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::system_error&) {
        outOfMemory();  // a thread that could not be made
    }
}

}  // namespace

void Job::Start() {
    // Read before any thread starts: the parse thread plans again once it knows where the
    // exclusion list went.
    const OrderStage stage = plan_.orderStage;
    const bool ordering = stage == OrderStage::Ascending || stage == OrderStage::Random;
    threadsLeft_.store(ordering ? 3 : 2);
    auto spawn = [this](void (Job::*body)()) -> std::thread {
        running_->fetch_add(1, std::memory_order_acq_rel);
        try {
            return MakeThread(body);
        } catch (const std::system_error&) {
            // No thread: the job ends as out of memory, and the threads made end with it.
            context_.Problem(ProblemCode::OutOfMemory, {}, 0, true);
            Finish(JobOutcome::OutOfMemory);
            if (threadsLeft_.fetch_sub(1, std::memory_order_acq_rel) == 1) held_.DropRuns();
            ThreadEnded();
            return std::thread();
        }
    };
    planned_.Reset();
    parseDone_.Reset();
    orderDone_.Reset();
    parseThread_ = spawn(&Job::ReadThread);
    if (stage == OrderStage::Ascending) ascendThread_ = spawn(&Job::AscendingOrderThread);
    if (stage == OrderStage::Random) randomThread_ = spawn(&Job::RandomOrderThread);
    writeThread_ = spawn(&Job::WriteThread);
}

std::thread Job::MakeThread(void (Job::*body)()) {
    return std::thread([this, body] {
        // A write to a pipe whose reader has gone must fail with an error that the writer
        // reports, not end the process: SIGPIPE stays pending on this thread and dies with it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        Guarded([&] { (this->*body)(); }, [this] {
            context_.Problem(ProblemCode::OutOfMemory, {}, 0, true);
            Finish(JobOutcome::OutOfMemory);
        });
        // The job has ended in whatever way: its runs on disk go.
        if (threadsLeft_.fetch_sub(1, std::memory_order_acq_rel) == 1) held_.DropRuns();
        ThreadEnded();
    });
}

void Job::ThreadEnded() {
    if (running_->fetch_sub(1, std::memory_order_acq_rel) == 1 && threadsEnded_) threadsEnded_();
}

void Job::Stop() {
    reports_.Stop();
    stop_.store(true);
    planned_.Cancel();
    parseDone_.Cancel();
    orderDone_.Cancel();
    stream_.Wake();
}

void Job::Wait() {
    for (std::thread* t : {&parseThread_, &ascendThread_, &randomThread_, &writeThread_}) {
        if (t->joinable()) t->join();
    }
}

void Job::UpdateLive(const LiveSettings& live) {
    live_.Update(live);
}

JobOutcome Job::Outcome() const { return reports_.Outcome(); }

JobCounts Job::Counts() const { return reports_.Counts(); }


void Job::ReadThread() {
    if (!reading_.Prepare()) return;
    planned_.Set();
    if (plan_.streamed) {
        reading_.ReadStreamed();
        return;
    }
    if (reading_.ReadIntoStore()) parseDone_.Set();
}

void Job::Order(bool ascending) {
    if (!parseDone_.Wait()) return;
    if (held_.OnDisk()) {
        // Every run is in order already; the writer merges them.
        reports_.Phase({JobPhase::Ordering, {}, 0});
        orderDone_.Set();
        return;
    }
    MemoryHome& memory = held_.Memory();
    if (memory.Size() == 0) {
        Finish(JobOutcome::NoRecords);
        return;
    }
    reports_.Phase({JobPhase::Ordering, {}, 0});
    const uint64_t removed = memory.Arrange(stop_);
    if (removed == kStoppedCount) return;
    // Repeats found by hash were counted when they were dropped.
    if (ascending && plan_.dropRepeats && !plan_.repeatsByHash) {
        reports_.Count([&](JobCounts& counts) {
            counts.duplicatesRemoved = removed;
        });
    }
    orderDone_.Set();
}

void Job::WriteThread() {
    if (!planned_.Wait()) return;
    if (plan_.streamed) {
        writing_.WriteStreamed();
        return;
    }
    if (plan_.orderStage != OrderStage::None) {
        if (plan_.orderStage == OrderStage::Missing) {
            // Ordering is on but no ordering kind was chosen: there is nothing to wait for.
            if (parseDone_.Wait()) Finish(JobOutcome::NoOrdering);
            return;
        }
        if (!orderDone_.Wait()) return;
    } else {
        if (!parseDone_.Wait()) return;
        if (held_.Empty()) {
            Finish(JobOutcome::NoRecords);
            return;
        }
    }
    writing_.WriteHeld();
}

void Job::Finish(JobOutcome outcome) {
    reports_.End(outcome);
    // Nobody waits for a phase or a block that will not come.
    planned_.Cancel();
    parseDone_.Cancel();
    orderDone_.Cancel();
    stream_.End();
}


}  // namespace sortwell

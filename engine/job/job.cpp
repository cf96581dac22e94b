#include "job/job.h"

#include <pthread.h>

#include <csignal>
#include <new>
#include <random>
#include <system_error>

#include "io/gzip_input.h"
#include "disk/memory_budget.h"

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
      randomSeed_(settings_.randomSeed ? *settings_.randomSeed : FreshSeed()),
      budget_(settings_.memoryBudget.value_or(DefaultMemoryBudget())),
      // A small budget reads in small blocks, so that it can make many runs of small inputs.
      blockSize_(settings_.memoryBudget
                      ? std::min<size_t>(settings_.readBlockSize,
                                         std::max<uint64_t>(*settings_.memoryBudget / 8, 1024))
                      : settings_.readBlockSize),
      live_(settings_.live, settings_.userEncoding) {}

Job::~Job() {
    Stop();
    Wait();
}

namespace {

// Runs a thread's work; memory or threads running out end the job with a message.
template <typename Body>
void Guarded(Job* job, Body body, void (*outOfMemory)(Job*)) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        outOfMemory(job);
    } catch (const std::system_error&) {
        outOfMemory(job);  // a thread that could not be made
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
            Problem(ProblemCode::OutOfMemory, {}, 0, true);
            Finish(JobOutcome::OutOfMemory);
            if (threadsLeft_.fetch_sub(1, std::memory_order_acq_rel) == 1) disk_.reset();
            ThreadEnded();
            return std::thread();
        }
    };
    planned_.Reset();
    parseDone_.Reset();
    orderDone_.Reset();
    parseThread_ = spawn(&Job::ParseThread);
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
        Guarded(this, [&] { (this->*body)(); }, [](Job* job) {
            job->Problem(ProblemCode::OutOfMemory, {}, 0, true);
            job->Finish(JobOutcome::OutOfMemory);
        });
        // The job has ended in whatever way: its runs on disk go.
        if (threadsLeft_.fetch_sub(1, std::memory_order_acq_rel) == 1) disk_.reset();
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
    std::lock_guard lock(streamMutex_);
    streamChanged_.notify_all();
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


void Job::Problem(ProblemCode code, const std::string& path, int error, bool fatal) {
    reports_.Problem(JobProblem{code, fatal, path, error, codePage_});
}

void Job::Finish(JobOutcome outcome) {
    reports_.End(outcome);
    // Nobody waits for a phase or a block that will not come.
    planned_.Cancel();
    parseDone_.Cancel();
    orderDone_.Cancel();
    std::lock_guard lock(streamMutex_);
    streamEnded_ = true;
    streamChanged_.notify_all();
}


}  // namespace sortwell

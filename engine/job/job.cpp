#include "job.h"

#include <pthread.h>

#include <csignal>
#include <new>
#include <random>
#include <system_error>

#include "gzip_input.h"
#include "job_parts.h"
#include "memory_budget.h"

namespace sortwell {

namespace {

uint64_t FreshSeed() {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}


}  // namespace

Job::Job(JobSettings settings, IJobObserver& observer)
    : m_settings(std::move(settings)),
      m_plan(PlanJob(m_settings)),
      observer_(observer),
      fs_(m_settings.fileSystem ? m_settings.fileSystem : WithGzipInputs(PosixFileSystem())),
      m_randomSeed(m_settings.randomSeed ? *m_settings.randomSeed : FreshSeed()),
      m_budget(m_settings.memoryBudget.value_or(DefaultMemoryBudget())),
      // A small budget reads in small blocks, so that it can make many runs of small inputs.
      m_blockSize(m_settings.memoryBudget
                      ? std::min<size_t>(m_settings.readBlockSize,
                                         std::max<uint64_t>(*m_settings.memoryBudget / 8, 1024))
                      : m_settings.readBlockSize),
      live_(m_settings.live) {}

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
    const bool ordering = m_plan.orderStage == OrderStage::Ascending ||
                          m_plan.orderStage == OrderStage::Random;
    m_threadsLeft.store(ordering ? 3 : 2);
    auto spawn = [this](void (*body)(Job*)) -> std::thread {
        running_->fetch_add(1, std::memory_order_acq_rel);
        try {
            return MakeThread(body);
        } catch (const std::system_error&) {
            // No thread: the job ends as out of memory, and the threads made end with it.
            Problem(ProblemCode::OutOfMemory, {}, 0, true);
            Finish(JobOutcome::OutOfMemory);
            if (m_threadsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) m_disk.reset();
            running_->fetch_sub(1, std::memory_order_acq_rel);
            return std::thread();
        }
    };
    m_planned.Reset();
    m_parseDone.Reset();
    m_orderDone.Reset();
    m_hParseThread = spawn(ParseThreadProc);
    if (m_plan.orderStage == OrderStage::Ascending)
        m_hAscendThread = spawn(AscendingOrderThreadProc);
    if (m_plan.orderStage == OrderStage::Random) m_hRandomThread = spawn(RandomOrderThreadProc);
    m_hWriteThread = spawn(WriteThreadProc);
}

std::thread Job::MakeThread(void (*body)(Job*)) {
    return std::thread([this, body] {
        // A write to a pipe whose reader has gone must fail with an error that the writer
        // reports, not end the process: SIGPIPE stays pending on this thread and dies with it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        Guarded(this, [&] { body(this); }, [](Job* job) {
            job->Problem(ProblemCode::OutOfMemory, {}, 0, true);
            job->Finish(JobOutcome::OutOfMemory);
        });
        // The job has ended in whatever way: its runs on disk go.
        if (m_threadsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) m_disk.reset();
        running_->fetch_sub(1, std::memory_order_acq_rel);
    });
}

void Job::Stop() {
    {
        std::lock_guard lock(reportMutex_);
        stopped_ = true;
        if (outcome_ == JobOutcome::Running) outcome_ = JobOutcome::Stopped;
    }
    m_stop.store(true);
    m_planned.Cancel();
    m_parseDone.Cancel();
    m_orderDone.Cancel();
    std::lock_guard lock(streamMutex_);
    streamChanged_.notify_all();
}

void Job::Wait() {
    for (std::thread* t : {&m_hParseThread, &m_hAscendThread, &m_hRandomThread, &m_hWriteThread}) {
        if (t->joinable()) t->join();
    }
}

void Job::UpdateLive(const LiveSettings& live) {
    std::lock_guard lock(liveMutex_);
    if (live == live_) return;
    live_ = live;
    liveGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

JobOutcome Job::Outcome() const {
    std::lock_guard lock(reportMutex_);
    return outcome_;
}

JobCounts Job::Counts() const {
    std::lock_guard lock(countsMutex_);
    return counts_;
}


void Job::Problem(ProblemCode code, const std::string& path, int error, bool fatal) {
    Gate([&] { observer_.OnProblem(JobProblem{code, fatal, path, error, m_codePage}); });
}

void Job::Finish(JobOutcome outcome) {
    {
        std::lock_guard lock(reportMutex_);
        if (outcome_ == JobOutcome::Running) {
            outcome_ = outcome;
            if (!stopped_) observer_.OnFinished(JobSummary{outcome, Counts()});
        }
    }
    // Nobody waits for a phase or a block that will not come.
    m_planned.Cancel();
    m_parseDone.Cancel();
    m_orderDone.Cancel();
    std::lock_guard lock(streamMutex_);
    streamEnded_ = true;
    streamChanged_.notify_all();
}

void Job::Succeed() {
    std::lock_guard lock(reportMutex_);
    if (stopped_ || outcome_ != JobOutcome::Running) return;
    outcome_ = JobOutcome::Succeeded;
    observer_.OnFinished(JobSummary{JobOutcome::Succeeded, Counts()});
}

}  // namespace sortwell

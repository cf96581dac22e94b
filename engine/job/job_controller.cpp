/*
 * Replaces a running job without waiting for it: the old one is stopped and retired, and its
 * successor holds back writing until the retired threads end.
 */
#include "job/job.h"

namespace sortwell {

JobController::~JobController() {
    // Every job is told to stop before any destructor joins threads, so they wind down together.
    if (current_) current_->Stop();
    for (auto& job : retired_) job->Stop();
    current_.reset();
    retired_.clear();
}

void JobController::Start(JobSettings settings, IJobObserver& observer) {
    if (current_) {
        current_->Stop();
        retired_.push_back(std::move(current_));
    }
    // Erasing only finished jobs keeps their joining destructors from waiting on a flush.
    std::erase_if(retired_, [](const std::unique_ptr<Job>& job) { return job->Finished(); });
    current_ = std::make_unique<Job>(std::move(settings), observer);
    current_->WhenThreadsEnd(threadsEnded_);
    std::vector<std::shared_ptr<const std::atomic<int>>> earlier;
    for (const auto& job : retired_) earlier.push_back(job->RunningThreads());
    current_->WaitBeforeWriting(std::move(earlier));
    current_->Start();
}

void JobController::Stop() {
    if (current_) current_->Stop();
}

void JobController::UpdateLive(const LiveSettings& live) {
    if (current_) current_->UpdateLive(live);
}

JobOutcome JobController::Wait() {
    if (!current_) return JobOutcome::Stopped;
    // Retired jobs may still be flushing afterwards.
    current_->Wait();
    return current_->Outcome();
}

}  // namespace sortwell

// What a job tells its observer, and when: reports pass only until the job is stopped, the
// outcome is decided once (the first to end the job decides it), and the counts are kept here
// for the summary and for whoever asks.
#pragma once

#include <mutex>

#include "model/job_events.h"

namespace sortwell {

class JobReports {
  public:
    explicit JobReports(IJobObserver& observer) : observer_(observer) {}

    void Phase(const PhaseStarted& phase);
    void Progress(const JobProgress& progress);
    void Problem(const JobProblem& problem);

    // From now on nothing is reported; a job still running ends as stopped.
    void Stop();
    // Ends the job with `outcome` unless it has ended already; the summary is reported unless
    // the job was stopped.
    void End(JobOutcome outcome);
    JobOutcome Outcome() const;

    JobCounts Counts() const;
    // Changes the counts under their lock.
    template <typename Change>
    void Count(Change&& change) {
        std::lock_guard lock(countsMutex_);
        change(counts_);
    }

  private:
    IJobObserver& observer_;
    mutable std::mutex mutex_;  // held while a report reaches the observer
    bool stopped_ = false;
    JobOutcome outcome_ = JobOutcome::Running;
    mutable std::mutex countsMutex_;
    JobCounts counts_;
};

}  // namespace sortwell

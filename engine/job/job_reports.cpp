/*
 * Passes reports to the observer one at a time under mutex_, so an observer must not call back
 * into Phase, Progress, Problem, Stop, End or Outcome from a report.
 */
#include "job/job_reports.h"

namespace sortwell {

void JobReports::Phase(const PhaseStarted& phase) {
    std::lock_guard lock(mutex_);
    if (!stopped_) observer_.OnPhase(phase);
}

void JobReports::Progress(const JobProgress& progress) {
    std::lock_guard lock(mutex_);
    if (!stopped_) observer_.OnProgress(progress);
}

void JobReports::Problem(const JobProblem& problem) {
    std::lock_guard lock(mutex_);
    if (!stopped_) observer_.OnProblem(problem);
}

void JobReports::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (outcome_ == JobOutcome::Running) outcome_ = JobOutcome::Stopped;
}

void JobReports::End(JobOutcome outcome) {
    std::lock_guard lock(mutex_);
    if (outcome_ != JobOutcome::Running) return;
    outcome_ = outcome;
    // Counts() takes countsMutex_ while mutex_ is held; code inside a Count change must therefore
    // not report, or the two locks could deadlock.
    if (!stopped_) observer_.OnFinished(JobSummary{outcome, Counts()});
}

JobOutcome JobReports::Outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

JobCounts JobReports::Counts() const {
    std::lock_guard lock(countsMutex_);
    return counts_;
}

}  // namespace sortwell

// The texts both front ends show for a job: validation messages, problems and, through
// JobPresenter, the status line, the progress bar and the closing boxes.
#pragma once

#include <string>

#include "model/job_events.h"
#include "model/job_settings.h"

namespace sortwell::front {

std::string SettingsErrorText(SettingsError error);

// The message for a problem, and what is known of its cause ("out/list_2.txt: No such file
// or directory"; empty when nothing is).
std::string ProblemText(const JobProblem& problem);
std::string ProblemDetail(const JobProblem& problem);
// The message and its cause on one line.
std::string ProblemLine(const JobProblem& problem);

// A finished job's counts for the success box, one "label：number" per line, in the order
// of the command line's --stats.
std::string CountsText(const JobCounts& counts);

// The status line's whole text for a message.
std::string StatusLine(const std::string& message);

// What a front end shows of a job.
class IJobView {
  public:
    virtual ~IJobView() = default;
    virtual void SetStatusText(const std::string& text) = 0;  // the whole line, prefix included
    virtual void SetProgressPos(int percent) = 0;
    virtual void ShowProgress(bool visible) = 0;
    // A warning box; `detail` says which file and why, empty when nothing is known.
    virtual void ShowWarning(const std::string& text, const std::string& detail) = 0;
    virtual void ShowSuccess(const std::string& text, const std::string& caption) = 0;
    // The job reports nothing more: the view goes back to idle. Comes before a success box.
    virtual void JobEnded(const JobSummary& summary) = 0;
};

// Turns a job's events into what the view shows.
class JobPresenter final : public IJobObserver {
  public:
    // `ascending`: the job orders ascending (its "all excluded" status differs).
    JobPresenter(IJobView& view, bool ascending) : view_(view), ascending_(ascending) {}

    void OnPhase(const PhaseStarted& phase) override;
    void OnProgress(const JobProgress& progress) override;
    void OnProblem(const JobProblem& problem) override;
    void OnFinished(const JobSummary& summary) override;

  private:
    IJobView& view_;
    const bool ascending_;
    int percent_ = -1;
    // The progress covers the whole job: the bar shows from the first report on and is not
    // set back when a file opens.
    bool wholeJob_ = false;
};

}  // namespace sortwell::front

// One job: read the input files, filter, remove duplicates, order and write. The work runs
// on a parse thread (with helpers for the blocks of input), an optional ordering thread and a
// write thread that follow each other.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "job/block_stream.h"
#include "job/held_records.h"
#include "job/job_context.h"
#include "job/job_reports.h"
#include "job/live_values.h"
#include "job/phase_signal.h"
#include "job/reading_stage.h"
#include "job/writing_stage.h"
#include "model/job_events.h"
#include "model/job_plan.h"
#include "model/job_settings.h"
#include "text/code_page.h"

namespace sortwell {

class Job {
  public:
    Job(JobSettings settings, IJobObserver& observer);
    ~Job();  // stops and waits for the threads
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Creates the threads: parser, then the ordering thread when ordering is on, then writer.
    void Start();
    // Asks the threads to end and returns at once. From now on the job reports nothing;
    // lines already formatted are flushed, so every line in a file is complete.
    void Stop();
    // Waits for the threads to end.
    void Wait();
    // New values for the fields a running job reads at the moment of use.
    void UpdateLive(const LiveSettings& live);

    bool Finished() const { return running_->load(std::memory_order_acquire) == 0; }
    // How many of the job's threads are still running; outlives the job.
    std::shared_ptr<const std::atomic<int>> RunningThreads() const { return running_; }
    // Threads of earlier, stopped jobs that may still be flushing into files this job is about
    // to replace: the writer opens its first file only after they have all ended. Call before
    // Start.
    void WaitBeforeWriting(std::vector<std::shared_ptr<const std::atomic<int>>> earlier) {
        writing_.WaitBefore(std::move(earlier));
    }
    // Called on the job's last thread as it ends, whether the job ended or was stopped: nothing
    // more comes from the job after it. Call before Start.
    void WhenThreadsEnd(std::function<void()> ended) { threadsEnded_ = std::move(ended); }
    JobOutcome Outcome() const;
    JobCounts Counts() const;
    CodePage JobCodePage() const { return context_.codePage; }

  private:
    // Ends the job: the outcome is reported unless it was stopped.
    void Finish(JobOutcome outcome);

    // The job's threads: each runs one of these, as the plan asks.
    void ReadThread();
    void AscendingOrderThread() { Order(true); }
    void RandomOrderThread() { Order(false); }
    void WriteThread();
    std::thread MakeThread(void (Job::*body)());
    // One of the job's threads has ended; the last one says so.
    void ThreadEnded();
    void Order(bool ascending);

    const JobSettings settings_;
    JobPlan plan_;  // final once planned_ is set
    JobReports reports_;  // what reaches the observer, the outcome and the counts
    std::shared_ptr<IFileSystem> fs_;
    // The fields read at the moment of use, as the front end last gave them.
    LiveValues live_;
    std::atomic<bool> stop_{false};
    JobContext context_;

    HeldRecords held_;     // the records between reading and writing
    BlockStream stream_;   // a streamed job's blocks on their way to the writer
    ReadingStage reading_;
    WritingStage writing_;

    PhaseSignal planned_;  // the exclusion list is read: the plan is final
    PhaseSignal parseDone_;
    PhaseSignal orderDone_;

    std::thread parseThread_;
    std::thread ascendThread_;
    std::thread randomThread_;
    std::thread writeThread_;

    std::atomic<int> threadsLeft_{0};  // the last thread to end removes the runs
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
    std::function<void()> threadsEnded_;
};


// Runs jobs: one current job, and stopped ones that are still winding down.
class JobController {
  public:
    JobController() = default;
    ~JobController();  // stops every job and waits for its threads

    // Starts a job that reports to `observer`, which must outlive it.
    void Start(JobSettings settings, IJobObserver& observer);
    // Stops the current job at once; it reports nothing more.
    void Stop();
    // New values for the fields the current job reads at the moment of use.
    void UpdateLive(const LiveSettings& live);
    bool Running() const { return current_ && !current_->Finished(); }
    // Waits for the current job's threads; its outcome (Stopped when there is none).
    JobOutcome Wait();
    // Called on a job's thread whenever one of the jobs started here has no thread left: a
    // window learns that a stopped job has let go of its files. Set before the first Start;
    // it must stay callable until the controller is gone.
    void WhenThreadsEnd(std::function<void()> ended) { threadsEnded_ = std::move(ended); }
    const Job* Current() const { return current_.get(); }

  private:
    std::unique_ptr<Job> current_;
    std::vector<std::unique_ptr<Job>> retired_;
    std::function<void()> threadsEnded_;
};

}  // namespace sortwell

// One job: read the input files, filter, remove duplicates, order and write. The work runs
// on a parse thread (with helpers for the blocks of input), an optional ordering thread and a
// write thread that follow each other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/run_set.h"
#include "filters/exclusion_stage.h"
#include "input/block_parser.h"
#include "input/input_reader.h"
#include "io/file_io.h"
#include "job/job_reports.h"
#include "job/live_values.h"
#include "job/percent_throttle.h"
#include "job/phase_signal.h"
#include "model/job_events.h"
#include "model/job_plan.h"
#include "model/job_settings.h"
#include "output/output_writer.h"
#include "store/disk_home.h"
#include "store/memory_home.h"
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
        earlierJobs_ = std::move(earlier);
    }
    // Called on the job's last thread as it ends, whether the job ended or was stopped: nothing
    // more comes from the job after it. Call before Start.
    void WhenThreadsEnd(std::function<void()> ended) { threadsEnded_ = std::move(ended); }
    JobOutcome Outcome() const;
    JobCounts Counts() const;
    CodePage JobCodePage() const { return codePage_; }

  private:
    void Problem(ProblemCode code, const std::string& path, int error, bool fatal);
    // Ends the job: the outcome is reported unless it was stopped.
    void Finish(JobOutcome outcome);
    bool Stopping() const { return stop_.load(std::memory_order_relaxed); }

    // The job's threads: each runs one of these, as the plan asks.
    void ParseThread() { Parse(); }
    void AscendingOrderThread() { Order(true); }
    void RandomOrderThread() { Order(false); }
    void WriteThread();
    std::thread MakeThread(void (Job::*body)());
    // One of the job's threads has ended; the last one says so.
    void ThreadEnded();
    void Parse();
    // The bytes of the inputs that are regular files, for progress.
    uint64_t InputBytes() const;
    // The reader of the job's inputs, reporting each file and each failure.
    InputReader MakeReader();
    // The writer's counts, kept as the job's.
    void KeepWriterCounts(const OutputWriter& writer);
    // Picks the job's code page and checks that the typed texts fit it.
    bool StartTexts();
    void ParseIntoStore();
    void ParseStreamed();
    void Order(bool ascending);
    void WriteStored();
    void WriteStreamed();
    // The one way a writer ends: a failure reported, a stop keeping the whole lines written so
    // far, or the files put under their names and the job's success. `noRecordsWhenEmpty`: a
    // writer that opened no file ends the job as having no records.
    void EndWriting(OutputWriter& writer, bool noRecordsWhenEmpty);
    bool WaitForEarlierJobs();
    // The writer's view of the live fields.
    WriterLiveCopy MakeWriterLive();
    OutputWriter MakeWriter(WriterLiveCopy& live, uint64_t total);
    // Whether an output file of this path would be one of the inputs (through any link).
    bool IsInput(const std::string& path) const;

    // Records beyond the memory budget go to runs on disk, merged by the writer.
    bool OverBudget() const;
    void SpillStore();
    // After reading: the records left become the last run, and a job that drops repeats by
    // hash drops them across runs. False when stopped.
    bool FinishRuns();
    // Reads the exclusion file when the job reads it itself; false when the job ends there.
    bool LoadExclusions();
    std::string TempParent() const;
    // A job on disk shows its whole work: reading (and writing runs), a merge that drops
    // repeats across runs, then the writer's merge, each a share of the bar. `stage` 0, 1 or
    // 2, `fraction` of it done.
    void DiskProgress(int stage, double fraction);
    void RunsFailed(const RunFileFailure& failure);

    const JobSettings settings_;
    JobPlan plan_;  // final once planned_ is set
    JobReports reports_;  // what reaches the observer, the outcome and the counts
    std::shared_ptr<IFileSystem> fs_;
    const uint64_t randomSeed_;
    const uint64_t budget_;
    const size_t blockSize_;

    // The fields read at the moment of use, as the front end last gave them.
    LiveValues live_;

    CodePage codePage_ = CodePage::Gbk;
    // Where the records wait: in memory, and in runs on disk once they outgrew the budget.
    std::unique_ptr<MemoryHome> memory_;
    std::vector<FileIdentity> inputIdentities_;
    InputReader::Replay replay_;  // inputs read while the code page was detected
    // The job's runs on disk once its records outgrew the budget; removed when the job ends.
    std::unique_ptr<DiskHome> disk_;
    PercentThrottle diskThrottle_{-1};  // what DiskProgress reported last
    std::atomic<int> threadsLeft_{0};  // the last thread to end removes the runs
    std::shared_ptr<const ExclusionList> exclusions_;  // as compared: folded when case is ignored
    // The exclusion file the job reads; its entries on disk when they outgrew their share.
    std::unique_ptr<ExclusionStage> exclusionStage_;

    // Blocks on their way from the parse thread to the writer of a streamed job.
    std::mutex streamMutex_;
    std::condition_variable streamChanged_;
    std::deque<FormattedBlock> stream_;
    bool streamEnded_ = false;
    bool streamUnbounded_ = false;  // the writer waits for all of it

    PhaseSignal planned_;  // the exclusion list is read: the plan is final
    PhaseSignal parseDone_;
    PhaseSignal orderDone_;

    std::thread parseThread_;
    std::thread ascendThread_;
    std::thread randomThread_;
    std::thread writeThread_;

    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_ptr<const std::atomic<int>>> earlierJobs_;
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

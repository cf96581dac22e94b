// One job: read the input files, filter, remove duplicates, order and write. The work runs on
// a parse thread, an optional ordering thread and a write thread that follow each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "code_page.h"
#include "exclusion_list.h"
#include "file_io.h"
#include "job_host.h"
#include "job_options.h"
#include "phase_event.h"
#include "record_store.h"
#include "text_lines.h"

namespace sortwell {

struct JobRequest {
    std::vector<std::string> inputFiles;  // in list order
    std::string outputPath;
    JobOptions options;
    OrderKind orderKind = OrderKind::Random;
    EncodingChoice encoding = EncodingChoice::Auto;
    std::shared_ptr<const ExclusionList> exclusionList;  // the list in force when the job starts
    std::shared_ptr<IFileSystem> fileSystem;             // the real one when null
    std::optional<uint64_t> randomSeed;                  // a fresh seed when empty
    size_t writeBufferSize = size_t{1} << 20;
};

enum class JobOutcome {
    Running,
    Succeeded,           // "输出成功"
    NoRecords,           // every line dropped or no line read
    NoOrdering,          // ordering on without an ordering kind
    OpenFailed,          // an output file could not be opened
    WriteFailed,         // writing or closing an output file failed
    TextNotConvertible,  // a typed text does not fit the job's code page
    Stopped,
};

class Job {
  public:
    Job(IJobHost& host, JobRequest request);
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

    bool Finished() const { return running_->load(std::memory_order_acquire) == 0; }
    // How many of the job's threads are still running; outlives the job.
    std::shared_ptr<const std::atomic<int>> RunningThreads() const { return running_; }
    // Threads of earlier, stopped jobs that may still be flushing into files this job is about
    // to replace: the writer opens its first file only after they have all ended. Call before
    // Start.
    void WaitBeforeWriting(std::vector<std::shared_ptr<const std::atomic<int>>> earlier) {
        m_earlierJobs = std::move(earlier);
    }
    JobOutcome Outcome() const;
    CodePage JobCodePage() const { return m_codePage; }

    friend void ParseThreadProc(Job* job);
    friend void AscendingOrderThreadProc(Job* job);
    friend void RandomOrderThreadProc(Job* job);
    friend void WriteThreadProc(Job* job);

  private:
    // Reports that pass only while the job has not been stopped.
    void SetStatus(const std::string& message);
    void ShowWarning(const std::string& message);
    template <typename Report>
    void Gate(Report&& report);

    // Ends the job without further work: the host is left idle.
    void Finish(JobOutcome outcome);
    bool Stopping() const { return m_stop.load(std::memory_order_relaxed); }

    size_t RecordCount() const { return m_streamed ? m_streamedCount : m_recordList.size(); }
    bool ReadInputFiles();
    // Picks the job's code page (detected from the inputs' text when asked to) and checks
    // that the typed texts fit it.
    bool ConvertStartTexts(const std::vector<TextSummary>& inputs);
    void ParseFile(std::string_view data);
    void OrderThreadBody(bool ascending);
    void WriteOutput();

    template <typename Body>
    std::thread Spawn(Body body);

    IJobHost& host_;
    LiveValues& live_;
    std::shared_ptr<IFileSystem> fs_;

    // Job state.
    const std::vector<std::string> m_inputFiles;
    const std::string m_outputPath;
    const JobOptions m_options;
    const OrderKind m_orderKind;
    const EncodingChoice m_encoding;
    std::shared_ptr<const ExclusionList> m_exclusionList;  // released after parsing
    const uint64_t m_randomSeed;
    const size_t m_writeBufferSize;

    // With no option that drops or moves records, the records are the input lines as they
    // stand, and the writer reads them from the input without a record list.
    const bool m_streamed;
    std::vector<FileBytes> m_inputData;
    std::vector<TextSummary> m_texts;  // the inputs' text, when streamed
    size_t m_streamedCount = 0;
    RecordStore m_recordList;
    std::vector<uint32_t> m_order;  // output order of the records; reading order when empty
    CodePage m_codePage = CodePage::Gbk;
    int m_fileIndex = 0;
    size_t m_processedCount = 0;
    PhaseEvent m_parseDone;
    PhaseEvent m_orderDone;

    std::thread m_hParseThread;
    std::thread m_hAscendThread;
    std::thread m_hRandomThread;
    std::thread m_hWriteThread;

    std::atomic<bool> m_stop{false};
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_ptr<const std::atomic<int>>> m_earlierJobs;
    mutable std::mutex reportMutex_;            // held while a report reaches the host
    bool stopped_ = false;                      // guarded by reportMutex_
    JobOutcome outcome_ = JobOutcome::Running;  // guarded by reportMutex_
};

void ParseThreadProc(Job* job);
void AscendingOrderThreadProc(Job* job);
void RandomOrderThreadProc(Job* job);
void WriteThreadProc(Job* job);

// Runs jobs for a host: one current job, and stopped ones that are still winding down.
class JobController {
  public:
    explicit JobController(IJobHost& host) : host_(host) {}
    ~JobController();  // stops every job and waits for its threads

    // Shows "停止" on the start button and starts the job.
    void Start(JobRequest request);
    // Stops the current job at once: "执行输出" on the button, "已停止" in the status line.
    void Stop();
    bool Running() const { return current_ && !current_->Finished(); }
    // Waits for the current job's threads; its outcome (Stopped when there is none).
    JobOutcome Wait();
    const Job* Current() const { return current_.get(); }

  private:
    IJobHost& host_;
    std::unique_ptr<Job> current_;
    std::vector<std::unique_ptr<Job>> retired_;
};

}  // namespace sortwell

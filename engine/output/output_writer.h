// Writes a job's records to one output file or a numbered series of split files: file names,
// line ends, test lines, splitting, buffered block writes, closing, and every failure with
// the file's path and the system's reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/file_io.h"
#include "model/job_events.h"
#include "model/job_settings.h"

namespace sortwell {

// The values the writer takes at the moment of use: the test line (in the job's code page)
// and the two numbers.
struct WriterLive {
    std::string testAddress;
    int interval = 0;  // 0: no test lines
    int maxLines = 0;  // 0: no split
};

class OutputWriter {
  public:
    struct Options {
        std::string outputPath;
        bool writeRecords = true;  // false: no layout, records give no line
        bool insertTestAddress = false;
        bool splitOutput = false;
        size_t bufferSize = size_t{1} << 20;
    };
    struct Events {
        std::function<void(uint64_t fileIndex, const std::string& path)> fileOpened;
        std::function<void(const JobProblem& problem)> failed;  // the writer's last report
        std::function<void(uint64_t done)> progress;  // records handled, after each one
        // Called with each file's path just before it is opened; true when that file is one
        // of the job's inputs. Such a file is written aside and takes the input's place only
        // once it is complete, so that a failure or a stop leaves the input whole.
        std::function<bool(const std::string& path)> opening;
    };
    // `live` gives the current values; it is asked before each use.
    OutputWriter(IFileSystem& fs, Options options, Events events,
                 std::function<const WriterLive&()> live);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // One record's line, without its line end. False once the writer has failed.
    bool WriteRecord(std::string_view line);
    // Records whose lines, each ending in CR LF, are already in `lines`: written as one block
    // when no test line or split can fall among them.
    bool WriteRecords(std::string_view lines, uint64_t count);
    // A record left out by the exclusion list: no line, but a split file waiting for the next
    // record is created.
    bool SkipRecord() { return SkipRecords(1, true); }
    // `count` records left out; `follow`: some of them come after the last record written.
    bool SkipRecords(uint64_t count, bool follow);
    // Takes the place of the events' `opening`.
    void SetOpeningHook(std::function<bool(const std::string& path)> hook) {
        events_.opening = std::move(hook);
    }
    // Closes the last file, then puts the files that replace inputs in their places. False
    // (and reported) when a file could not be stored; false, unreported, when `stop` was
    // raised before the inputs were replaced (they then stay as they were).
    bool Finish(const std::atomic<bool>* stop = nullptr);
    // After a stop: the lines formatted so far are written, all complete, and the file closed
    // and put under its name. Files that would replace inputs are dropped, and the inputs stay
    // as they were.
    void Abandon();

    // The outcome of a failure; Running while there is none.
    JobOutcome Failure() const { return failure_; }
    uint64_t FileIndex() const { return fileIndex_; }
    const JobCounts& Counts() const { return counts_; }

  private:
    bool OpenPending();
    bool CloseFile();
    // A write failed: the file is closed and the failure reported.
    bool FailWrite();
    bool Fail(ProblemCode code, int error, JobOutcome outcome);
    // How many records can be written before a test line or a new file may come: the
    // last of them is followed by one.
    uint64_t RecordsBeforeNextBreak();
    bool AfterLine();
    void DiscardReplacements();

    IFileSystem& fs_;
    const Options options_;
    Events events_;
    std::function<const WriterLive&()> live_;

    std::unique_ptr<IOutputFile> file_;
    bool replacing_ = false;  // file_ replaces an input
    std::unique_ptr<BufferedWriter> writer_;
    std::string path_;
    // Closed files that replace inputs, waiting for the job's end: an input read by this job
    // is replaced only when every file has been written.
    std::vector<std::pair<std::string, std::unique_ptr<IOutputFile>>> replacements_;
    bool pending_ = true;  // the next record opens file fileIndex_
    uint64_t fileIndex_ = 0;
    uint64_t lineCount_ = 0;  // lines in the current file, test lines included
    JobCounts counts_;
    // What files that took their names hold, and counts_ when the current file was opened:
    // after a failure the counts say only what reached a file.
    JobCounts kept_;
    JobCounts atOpen_;
    JobOutcome failure_ = JobOutcome::Running;
};

}  // namespace sortwell

// What a job tells the program that runs it: the phase it is in, how far it has got, the
// problems it meets and how it ended. Front ends turn these into their own texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/code_page.h"

namespace sortwell {

enum class JobPhase {
    Reading,    // an input file is read; `path` names it
    Filtering,  // repeats are removed and excluded addresses marked
    Ordering,   // the records are put in order
    Writing,    // output file `fileIndex` is open; `path` names it
};

struct PhaseStarted {
    JobPhase phase = JobPhase::Reading;
    std::string path;
    uint64_t fileIndex = 0;
};

// How far the job has got: records handled by the writer so far, over all files, of how many
// there are. A job whose records go to runs on disk reports its whole work instead, from the
// first run on, in parts of `total`, and says so in `wholeJob`.
struct JobProgress {
    uint64_t done = 0;
    uint64_t total = 0;
    bool wholeJob = false;
};

// The share of the work done as a whole percentage, truncated: done / total * 100 in double
// precision, in that order. The writer reports progress whenever this changes.
inline int ProgressPercent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;  // inputs that grow as they are read (gzip, CSV) stop there
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
}

enum class ProblemCode {
    OpenInputFailed,            // an input file cannot be opened; the job goes on without it
    ReadInputFailed,            // reading an input failed part-way; its lines so far are used
    OpenOutputFailed,           // an output file cannot be opened
    WriteOutputFailed,          // writing or closing an output file failed
    SuffixNotConvertible,       // the typed suffix does not fit the job's code page
    TestAddressNotConvertible,  // the typed test address does not fit the job's code page
    OutOfMemory,                // the job's memory ran out
    TempFileFailed,             // runs on disk could not be written or read; `path`: the folder
    ExclusionFailed,            // the exclusion file the job reads cannot be opened or read
    // A byte 0x1A ended an input's text before its last byte; the lines before it are used.
    InputCutShort,
};

struct JobProblem {
    ProblemCode code = ProblemCode::OpenInputFailed;
    bool fatal = false;   // the job ends with it
    std::string path;     // the file concerned, when there is one
    int error = 0;        // the system's error number, 0 when none
    CodePage codePage = CodePage::Gbk;  // for the conversion problems
    uint64_t line = 0;       // InputCutShort: the line the byte 0x1A stands on, from 1
    uint64_t bytesLeft = 0;  // InputCutShort: the bytes after it, not read
};

enum class JobOutcome {
    Running,
    Succeeded,           // every record written
    NoRecords,           // every line dropped, or no line read
    NoOrdering,          // ordering on without an ordering kind
    OpenFailed,          // an output file could not be opened
    WriteFailed,         // writing or closing an output file failed
    TextNotConvertible,  // a typed text does not fit the job's code page
    OutOfMemory,         // memory ran out
    TempFailed,          // the temporary folder could not take or give back the runs
    ExclusionFailed,     // the exclusion file could not be read whole
    Stopped,
};

struct JobCounts {
    uint64_t linesRead = 0;          // lines of all inputs
    uint64_t suffixDropped = 0;      // lines whose address holds the suffix
    uint64_t duplicatesRemoved = 0;  // repeats of an earlier address
    uint64_t excluded = 0;           // records left out by the exclusion list
    uint64_t recordsWritten = 0;     // records that reached the writer and were written
    uint64_t testLines = 0;          // test lines inserted
    uint64_t linesWritten = 0;       // lines in all output files, test lines included
    uint64_t filesWritten = 0;       // output files created
    // Records whose address lacks a mailbox's form; set only for a job that drops them.
    std::optional<uint64_t> invalid;
    bool operator==(const JobCounts&) const = default;
};

struct JobSummary {
    JobOutcome outcome = JobOutcome::Running;
    JobCounts counts;
};

// Receives a job's reports. Calls come from the job's threads, one at a time; each must
// return promptly. After a job has been stopped, none is made for it again.
class IJobObserver {
  public:
    virtual ~IJobObserver() = default;
    virtual void OnPhase(const PhaseStarted& phase) = 0;
    virtual void OnProgress(const JobProgress& progress) = 0;
    virtual void OnProblem(const JobProblem& problem) = 0;
    // The last report of a job that was not stopped.
    virtual void OnFinished(const JobSummary& summary) = 0;
};

}  // namespace sortwell

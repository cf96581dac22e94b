// The records a job read and did not write, each with the reason, in reading order: dropped by
// the suffix, without a mailbox's form, a repeat (with the file and line of the first record of its address), or an
// excluded address. The inputs are read once, by the job: InputCopies keeps the bytes the job
// read (in memory up to a share of the budget, the rest in a private folder on disk), and the
// file is made from those once the job has succeeded, its sorts within the budget too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/input_copies.h"
#include "io/file_io.h"
#include "input/record_format.h"
#include "model/job_settings.h"
#include "text/code_page.h"

namespace sortwell {

struct RemovedRecordsJob {
    std::vector<std::string> inputs;
    RecordFormat format;  // the plain format when no option of it is set
    Layout layout = Layout::Address;  // the layout asked for
    bool removeDuplicates = false;
    bool ignoreCase = false;
    CodePage codePage = CodePage::Gbk;  // the job's
    std::string suffix;  // in the job's code page; empty: no suffix rule
    bool dropInvalid = false;  // addresses without a mailbox's form were dropped
    // The exclusion file, read as the job reads it (keys in the form the job holds them);
    // empty: no exclusion.
    std::string exclusionPath;
    std::shared_ptr<IFileSystem> exclusionFiles;
    uint64_t memoryBudget = 0;
    std::string tempParent;
};

struct RemovedRecordsResult {
    bool written = false;
    int error = 0;  // why the file could not be written, when it was not
    uint64_t repeats = 0;
    uint64_t excluded = 0;
    uint64_t suffix = 0;
    uint64_t invalid = 0;
};

// Writes the removed records of the inputs in `copies` to `path`, whole or not at all; `files`
// writes the file.
RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, InputCopies& copies,
                                         const RemovedRecordsJob& job, const std::string& path,
                                         const std::atomic<bool>& stop);

}  // namespace sortwell

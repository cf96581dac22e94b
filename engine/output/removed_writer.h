// The records a job read and did not write, each with the reason, in reading order: a repeat
// (with the file and line of the record that was kept), an excluded address, an address that
// holds the suffix, or one without a mailbox's form. Made after the job by reading its inputs again with the job's rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "code_page.h"
#include "exclusion_list.h"
#include "file_io.h"
#include "job_settings.h"
#include "record_format.h"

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
    // As the job compared it (keys as the job holds them, folded when case is ignored);
    // null: no exclusion.
    std::shared_ptr<const ExclusionList> exclusions;
};

struct RemovedRecordsResult {
    bool written = false;
    int error = 0;  // why the file could not be written, when it was not
    uint64_t repeats = 0;
    uint64_t excluded = 0;
    uint64_t suffix = 0;
    uint64_t invalid = 0;
};

// Writes the removed records to `path`, whole or not at all. `files` reads the inputs as bytes
// (gzip undone) and writes the file.
RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, const RemovedRecordsJob& job,
                                         const std::string& path, const std::atomic<bool>& stop);

}  // namespace sortwell

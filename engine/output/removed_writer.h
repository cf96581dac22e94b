// The records a job read and did not write, each with the reason the job gave it, in reading
// order: dropped by the suffix, without a mailbox's form, a repeat (with the file and line of
// the first record of its address), or an excluded address. Written from the job's own notes
// (records/record_fates.h) once the job has succeeded, whole or not at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/file_io.h"
#include "records/record_fates.h"

namespace sortwell {

struct RemovedRecordsFile {
    std::vector<std::string> inputs;  // as named to the job
    // The job held its records in the inner form of a format that cuts fields (CSV, another
    // key column or delimiter): each is written as that format writes it.
    bool innerForm = false;
    bool csv = false;       // the reason is quoted as CSV quotes a field
    char delimiter = ',';   // between the record and its reason
    // The job's layout wrote no field: a record is named by its key, which the job holds.
    bool keyOnly = false;
    std::optional<std::string> header;  // written first, with "reason" after it
    // Where an inner line of an input starts in its file; the same line when null.
    std::function<uint64_t(size_t input, uint64_t line)> sourceLine;
};

struct RemovedRecordsResult {
    bool written = false;
    int error = 0;  // why the file could not be written, when it was not
};

// Writes the records `fates` noted to `path`; `files` writes the file.
RemovedRecordsResult WriteRemovedRecords(IFileSystem& files, RecordFates& fates,
                                         const RemovedRecordsFile& file, const std::string& path,
                                         const std::atomic<bool>& stop);

}  // namespace sortwell

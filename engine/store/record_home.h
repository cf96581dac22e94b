// Where a job's records wait between their reading and their writing: in memory, or in sorted
// runs on disk once they outgrew the budget. The writer drains whichever the job has.
#pragma once

#include <cstdint>
#include <optional>

#include "records/record_sink.h"

namespace sortwell {

class IRecordHome {
  public:
    virtual ~IRecordHome() = default;
    // How many records a drain hands on, when that is known before it (for progress).
    virtual std::optional<uint64_t> Records() const = 0;
    // Hands the records to `sink` in the plan's order. False when stopped or the sink failed.
    virtual bool Drain(IRecordSink& sink) = 0;
};

}  // namespace sortwell

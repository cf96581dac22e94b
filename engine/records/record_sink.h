// The one contract between where a job's records wait (in memory or in runs on disk) and the
// writer: the records in output order, as blocks of finished lines or one line at a time, with
// the records the exclusion list left out where they fall.
#pragma once

#include <string_view>

#include "input/block_parser.h"

namespace sortwell {

class IRecordSink {
  public:
    virtual ~IRecordSink() = default;
    // Records whose lines, each ending in CR LF, are in `block.lines`, and the records left out
    // among them. False ends the draining (the sink has failed).
    virtual bool Block(const FormattedBlock& block) = 0;
    // One record: its line without line end, or a record left out.
    virtual bool Record(std::string_view line, bool excluded) = 0;
};

}  // namespace sortwell

// The writer as the sink the record store drains into.
#pragma once

#include <string_view>

#include "output/output_writer.h"
#include "records/record_sink.h"

namespace sortwell {

// Passes drained records on to an OutputWriter, whole blocks or single records, and returns its
// verdict, so that false tells the store the writer has failed.
class WriterSink final : public IRecordSink {
  public:
    explicit WriterSink(OutputWriter& writer) : writer_(writer) {}
    bool Block(const FormattedBlock& block) override {
        // Lines go first, so excludedAtEnd is judged after any split they caused.
        return writer_.WriteRecords(block.lines.View(), block.count) &&
               writer_.SkipRecords(block.excluded, block.excludedAtEnd);
    }
    bool Record(std::string_view line, bool excluded) override {
        return excluded ? writer_.SkipRecord() : writer_.WriteRecord(line);
    }

  private:
    OutputWriter& writer_;
};

}  // namespace sortwell

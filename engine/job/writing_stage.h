// The writing stage of a job: it sets up the writer (names, test lines, splits, progress),
// writes the held records or the streamed blocks, and ends the job the one way a writer ends.
// It owns the wait for earlier jobs that may still be flushing into the same files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "job/block_stream.h"
#include "job/held_records.h"
#include "job/job_context.h"
#include "job/live_values.h"
#include "job/reading_stage.h"
#include "output/output_writer.h"

namespace sortwell {

class WritingStage {
  public:
    WritingStage(JobContext& context, const ReadingStage& reading, HeldRecords& held,
                 BlockStream& stream)
        : context_(context), reading_(reading), held_(held), stream_(stream) {}

    // Threads of earlier, stopped jobs: the first file is opened only after they have ended.
    void WaitBefore(std::vector<std::shared_ptr<const std::atomic<int>>> earlier) {
        earlierJobs_ = std::move(earlier);
    }
    // Writes the held records, in the order they have by now.
    void WriteHeld();
    // Writes the stream's blocks as they come.
    void WriteStreamed();

  private:
    bool WaitForEarlierJobs();
    WriterLiveCopy MakeWriterLive();
    OutputWriter MakeWriter(WriterLiveCopy& live, uint64_t total);
    // The writer's counts, kept as the job's.
    void KeepWriterCounts(const OutputWriter& writer);
    // The one way a writer ends: a failure reported, a stop keeping the whole lines written so
    // far, or the files put under their names and the job's success. `noRecordsWhenEmpty`: a
    // writer that opened no file ends the job as having no records.
    void EndWriting(OutputWriter& writer, bool noRecordsWhenEmpty);

    JobContext& context_;
    const ReadingStage& reading_;
    HeldRecords& held_;
    BlockStream& stream_;
    std::vector<std::shared_ptr<const std::atomic<int>>> earlierJobs_;
};

}  // namespace sortwell

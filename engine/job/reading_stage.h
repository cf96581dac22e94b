// The reading stage of a job: it decides the job's code page and checks the typed texts, reads
// the exclusion file, and reads the inputs into the held records or, for a streamed job,
// formats them straight on to the writer. It owns what it learns of the inputs (which files
// they are, what was read while the code page was detected) and the exclusion list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/exclusion_list.h"
#include "filters/exclusion_stage.h"
#include "input/input_reader.h"
#include "io/file_io.h"
#include "job/block_stream.h"
#include "job/held_records.h"
#include "job/job_context.h"

namespace sortwell {

class ReadingStage {
  public:
    ReadingStage(JobContext& context, HeldRecords& held, BlockStream& stream)
        : context_(context), held_(held), stream_(stream) {}

    // Before any input is read: the inputs' identities, the code page and the typed texts,
    // the exclusion list. False when the job ended there; otherwise the plan is final.
    bool Prepare();
    // Reads every input into the held records; true when the records are ready for ordering
    // or writing (repeats by hash dropped, runs finished), false when the job stopped or ended.
    bool ReadIntoStore();
    // Reads every input and hands its formatted blocks to the stream, which ends after them.
    void ReadStreamed();

    // Whether `path` is one of the inputs (through any link).
    bool IsInput(const std::string& path) const;
    // The bytes of the inputs that are regular files, for progress; `allSized`, when given,
    // hears whether every input is one.
    uint64_t InputBytes(bool* allSized = nullptr) const;
    // The exclusion list on disk, for a join at the writer's merge; null when there is none.
    std::unique_ptr<ExclusionCursor> OpenExclusionCursor() const;

  private:
    bool StartTexts();
    bool LoadExclusions();
    InputReader MakeReader();

    JobContext& context_;
    HeldRecords& held_;
    BlockStream& stream_;
    std::vector<FileIdentity> inputIdentities_;
    InputReader::Replay replay_;  // inputs read while the code page was detected
    std::shared_ptr<const ExclusionList> exclusions_;  // as compared: folded when case is ignored
    // The exclusion file the job reads; its entries on disk when they outgrew their share.
    std::unique_ptr<ExclusionStage> exclusionStage_;
};

}  // namespace sortwell

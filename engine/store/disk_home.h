// A job's records in runs on disk, once they outgrew the memory budget: each run sorted as
// the plan says, a merge by (folded) address that drops repeats across runs and joins an
// exclusion list on disk, and the writer's merge, drained to the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "text/code_page.h"
#include "filters/exclusion_stage.h"
#include "io/file_io.h"
#include "model/job_plan.h"
#include "store/memory_home.h"
#include "records/record_fates.h"
#include "records/record_sink.h"
#include "disk/run_set.h"
#include "store/record_home.h"

namespace sortwell {

class DiskHome final : public IRecordHome {
  public:
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    // `fates`: where the repeats dropped and the excluded records passed over are noted, when
    // the plan notes them (null otherwise).
    DiskHome(IFileSystem& fs, std::string tempParent, uint64_t budget,
             const std::atomic<bool>& stop, const JobPlan& plan, CodePage codePage,
             RecordFates* fates = nullptr);

    // Writes the records held in memory as the next run and empties `memory`. False when
    // stopped. Run files that cannot be written throw RunFileFailure.
    bool Take(MemoryHome& memory);
    // Repeats dropped inside the runs so far.
    uint64_t RunRepeats() const { return runRepeats_; }
    // The line bytes of the records in runs so far: the number of the next record read.
    uint64_t LineBytesTaken() const { return bytesBefore_; }

    // After the last run, when the plan asks for it: the runs merged by address keep the first
    // of each address and mark what `exclusions` lists, and what stays goes back to the output
    // order in new runs. `removed`: every repeat dropped so far.
    bool MergeByAddress(ExclusionCursor* exclusions, uint64_t& removed, const Progress& progress);

    // What the writer's merge needs beyond the runs: the exclusion list to join when the plan
    // gives the merge that (null otherwise), and where its progress goes. Call before Drain.
    void PrepareDrain(ExclusionCursor* exclusions, Progress progress) {
        exclusions_ = exclusions;
        progress_ = std::move(progress);
    }
    // Not known before the merge: repeats drop out as it goes.
    std::optional<uint64_t> Records() const override { return std::nullopt; }
    // Through the writer's merge, which drops repeats when the plan gives it that.
    bool Drain(IRecordSink& sink) override;
    // Every repeat dropped, in the runs, across them and in the writer's merge.
    uint64_t RepeatsRemoved() const { return removed_; }

  private:
    // The merges of `runs` note the repeats they drop.
    void NoteRepeats(RunSet& runs);

    IFileSystem& fs_;
    const std::string tempParent_;
    const uint64_t budget_;
    const std::atomic<bool>& stop_;
    const JobPlan plan_;
    RecordFates* const fates_;
    std::unique_ptr<RunSet> runs_;
    uint64_t bytesBefore_ = 0;  // bytes of the records already in runs
    uint64_t recordsBefore_ = 0;  // and how many they were
    uint64_t runRepeats_ = 0;
    ExclusionCursor* exclusions_ = nullptr;
    Progress progress_;
    uint64_t removed_ = 0;
};

}  // namespace sortwell

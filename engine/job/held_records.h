// Where one job's records are held between reading and writing: in memory, and in sorted runs
// on disk once they outgrow the budget. It owns both homes, decides when the records in memory
// become a run, runs the merge by address that a job on disk may need, and shows a job on disk
// as its whole work on one bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "filters/exclusion_stage.h"
#include "input/block_parser.h"
#include "job/job_context.h"
#include "job/percent_throttle.h"
#include "store/disk_home.h"
#include "store/memory_home.h"
#include "store/record_home.h"

namespace sortwell {

class HeldRecords {
  public:
    explicit HeldRecords(JobContext& context) : context_(context) {}
    // Waits for a run still being written.
    ~HeldRecords();
    HeldRecords(const HeldRecords&) = delete;
    HeldRecords& operator=(const HeldRecords&) = delete;

    // The memory home for the plan as it stands once the exclusion list is read; call before
    // anything is added.
    void Begin();
    MemoryHome& Memory() { return *memory_; }
    bool OnDisk() const { return disk_ != nullptr; }
    // No record at all, in memory or on disk.
    bool Empty() const { return !disk_ && (!memory_ || memory_->Size() == 0); }

    // The stored bytes of the inputs that reading will take, for a forecast of the records' size
    // (0: not known, as for a pipe).
    void ExpectInputBytes(uint64_t bytes) { inputBytes_ = bytes; }
    // Adds a parsed block: the records in memory become a run first when their lines would
    // pass `storeLimit`, and after it when they and `otherBytes` (what else the job holds)
    // pass their share of the budget. Run files that fail throw RunFileFailure.
    void Add(const ParsedBlock& parsed, uint64_t storeLimit, uint64_t otherBytes);
    // After reading: the records left become the last run, and when the plan asks for it the
    // runs are merged by address (repeats across runs dropped, an exclusion list on disk
    // joined through `exclusions`). False when stopped.
    bool FinishRuns(ExclusionStage* exclusions);

    // The home the writer drains; on disk its merge joins `exclusions` when the plan gives it
    // that (null otherwise).
    IRecordHome& PrepareDrain(ExclusionCursor* exclusions);
    // Repeats of equal bytes that the writer's merge dropped.
    uint64_t DiskRepeatsRemoved() const { return disk_ ? disk_->RepeatsRemoved() : 0; }

    // A job on disk shows reading (and writing runs), a merge that drops repeats across runs,
    // then the writer's merge, each a share of the bar. `stage` 0, 1 or 2, `fraction` of it.
    void DiskProgress(int stage, double fraction);
    // The runs on disk go; called as the job's last thread ends.
    void DropRuns();

  private:
    // `beside`: on a thread of its own while reading goes on, where the job allows it.
    void Spill(bool beside = true);
    // Waits for the run being written, if any; what writing it threw is thrown here.
    void AwaitRun();
    RecordFates* Fates() const {
        return context_.plan.notesFates ? context_.settings.fates.get() : nullptr;
    }
    // Notes the records a block dropped, and where its stored records start, at their places
    // in reading order.
    void NoteFates(const ParsedBlock& parsed);

    JobContext& context_;
    std::unique_ptr<MemoryHome> memory_;
    std::unique_ptr<DiskHome> disk_;
    // Without notes to take in reading order, a run is sorted and written on a thread of its
    // own while reading goes on into a second home; each home then takes half the share.
    bool runsBeside_ = false;
    std::unique_ptr<MemoryHome> other_;  // the home being written as a run, or empty
    std::thread runWriter_;
    std::exception_ptr runFailure_;
    PercentThrottle diskThrottle_{-1};  // what DiskProgress reported last
    std::vector<uint64_t> inputLines_;  // lines of each input added so far
    uint64_t inputBytes_ = 0;  // of all inputs, as ExpectInputBytes said
    uint64_t inputRead_ = 0;   // of them, in the blocks added so far
};

}  // namespace sortwell

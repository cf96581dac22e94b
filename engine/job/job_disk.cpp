// Records on disk: runs written under the budget, the merge by address that drops repeats
// across runs and joins an exclusion list on disk, and the writer's merge.
#include "job/job.h"

#include "disk/memory_budget.h"

namespace sortwell {

std::string Job::TempParent() const {
    return settings_.tempParent.empty() ? DefaultTempParent() : settings_.tempParent;
}


void Job::RunsFailed(const RunFileFailure& failure) {
    Problem(ProblemCode::TempFileFailed, failure.path, failure.error, true);
    Finish(JobOutcome::TempFailed);
}



bool Job::OverBudget() const {
    uint64_t used = memory_->Bytes();
    if (exclusions_) used += exclusions_->MemoryBytes();
    // Arrays grow by more than they need: the records take up to five eighths of the budget.
    return used > budget_ / 8 * 5;
}

// Writes the records held now as one run in the plan's run order and empties the memory.
void Job::SpillStore() {
    if (memory_->Size() == 0 || Stopping()) return;
    if (!disk_) {
        disk_ = std::make_unique<DiskHome>(*fs_, TempParent(), budget_, stop_, plan_,
                                            codePage_);
    }
    disk_->Take(*memory_);
}

void Job::DiskProgress(int stage, double fraction) {
    // Reading takes as long as a merge, about.
    static constexpr double kTwoMerges[] = {0.0, 0.3, 0.6, 1.0};
    static constexpr double kOneMerge[] = {0.0, 0.4, 0.4, 1.0};
    const double* shares = plan_.mergeByAddressFirst ? kTwoMerges : kOneMerge;
    constexpr uint64_t kParts = 1'000'000;
    const double at = shares[stage] + (shares[stage + 1] - shares[stage]) * fraction;
    const JobProgress progress{static_cast<uint64_t>(at * kParts), kParts, true};
    if (!diskThrottle_.Moved(progress.done, progress.total)) return;
    reports_.Progress(progress);
}

bool Job::FinishRuns() {
    SpillStore();
    if (Stopping()) return false;
    if (!disk_) return true;  // no record at all
    DiskProgress(0, 1.0);
    if (!plan_.mergeByAddressFirst) return true;
    // Repeats across runs and the exclusion list on disk: a merge by address of its own.
    std::unique_ptr<ExclusionCursor> cursor =
        plan_.exclusionOnDisk ? exclusionStage_->OpenCursor() : nullptr;
    uint64_t removed = 0;
    const bool merged = disk_->MergeByAddress(cursor.get(), removed, [&](uint64_t done, uint64_t total) {
        DiskProgress(1, total == 0 ? 1.0 : static_cast<double>(done) / total);
    });
    if (!merged) return false;
    if (plan_.dropRepeats) {
        reports_.Count([&](JobCounts& counts) {
            counts.duplicatesRemoved = removed;
        });
    }
    return true;
}


}  // namespace sortwell

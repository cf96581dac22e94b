// Records on disk: runs written under the budget, the merge by address that drops repeats
// across runs and joins an exclusion list on disk, and the writer's merge.
#include "job.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "block_parser.h"
#include "chunk_pipeline.h"
#include "duplicates.h"
#include "input_reader.h"
#include "memory_budget.h"
#include "ordering.h"
#include "random_key.h"
#include "stoppable_sort.h"
#include "text_lines.h"
#include "job_parts.h"

namespace sortwell {

std::string Job::TempParent() const {
    return m_settings.tempParent.empty() ? DefaultTempParent() : m_settings.tempParent;
}


void Job::RunsFailed(const RunFileFailure& failure) {
    Problem(ProblemCode::TempFileFailed, failure.path, failure.error, true);
    Finish(JobOutcome::TempFailed);
}



bool Job::OverBudget() const {
    uint64_t used = m_memory->Bytes();
    if (m_exclusions) used += m_exclusions->MemoryBytes();
    // Arrays grow by more than they need: the records take up to five eighths of the budget.
    return used > m_budget / 8 * 5;
}

// Writes the records held now as one run in the plan's run order and empties the memory.
void Job::SpillStore() {
    if (m_memory->Size() == 0 || Stopping()) return;
    if (!m_disk) {
        m_disk = std::make_unique<DiskHome>(*fs_, TempParent(), m_budget, m_stop, m_plan,
                                            m_codePage);
    }
    m_disk->Take(*m_memory);
}

void Job::DiskProgress(int stage, double fraction) {
    // Reading takes as long as a merge, about.
    static constexpr double kTwoMerges[] = {0.0, 0.3, 0.6, 1.0};
    static constexpr double kOneMerge[] = {0.0, 0.4, 0.4, 1.0};
    const double* shares = m_plan.mergeByAddressFirst ? kTwoMerges : kOneMerge;
    constexpr uint64_t kParts = 1'000'000;
    const double at = shares[stage] + (shares[stage + 1] - shares[stage]) * fraction;
    const JobProgress progress{static_cast<uint64_t>(at * kParts), kParts, true};
    if (!m_diskThrottle.Moved(progress.done, progress.total)) return;
    Gate([&] { observer_.OnProgress(progress); });
}

bool Job::FinishRuns() {
    SpillStore();
    if (Stopping()) return false;
    if (!m_disk) return true;  // no record at all
    DiskProgress(0, 1.0);
    if (!m_plan.mergeByAddressFirst) return true;
    // Repeats across runs and the exclusion list on disk: a merge by address of its own.
    std::unique_ptr<ExclusionCursor> cursor =
        m_plan.exclusionOnDisk ? m_exclusionStage->OpenCursor() : nullptr;
    uint64_t removed = 0;
    const bool merged = m_disk->MergeByAddress(cursor.get(), removed, [&](uint64_t done, uint64_t total) {
        DiskProgress(1, total == 0 ? 1.0 : static_cast<double>(done) / total);
    });
    if (!merged) return false;
    if (m_plan.dropRepeats) {
        std::lock_guard lock(countsMutex_);
        counts_.duplicatesRemoved = removed;
    }
    return true;
}

void Job::WriteMerged() {
    if (!WaitForEarlierJobs()) return;
    WriterLiveCopy live(*this);
    OutputWriter writer = MakeWriter(live, 0);
    WriterSink sink(writer);
    // Progress: the entries taken from the runs, repeats included, as the job's last share.
    auto taken = [&](uint64_t done, uint64_t total) {
        DiskProgress(2, total == 0 ? 1.0 : static_cast<double>(done) / total);
    };
    std::unique_ptr<ExclusionCursor> cursor =
        m_plan.writerJoinsExclusion ? m_exclusionStage->OpenCursor() : nullptr;
    uint64_t removed = m_disk->RunRepeats();
    const bool drained = m_disk->Drain(sink, cursor.get(), removed, taken);
    // Repeats of equal bytes are dropped here; others were dropped before.
    if (drained && m_plan.writerDropsRepeats) {
        std::lock_guard lock(countsMutex_);
        counts_.duplicatesRemoved = removed;
    }
    EndWriting(writer, false);
}

}  // namespace sortwell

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
    const uint64_t records = m_recordList.size();
    uint64_t used = m_recordList.bytes.size() + records * sizeof(Record) + m_hashes.size() * 8;
    if (m_exclusions) used += m_exclusions->MemoryBytes();
    // Sorting a run takes room of its own (keys of a group, random keys), and arrays grow
    // by more than they need: the records take up to five eighths of the budget.
    if (m_plan.random) used += records * 16;
    // Records sorted by address that were not kept in buckets are copied into them first.
    if (!m_plan.bucketed && m_plan.runOrder == RunOrder::Address) used += records * sizeof(Record);
    return used > m_budget / 8 * 5;
}

// Writes the records held now as one run in the order the writer's merge takes (by address
// for a job that sorts or drops repeats) and empties the store.
void Job::SpillStore() {
    RecordStore& store = m_recordList;
    if (store.size() == 0 || Stopping()) return;
    const bool fold = m_plan.runOrder == RunOrder::Folded;
    if (!m_runs) {
        m_runs = std::make_unique<RunSet>(*fs_, TempParent(), m_budget, m_stop,
                                          fold ? std::optional<CodePage>(m_codePage) : std::nullopt);
    }
    const bool byAddress = m_plan.runOrder == RunOrder::Address;
    const bool random = m_plan.random;
    const uint64_t runBase = m_runsMade++ << 40;  // store offsets take 39 bits
    RunWriter& out = m_runs->BeginRun();
    uint64_t written = 0;
    auto add = [&](const Record& r) {
        const uint64_t seq = runBase | r.Offset();
        out.Add(seq, random ? RandomKey(m_randomSeed, seq) : 0, r.Excluded(), store.Line(r));
        return (++written & 0xFFFF) != 0 || !Stopping();
    };
    if (fold) {
        // The first of each folded address in the run stays (repeats with letters folded are
        // found by hash, as in memory); the run goes by folded address.
        if (m_plan.dropRepeats) {
            const uint64_t removed = RemoveRepeatsByHash(store, m_hashes, m_stop, m_codePage);
            if (removed == kStoppedCount) return;
            m_runRepeats += removed;
        }
        std::vector<Record> order(store.records.data(),
                                  store.records.data() + store.records.size());
        std::string x, y;
        const bool sorted = StoppableSort(
            order.begin(), order.end(),
            [&](const Record& a, const Record& b) {
                const int c = FoldCase(store.Address(a), m_codePage, x)
                                  .compare(FoldCase(store.Address(b), m_codePage, y));
                if (c != 0) return c < 0;
                return a.Offset() < b.Offset();
            },
            m_stop);
        if (!sorted) return;
        for (const Record& r : order) {
            if (!add(r)) return;
        }
    } else if (byAddress) {
        if (!m_plan.bucketed) {
            // Records in reading order: into buckets by their first byte, still in that order.
            std::vector<Record> all(store.records.data(),
                                    store.records.data() + store.records.size());
            store.records.Clear();
            store.UseBuckets();
            for (const Record& r : all) store.buckets[r.keyHigh >> 24].Append(&r, 1);
        }
        const uint64_t removed = SortAscending(store, m_plan.dropRepeats, m_stop);
        if (removed == kStoppedCount) return;
        m_runRepeats += removed;
        for (const GrowingArray<Record>& bucket : store.buckets) {
            for (size_t i = 0; i < bucket.size(); ++i) {
                if (!add(bucket[i])) return;
            }
        }
    } else if (m_plan.runOrder == RunOrder::Key) {
        const size_t n = store.records.size();
        std::vector<std::pair<uint64_t, size_t>> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = {RandomKey(m_randomSeed, runBase | store.records[i].Offset()), i};
        if (!StoppableSort(keys.begin(), keys.end(), std::less<>(), m_stop)) return;
        for (const auto& key : keys) {
            if (!add(store.records[key.second])) return;
        }
    } else {
        for (size_t i = 0; i < store.records.size(); ++i) {
            if (!add(store.records[i])) return;
        }
    }
    m_runs->EndRun();
    store.bytes.Clear();
    for (GrowingArray<Record>& bucket : store.buckets) bucket.Clear();
    m_hashes.Clear();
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
    if (!m_runs) return true;  // no record at all
    DiskProgress(0, 1.0);
    const bool fold = m_plan.runOrder == RunOrder::Folded;
    const bool ascending = m_plan.ascending;
    if (!m_plan.mergeByAddressFirst) return true;

    // Repeats across runs and the exclusion list on disk: the runs merged by address keep the
    // first of each address and mark the excluded ones, and what stays goes back to reading
    // order (or its random key, or its address bytes when addresses were folded) in a second
    // set of runs.
    auto kept = std::make_unique<RunSet>(*fs_, TempParent(), m_budget, m_stop);
    const bool random = m_plan.random;
    std::unique_ptr<ExclusionCursor> cursor =
        m_plan.exclusionOnDisk ? m_exclusionStage->OpenCursor() : nullptr;
    struct Pending {
        uint64_t seq, key;
        size_t offset, length, addressLength;
        bool excluded;
    };
    std::string bytes;
    std::vector<Pending> pending;
    const uint64_t limit = m_budget / 8 * 5;
    // Sorts and writes the records gathered so far as one run; false when stopped.
    auto flush = [&] {
        const std::string_view all(bytes);
        const bool sorted = StoppableSort(
            pending.begin(), pending.end(),
            [&](const Pending& a, const Pending& b) {
                if (ascending) {
                    const int c = all.substr(a.offset, a.addressLength)
                                      .compare(all.substr(b.offset, b.addressLength));
                    if (c != 0) return c < 0;
                }
                if (random && a.key != b.key) return a.key < b.key;
                return a.seq < b.seq;
            },
            m_stop);
        if (!sorted) return false;
        RunWriter& out = kept->BeginRun();
        uint64_t written = 0;
        for (const Pending& p : pending) {
            out.Add(p.seq, p.key, p.excluded, std::string_view(bytes).substr(p.offset, p.length));
            if ((++written & 0xFFFF) == 0 && Stopping()) return false;
        }
        kept->EndRun();
        bytes.clear();
        pending.clear();
        return true;
    };
    uint64_t removed = m_runRepeats;
    const bool merged = m_runs->Merge(
        fold ? RunOrder::Folded : RunOrder::Address, m_plan.dropRepeats,
        [&](const RunEntry& e) {
            const bool excluded = e.excluded || (cursor && cursor->Contains(e.matchKey));
            pending.push_back(
                {e.seq, e.key, bytes.size(), e.line.size(), e.addressLength, excluded});
            bytes.append(e.line);
            return bytes.size() + pending.size() * sizeof(Pending) <= limit || flush();
        },
        removed,
        [&](uint64_t done, uint64_t total) {
            DiskProgress(1, total == 0 ? 1.0 : static_cast<double>(done) / total);
        });
    if (!merged || (!pending.empty() && !flush())) return false;
    m_runs = std::move(kept);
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
    // Progress: the entries taken from the runs, repeats included, as the job's last share.
    auto taken = [&](uint64_t done, uint64_t total) {
        DiskProgress(2, total == 0 ? 1.0 : static_cast<double>(done) / total);
    };
    // Repeats of equal bytes are dropped here; folded ones were dropped before.
    const bool dropRepeats = m_plan.writerDropsRepeats;
    std::unique_ptr<ExclusionCursor> cursor =
        m_plan.writerJoinsExclusion ? m_exclusionStage->OpenCursor() : nullptr;
    uint64_t removed = m_runRepeats;
    const bool merged = m_runs->Merge(
        m_plan.writerOrder, dropRepeats,
        [&](const RunEntry& e) {
            const bool excluded = e.excluded || (cursor && cursor->Contains(e.Address()));
            return excluded ? writer.SkipRecord() : writer.WriteRecord(e.line);
        },
        removed, taken);
    if (merged && dropRepeats) {
        std::lock_guard lock(countsMutex_);
        counts_.duplicatesRemoved = removed;
    }
    EndWriting(writer, false);
}


}  // namespace sortwell

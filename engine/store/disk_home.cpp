/*
 * Batches of records held in memory become runs, and the runs are merged into the writer's sink.
 * Take handles one batch at a time and carries byte and record totals forward from run to run.
 * MergeByAddress, where it is used, comes between the last Take and Drain: it replaces the runs by
 * new ones in output order, with excluded records marked. Drain then merges whatever runs_ holds.
 */
#include "store/disk_home.h"

#include <string_view>
#include <vector>

#include "records/key_order.h"
#include "records/threaded_sink.h"
#include "records/stoppable_sort.h"

namespace sortwell {

DiskHome::DiskHome(IFileSystem& fs, std::string tempParent, uint64_t budget,
                   const std::atomic<bool>& stop, const JobPlan& plan, CodePage codePage,
                   RecordFates* fates)
    : fs_(fs),
      tempParent_(std::move(tempParent)),
      budget_(budget),
      stop_(stop),
      plan_(plan),
      fates_(fates),
      runs_(std::make_unique<RunSet>(fs_, tempParent_, budget_, stop_,
                                     plan_.runOrder == RunOrder::Folded
                                         ? std::optional<CodePage>(codePage)
                                         : std::nullopt)) {}

// Must be called on a run set before its Merge; MergeByAddress puts a new set in runs_, so Drain
// calls this again.
void DiskHome::NoteRepeats(RunSet& runs) {
    if (!fates_) return;
    runs.NoteRepeats([this](const RunEntry& repeat, uint64_t first) {
        fates_->Repeat(repeat.seq, first, repeat.matchKey, repeat.line);
    });
}

bool DiskHome::Take(MemoryHome& memory) {
    if (memory.Size() == 0) return true;
    const uint64_t bytes = memory.LineBytes();
    const uint64_t records = memory.Size();
    // The totals move only after the run is written, so WriteRun gets those of earlier batches:
    // for batches of 100 and 50 records, recordsBefore_ is 0, then 100.
    if (!memory.WriteRun(runs_->BeginRun(), bytesBefore_, recordsBefore_, runRepeats_, stop_))
        return false;
    runs_->EndRun();
    bytesBefore_ += bytes;
    recordsBefore_ += records;
    return true;
}

bool DiskHome::MergeByAddress(ExclusionCursor* exclusions, uint64_t& removed,
                              const Progress& progress) {
    auto kept = std::make_unique<RunSet>(fs_, tempParent_, budget_, stop_);
    struct Pending {
        uint64_t seq, key;
        // Offsets into bytes, not views, since its memory may move when it grows.
        size_t offset, length, addressLength;
        bool excluded;
    };
    std::string bytes;
    std::vector<Pending> pending;
    const uint64_t limit = budget_ / 8 * 5;
    // Sorts and writes the records gathered so far as one run in the output order (by address
    // bytes, by random key or by reading order); false when stopped.
    auto flush = [&] {
        const std::string_view all(bytes);
        const bool sorted = StoppableSort(
            pending.begin(), pending.end(),
            [&](const Pending& a, const Pending& b) {
                if (plan_.ascending) {
                    return KeyThenPlaceLess(all.substr(a.offset, a.addressLength), a.seq,
                                            all.substr(b.offset, b.addressLength), b.seq);
                }
                // Equal random keys fall back to seq, as std::sort keeps no order among equals:
                // seq 120 goes before 300.
                if (plan_.random && a.key != b.key) return a.key < b.key;
                return a.seq < b.seq;
            },
            stop_);
        if (!sorted) return false;
        RunWriter& out = kept->BeginRun();
        uint64_t written = 0;
        for (const Pending& p : pending) {
            out.Add(p.seq, p.key, p.excluded, all.substr(p.offset, p.length));
            if ((++written & 0xFFFF) == 0 && stop_.load(std::memory_order_relaxed)) return false;
        }
        kept->EndRun();
        bytes.clear();
        pending.clear();
        return true;
    };
    removed = runRepeats_;
    NoteRepeats(*runs_);
    const bool merged = runs_->Merge(
        plan_.runOrder == RunOrder::Folded ? RunOrder::Folded : RunOrder::Address,
        plan_.dropRepeats,
        [&](const RunEntry& e) {
            const bool excluded = e.excluded || (exclusions && exclusions->Contains(e.matchKey));
            // Arrays grow to twice their room: a batch that would pass the limit by growing is
            // written first (its room stays for the next one).
            const bool grows = bytes.size() + e.line.size() > bytes.capacity() ||
                               pending.size() == pending.capacity();
            // Both arrays are counted as doubling, even if one alone is full. With a limit of 40
            // MiB, rooms of 16 and 6 MiB give 44, so the batch is written; 8 and 6 give 28, so it
            // may grow. An empty batch takes its line whatever the length, as a flush would free
            // nothing.
            if (grows && !pending.empty() &&
                2 * (bytes.capacity() + e.line.size() + pending.capacity() * sizeof(Pending)) >
                    limit &&
                !flush())
                return false;
            // The offset is the size before the append below, so these two steps must keep their
            // order.
            pending.push_back(
                {e.seq, e.key, bytes.size(), e.line.size(), e.addressLength, excluded});
            bytes.append(e.line);
            return true;
        },
        removed, progress);
    if (!merged || (!pending.empty() && !flush())) return false;
    runs_ = std::move(kept);
    return true;
}

bool DiskHome::Drain(IRecordSink& sink) {
    removed_ = runRepeats_;
    NoteRepeats(*runs_);
    // The merge on this thread, the writer on one of its own.
    ThreadedSink writer(sink, stop_);
    const bool merged = runs_->Merge(
        plan_.writerOrder, plan_.writerDropsRepeats,
        [&](const RunEntry& e) {
            const bool excluded =
                e.excluded || (exclusions_ && exclusions_->Contains(e.Address()));
            // Noted here and not in MergeByAddress, so a record that goes through both merges
            // gives one note.
            if (excluded && fates_) fates_->Excluded(e.seq, e.line);
            return writer.Record(e.line, excluded);
        },
        removed_, progress_);
    // Called even when the merge ended early: it rethrows what the target threw, which the
    // destructor would drop.
    const bool written = writer.Finish();
    return merged && written;
}

}  // namespace sortwell

// A job's records held in memory: added block by block while the inputs are read, repeats
// found by hash, put in order (ascending or shuffled) and drained to the writer, or sorted into
// a run when they outgrow the budget.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "input/block_parser.h"
#include "text/code_page.h"
#include "model/job_plan.h"
#include "records/record_fates.h"
#include "records/record_sink.h"
#include "records/record_store.h"
#include "store/record_home.h"
#include "disk/run_files.h"

namespace sortwell {

class MemoryHome final : public IRecordHome {
  public:
    // `fates`: where the repeats dropped and the excluded records passed over are noted, when
    // the plan notes them (null otherwise).
    MemoryHome(const JobPlan& plan, uint64_t seed, CodePage codePage,
               const std::atomic<bool>& stop, RecordFates* fates = nullptr);

    void Add(const ParsedBlock& parsed);
    // For a job whose lines are expected to stay in memory: room for about `bytes` of lines is
    // set aside now (address space only), so that the store never moves while it fills, and
    // MakeRoom may be called from then on.
    void ExpectLineBytes(uint64_t bytes);
    // Called on a thread that has just made a block of `bytes` of lines, before the block is
    // added: the store's next pages are faulted in there, in parallel, instead of in Add, which
    // runs one block at a time. Does nothing unless ExpectLineBytes was called.
    void MakeRoom(size_t bytes);
    size_t Size() const { return store_.size(); }
    // The bytes the records take, with the room their sort takes when it is sure to come (an
    // ascending job, or one whose records all go to runs by address).
    uint64_t Bytes() const;
    // The room the sort by address would take beyond Bytes() if these records became a run: a
    // job whose records go by address only in runs needs it only once it is sure to make one.
    uint64_t RunSortRoom() const;

    // After the last block, for records that stay in memory: repeats found by hash are dropped
    // and the records take the plan's order. Repeats removed, or kStoppedCount.
    // `base`: the bytes of the records read before these (they are a run's), for the notes.
    uint64_t DropRepeatsByHash(const std::atomic<bool>& stop, uint64_t base = 0);
    uint64_t Arrange(const std::atomic<bool>& stop);

    // Writes the records as one run in the plan's run order (dropping repeats within it when
    // the plan drops them) and empties the home, which keeps its pages for the next run's
    // records. `base`: the bytes of records read before these, so that each entry's number
    // follows reading order over all runs; `recordsBefore`: how many records the runs before
    // took (a shuffle's keys count records). False when stopped.
    bool WriteRun(RunWriter& out, uint64_t base, uint64_t recordsBefore, uint64_t& removed,
                  const std::atomic<bool>& stop);
    uint64_t LineBytes() const { return store_.bytes.size(); }
    // Gives the pages of an empty home back, once no run follows.
    void ReleasePages();

    std::optional<uint64_t> Records() const override { return Size(); }
    // Their lines are gathered on several threads.
    bool Drain(IRecordSink& sink) override;

    const RecordStore& Store() const { return store_; }

  private:
    void IntoBuckets();
    // Counts the records of each group the sort by address would take at once (by their first
    // two bytes), for the room that sort needs.
    void CountGroups(const ParsedBlock& parsed);
    uint64_t AddressSortRoom() const;
    // Sorted by address (the repeats kept), and then the repeats dropped and noted.
    uint64_t SortNotingRepeats(bool dropRepeats, uint64_t base, const std::atomic<bool>& stop);
    // The address of a record as repeats compare it (folded when case is ignored).
    std::string_view MatchKey(const Record& r, std::string& scratch) const;
    // Gives the records their numbers in reading order, unless they have them.
    void Number();
    // Empties the home; `keepPages` for records that follow.
    void Clear(bool keepPages);

    const JobPlan plan_;
    const uint64_t seed_;
    const CodePage codePage_;
    const std::atomic<bool>& stop_;
    RecordFates* const fates_;
    RecordStore store_;
    // The records hold their numbers in reading order (the repeats by hash went).
    bool numbered_ = false;
    // For a plan that sorts by address: records by their first byte and by their first two,
    // and the biggest of those counts (two groups are sorted at a time).
    const bool sortsByAddress_;
    std::vector<uint32_t> groupCounts_;
    std::array<uint64_t, 256> bucketCounts_{};
    uint64_t biggestBucket_ = 0;
    uint64_t biggestGroups_[2] = {0, 0};
    uint32_t biggestGroup_ = 0;
    // Guards where the store's line bytes lie (moved as they grow, unmapped when cleared) against
    // MakeRoom, which faults in the pages from `roomMade_` on.
    std::mutex roomMutex_;
    bool makesRoom_ = false;
    size_t roomMade_ = 0;
};

}  // namespace sortwell

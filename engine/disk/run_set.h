// The runs of one job in its private temporary folder, and their k-way merge. The folder is
// made when the first run is written and removed, with every file in it, when the set goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/run_files.h"

namespace sortwell {

// How the entries of a run follow each other; ties always go by reading order.
enum class RunOrder {
    Address,  // by address bytes, a proper prefix first
    Folded,   // by the address as repeats compare it (letters folded when case is ignored)
    Key,      // by random key
    Reading,  // by reading order alone
};

bool RunEntryLess(RunOrder order, const RunEntry& a, const RunEntry& b);

class RunSet {
  public:
    // `fold`: repeats compare addresses with letters folded in that code page.
    RunSet(IFileSystem& fs, std::string parent, size_t memoryBudget, const std::atomic<bool>& stop,
           std::optional<CodePage> fold = std::nullopt);
    ~RunSet();
    RunSet(const RunSet&) = delete;
    RunSet& operator=(const RunSet&) = delete;

    // Starts a run; entries are added in the set's order and the run ends with EndRun.
    RunWriter& BeginRun();
    void EndRun();

    size_t RunCount() const { return runs_.size(); }
    const std::string& RunPath(size_t index) const { return runs_[index].path; }
    // The read buffer of each of `runs` files open at once, out of the budget.
    size_t ReadBuffer(size_t runs) const;
    // The entries a merge of the runs held now reads, over all its passes (at most: repeats
    // dropped in a pass are not read again).
    uint64_t MergeWork() const;
    uint64_t Entries() const;
    // The private folder, empty until the first run.
    const std::string& Folder() const { return folder_; }

    // Merges every run in `order`, calling `emit` for each entry in turn (false from it ends
    // the merge). With `dropRepeats` (address orders only) an entry whose address, as repeats
    // compare it, equals the one before is left out and counted in `removed`. `taken` hears,
    // now and then, how many entries all its passes have read so far, of MergeWork() (earlier
    // passes bring many runs down to one merge's worth). False when stopped or ended by `emit`.
    bool Merge(RunOrder order, bool dropRepeats, const std::function<bool(const RunEntry&)>& emit,
               uint64_t& removed,
               const std::function<void(uint64_t taken, uint64_t total)>& taken = {});

    // From now on each entry a merge drops as a repeat is handed to `note`, with the number
    // of the entry it repeats (the one before it of its address in that merge).
    void NoteRepeats(std::function<void(const RunEntry& repeat, uint64_t first)> note) {
        noteRepeat_ = std::move(note);
    }

    // Removes every run file.
    void RemoveRuns();

  private:
    struct Run {
        std::string path;
        uint64_t entries;
    };
    bool MergeRuns(const std::vector<Run>& runs, RunOrder order, bool dropRepeats,
                   const std::function<bool(const RunEntry&)>& emit, uint64_t& removed,
                   const std::function<void(uint64_t, uint64_t)>& taken);
    size_t MaxFanIn() const;

    IFileSystem& fs_;
    const std::string parent_;
    const size_t budget_;
    const std::atomic<bool>& stop_;
    const std::optional<CodePage> fold_;
    std::string folder_;
    std::vector<Run> runs_;
    std::optional<RunWriter> writer_;
    std::function<void(const RunEntry&, uint64_t)> noteRepeat_;
    uint64_t made_ = 0;  // run files made so far, for their names
};

}  // namespace sortwell

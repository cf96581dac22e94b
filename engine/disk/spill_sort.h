// A sort of entries that holds them in memory up to a budget and in sorted runs on disk
// beyond it, then gives them back in order: the runs' own order and merge, for entries that
// are not a job's records (the removed-records file's two sorts).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/run_set.h"
#include "io/file_io.h"
#include "records/stoppable_sort.h"
#include "text/code_page.h"

namespace sortwell {

// Entries sorted in memory up to a budget, in sorted runs on disk beyond it.
class SpillSort {
  public:
    SpillSort(IFileSystem& fs, std::string parent, uint64_t budget, const std::atomic<bool>& stop,
              RunOrder order, std::optional<CodePage> fold)
        : fs_(fs),
          parent_(std::move(parent)),
          budget_(std::max<uint64_t>(budget, 4096)),
          stop_(stop),
          order_(order),
          fold_(fold) {}

    // `line`: for the address orders, the key up to its first comma. Throws RunFileFailure.
    void Add(uint64_t seq, uint64_t key, std::string line) {
        Held held{seq, key, std::move(line), 0, {}};
        const size_t comma = held.line.find(',');
        held.addressLength = comma == std::string::npos ? held.line.size() : comma;
        if (fold_)
            held.folded.assign(FoldCase(std::string_view(held.line).substr(0, held.addressLength),
                                        *fold_, scratch_));
        bytes_ += sizeof(Held) + held.line.size() + held.folded.size();
        // Entries that come in order need no sort (the places of records noted as they are read).
        if (inOrder_ && !held_.empty() && !OrderedByNumbers(held_.back(), held)) inOrder_ = false;
        held_.push_back(std::move(held));
        if (bytes_ > budget_) Spill();
    }

    // Calls `onEach` for every entry in order; false when stopped.
    bool Each(const std::function<bool(const RunEntry&)>& onEach) {
        if (runs_) {
            if (!held_.empty()) Spill();
            if (stop_.load()) return false;
            uint64_t removed = 0;
            return runs_->Merge(order_, false, onEach, removed);
        }
        if (!Sort()) return false;
        uint64_t n = 0;
        for (const Held& held : held_) {
            if ((++n & 0x3FF) == 0 && stop_.load(std::memory_order_relaxed)) return false;
            if (!onEach(View(held))) return false;
        }
        return !stop_.load();
    }

  private:
    struct Held {
        uint64_t seq;
        uint64_t key;
        std::string line;
        size_t addressLength;
        std::string folded;
    };

    RunEntry View(const Held& held) const {
        RunEntry entry;
        entry.seq = held.seq;
        entry.key = held.key;
        entry.line = held.line;
        entry.addressLength = held.addressLength;
        entry.matchKey = fold_ ? std::string_view(held.folded) : entry.Address();
        return entry;
    }

    // Whether `a` comes before `b` in an order of numbers alone (random key or reading order).
    bool OrderedByNumbers(const Held& a, const Held& b) const {
        if (order_ == RunOrder::Key) return a.key != b.key ? a.key < b.key : a.seq < b.seq;
        if (order_ == RunOrder::Reading) return a.seq < b.seq;
        return false;
    }

    bool Sort() {
        if (inOrder_) return !stop_.load();
        if (order_ == RunOrder::Key || order_ == RunOrder::Reading) {
            return StoppableSort(
                held_.begin(), held_.end(),
                [&](const Held& a, const Held& b) { return OrderedByNumbers(a, b); }, stop_);
        }
        return StoppableSort(
            held_.begin(), held_.end(),
            [&](const Held& a, const Held& b) { return RunEntryLess(order_, View(a), View(b)); },
            stop_);
    }

    void Spill() {
        if (!runs_) runs_ = std::make_unique<RunSet>(fs_, parent_, budget_, stop_, fold_);
        if (Sort()) {
            RunWriter& writer = runs_->BeginRun();
            for (const Held& held : held_) writer.Add(held.seq, held.key, false, held.line);
            runs_->EndRun();
        }
        held_.clear();
        bytes_ = 0;
        inOrder_ = true;
    }

    IFileSystem& fs_;
    const std::string parent_;
    const uint64_t budget_;
    const std::atomic<bool>& stop_;
    const RunOrder order_;
    const std::optional<CodePage> fold_;
    std::vector<Held> held_;
    uint64_t bytes_ = 0;
    bool inOrder_ = true;  // the entries held came in the sort's order
    std::string scratch_;
    std::unique_ptr<RunSet> runs_;
};

}  // namespace sortwell

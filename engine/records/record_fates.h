// What became of each record a job read and did not write: the job notes every such decision
// where it makes it (a suffix or a mailbox's form while reading, a repeat where repeats are
// found, an excluded address where the writer passes it over), and the removed-records file
// is written from these notes alone, in reading order. The notes are held within a share of
// the job's budget and in sorted runs on disk beyond it.
//
// A record is known by its place in reading order: the bytes of the stored lines before it
// over the whole job (a record's number in its runs too). A record dropped while reading has
// no stored line: it stands at the place of the next stored one, before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "disk/spill_sort.h"
#include "io/file_io.h"

namespace sortwell {

enum class RecordFate { Suffix, Invalid, Repeat, Excluded };

// Where a record starts: the input (its index in the job's list) and the line of the job's
// inner form of that input, from 1.
struct RecordOrigin {
    size_t input = 0;
    uint64_t line = 0;
};

class RecordFates {
  public:
    // `budget`: the memory the notes may hold before they go to runs under `tempParent`.
    RecordFates(std::shared_ptr<IFileSystem> disk, std::string tempParent, uint64_t budget);
    RecordFates(const RecordFates&) = delete;
    RecordFates& operator=(const RecordFates&) = delete;

    // While reading, in reading order: a record dropped before the stored record at `place`.
    void Dropped(uint64_t place, RecordFate fate, std::string_view line);
    // While reading, in reading order: the line of the stored record at `place`, which holds
    // its address alone (an excluded one); its note, whatever its fate, is given this line.
    void LineOf(uint64_t place, std::string_view line);
    // While reading, in reading order, for jobs that drop repeats: where the stored record at
    // `place` starts.
    void Stored(uint64_t place, RecordOrigin origin);
    // The record at `place` repeats the one at `first`, an earlier record of the same address
    // as repeats compare it (`matchKey`, without a comma). `first` need not be the first of
    // that address over the whole job: the earliest of those named for an address is.
    void Repeat(uint64_t place, uint64_t first, std::string_view matchKey, std::string_view line);
    // The record at `place` was left out by the exclusion list.
    void Excluded(uint64_t place, std::string_view line);

    // Once the job has ended: every record noted, in reading order, with its line as the job
    // held it and, for a repeat, where the first record of its address starts. False when
    // stopped, or ended by `onEach`. Run files that fail throw RunFileFailure, also those of
    // the notes taken while the job ran: a note never throws (it is taken on the job's
    // threads, whose work it must not end), the first failure is kept for here.
    using Emit =
        std::function<bool(RecordFate fate, std::string_view line, const RecordOrigin* first)>;
    bool Each(const Emit& onEach);

    // Ends a walk of Each soon, from another thread.
    void Stop() { stop_.store(true); }

    // Records noted with each fate.
    uint64_t Count(RecordFate fate) const;

  private:
    // Runs `add` unless a note failed before; keeps its failure.
    template <typename Add>
    void Take(Add add) {
        if (failure_) return;
        try {
            add();
        } catch (const RunFileFailure& failure) {
            failure_ = failure;
        }
    }

    std::shared_ptr<IFileSystem> disk_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // the writer's threads note excluded records side by side
    // The notes in reading order (by place, then by the order of the records dropped there);
    // the repeats by address, then by the record they name; the places' origins and the
    // repeats by the first record of their address.
    SpillSort reading_;
    SpillSort repeats_;
    SpillSort origins_;
    uint64_t dropped_ = 0;
    uint64_t counts_[4] = {};
    std::optional<RunFileFailure> failure_;  // of a note; later notes are not taken
};

}  // namespace sortwell

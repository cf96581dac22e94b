#include "disk/run_set.h"

#include <algorithm>
#include <deque>

#include "records/key_order.h"

namespace sortwell {

namespace {

constexpr uint64_t kStopCheckInterval = 1024;  // entries between stop checks and progress

}  // namespace

bool RunEntryLess(RunOrder order, const RunEntry& a, const RunEntry& b) {
    switch (order) {
        case RunOrder::Address:
            return KeyThenPlaceLess(a.Address(), a.seq, b.Address(), b.seq);
        case RunOrder::Folded:
            return KeyThenPlaceLess(a.matchKey, a.seq, b.matchKey, b.seq);
        case RunOrder::Key:
            if (a.key != b.key) return a.key < b.key;
            break;
        case RunOrder::Reading:
            break;
    }
    return a.seq < b.seq;
}

RunSet::RunSet(IFileSystem& fs, std::string parent, size_t memoryBudget,
               const std::atomic<bool>& stop, std::optional<CodePage> fold)
    : fs_(fs), parent_(std::move(parent)), budget_(memoryBudget), stop_(stop), fold_(fold) {}

RunSet::~RunSet() {
    RemoveRuns();
    if (!folder_.empty()) fs_.Remove(folder_);
}

void RunSet::RemoveRuns() {
    if (writer_) {
        fs_.Remove(writer_->Path());
        writer_.reset();
    }
    for (const Run& run : runs_) fs_.Remove(run.path);
    runs_.clear();
}

uint64_t RunSet::Entries() const {
    uint64_t n = 0;
    for (const Run& run : runs_) n += run.entries;
    return n;
}

size_t RunSet::ReadBuffer(size_t runs) const {
    // A quarter of the budget over the files open at once, between 4 KiB and 1 MiB each.
    return std::clamp<size_t>(budget_ / 4 / (runs + 1), size_t{4} << 10, size_t{64} << 10);
}

RunWriter& RunSet::BeginRun() {
    if (folder_.empty()) {
        int error = 0;
        auto folder = fs_.MakePrivateFolder(parent_, error);
        if (!folder) throw RunFileFailure{parent_, error};
        folder_ = *folder;
    }
    if (writer_) {
        // A run left unfinished by a stop.
        fs_.Remove(writer_->Path());
        writer_.reset();
    }
    const std::string path = folder_ + "/run-" + std::to_string(made_++);
    writer_.emplace(fs_, path, ReadBuffer(1));
    return *writer_;
}

void RunSet::EndRun() {
    writer_->Close();
    runs_.push_back({writer_->Path(), writer_->Count()});
    writer_.reset();
}

// Runs merged at once: each needs an open file and a read buffer out of the budget.
size_t RunSet::MaxFanIn() const { return std::clamp<size_t>(budget_ >> 16, 4, 64); }

uint64_t RunSet::MergeWork() const {
    // The passes of Merge, on the runs' sizes alone.
    std::deque<uint64_t> sizes;
    for (const Run& run : runs_) sizes.push_back(run.entries);
    uint64_t work = 0;
    while (sizes.size() > MaxFanIn()) {
        uint64_t merged = 0;
        for (size_t i = 0; i < MaxFanIn(); ++i) {
            merged += sizes.front();
            sizes.pop_front();
        }
        work += merged;
        sizes.push_back(merged);
    }
    for (uint64_t size : sizes) work += size;
    return work;
}

bool RunSet::Merge(RunOrder order, bool dropRepeats,
                   const std::function<bool(const RunEntry&)>& emit, uint64_t& removed,
                   const std::function<void(uint64_t, uint64_t)>& taken) {
    // Too many runs for one merge: the first ones are merged into one run, until few remain.
    // Entries carry their reading order, so which runs go together does not matter.
    const size_t kMaxFanIn = MaxFanIn();
    const uint64_t work = MergeWork();
    uint64_t before = 0;  // entries read by earlier passes
    auto passTaken = [&](uint64_t done, uint64_t) {
        if (taken) taken(std::min(before + done, work), work);
    };
    while (runs_.size() > kMaxFanIn) {
        std::vector<Run> part(runs_.begin(), runs_.begin() + kMaxFanIn);
        RunWriter& out = BeginRun();
        const bool done = MergeRuns(
            part, order, dropRepeats,
            [&](const RunEntry& e) {
                out.Add(e.seq, e.key, e.excluded, e.line);
                return true;
            },
            removed, passTaken);
        if (!done) return false;
        for (size_t i = 0; i < kMaxFanIn; ++i) before += runs_[i].entries;
        EndRun();
        for (const Run& run : part) fs_.Remove(run.path);
        runs_.erase(runs_.begin(), runs_.begin() + kMaxFanIn);
    }
    if (!MergeRuns(runs_, order, dropRepeats, emit, removed, passTaken)) return false;
    if (taken) taken(work, work);
    return true;
}

bool RunSet::MergeRuns(const std::vector<Run>& runs, RunOrder order, bool dropRepeats,
                       const std::function<bool(const RunEntry&)>& emit, uint64_t& removed,
                       const std::function<void(uint64_t, uint64_t)>& taken) {
    std::vector<std::unique_ptr<RunReader>> readers;
    const size_t buffer = ReadBuffer(runs.size());
    for (const Run& run : runs) {
        auto reader = std::make_unique<RunReader>(fs_, run.path, buffer, stop_, fold_);
        if (reader->Next()) readers.push_back(std::move(reader));
    }
    // The heads order entries where the merge compares the keys they are made of.
    const bool byHeads = order == RunOrder::Folded || (order == RunOrder::Address && !fold_);
    // Each reader's heads side by side, so that most matches touch one small array.
    struct Front {
        uint64_t head = 0;
        const RunEntry* entry = nullptr;
        uint64_t head2 = 0;
    };
    std::vector<Front> fronts(readers.size());
    auto look = [&](size_t i) {
        const RunEntry& e = readers[i]->Current();
        fronts[i] = {e.head, &e, e.head2};
    };
    for (size_t i = 0; i < readers.size(); ++i) look(i);
    auto less = [order, byHeads](const Front& a, const Front& b) {
        if (byHeads) {
            if (a.head != b.head) return a.head < b.head;
            if (a.head2 != b.head2) return a.head2 < b.head2;
        }
        return RunEntryLess(order, *a.entry, *b.entry);
    };
    // A tree of losers over the readers (a tournament): each inner node holds the reader that
    // lost the match played there, the root the one whose entry comes next. The reader taken
    // from moves on and plays its way back up: one comparison a level, half a heap's.
    constexpr int kDone = -1;  // a reader at its end, which loses every match
    const size_t k = readers.size();
    auto beats = [&](int a, int b) {
        if (a == kDone) return false;
        if (b == kDone) return true;
        return less(fronts[static_cast<size_t>(a)], fronts[static_cast<size_t>(b)]);
    };
    std::vector<int> losers(std::max<size_t>(k, 1), kDone);
    {
        std::vector<int> winners(2 * k, kDone);
        for (size_t i = 0; i < k; ++i) winners[k + i] = static_cast<int>(i);
        for (size_t i = k; i-- > 1;) {
            const int a = winners[2 * i], b = winners[2 * i + 1];
            const bool aWins = beats(a, b);
            winners[i] = aWins ? a : b;
            losers[i] = aWins ? b : a;
        }
        losers[0] = k == 1 ? 0 : (k == 0 ? kDone : winners[1]);
    }
    uint64_t total = 0;
    for (const Run& run : runs) total += run.entries;
    std::string previous;  // the address last passed on
    uint64_t previousHead = 0, previousHead2 = 0, previousSeq = 0;
    bool any = false;
    uint64_t count = 0;
    while (losers[0] != kDone) {
        if (++count % kStopCheckInterval == 0) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            if (taken) taken(count, total);
        }
        const size_t top = static_cast<size_t>(losers[0]);
        const RunEntry& e = readers[top]->Current();
        if (dropRepeats && any && e.head == previousHead && e.head2 == previousHead2 &&
            e.matchKey == previous) {
            ++removed;
            if (noteRepeat_) noteRepeat_(e, previousSeq);
        } else {
            if (dropRepeats) {
                previous.assign(e.matchKey);
                previousHead = e.head;
                previousHead2 = e.head2;
                previousSeq = e.seq;
                any = true;
            }
            if (!emit(e)) return false;
        }
        int winner = static_cast<int>(top);
        if (readers[top]->Next()) {
            look(top);
        } else {
            if (stop_.load(std::memory_order_relaxed)) return false;  // not the run's end
            winner = kDone;
        }
        for (size_t node = (k + top) / 2; node >= 1; node /= 2) {
            if (beats(losers[node], winner)) std::swap(losers[node], winner);
        }
        losers[0] = winner;
    }
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (taken) taken(count, total);
    return true;
}

}  // namespace sortwell

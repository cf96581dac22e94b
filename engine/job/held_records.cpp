#include "job/held_records.h"

#include <utility>

namespace sortwell {

HeldRecords::~HeldRecords() {
    if (runWriter_.joinable()) runWriter_.join();
}

void HeldRecords::Begin() {
    memory_ = std::make_unique<MemoryHome>(context_.plan, context_.randomSeed, context_.codePage,
                                           context_.stop, Fates());
    runsBeside_ = !context_.plan.notesFates;
}

void HeldRecords::Add(const ParsedBlock& parsed, uint64_t storeLimit, uint64_t otherBytes) {
    if (memory_->LineBytes() + parsed.size > storeLimit) Spill();
    if (context_.plan.notesFates) NoteFates(parsed);
    memory_->Add(parsed);
    inputRead_ += parsed.inputBytes;
    // Arrays grow by more than they need: the records take up to five eighths of the budget,
    // shared by two homes once runs are written beside the reading.
    const uint64_t limit = runsBeside_ && disk_ ? context_.budget / 8 * 3 : context_.budget / 8 * 5;
    const uint64_t held = memory_->Bytes() + otherBytes;
    if (held > limit) return Spill();
    // Records that will become a run must leave room for its sort while they are held: once
    // they are forecast to pass the limit (the inputs not read yet taken as a tenth denser
    // than those read), when the inputs' size is not known, or once a run is made (every
    // home then becomes one).
    const uint64_t room = memory_->RunSortRoom();
    if (room == 0 || held + room <= limit) return;
    bool outgrows =
        disk_ || inputBytes_ == 0 || inputRead_ == 0 || inputRead_ > inputBytes_;
    if (!outgrows) {
        const double perByte = static_cast<double>(memory_->Bytes()) / inputRead_;
        const double forecast = static_cast<double>(memory_->Bytes()) +
                                perByte * 1.1 * static_cast<double>(inputBytes_ - inputRead_);
        outgrows = forecast + static_cast<double>(otherBytes) > static_cast<double>(limit);
    }
    if (outgrows) Spill();
}

void HeldRecords::NoteFates(const ParsedBlock& parsed) {
    RecordFates& fates = *context_.settings.fates;
    // The number of the block's first stored line over the whole job.
    const uint64_t base = (disk_ ? disk_->LineBytesTaken() : 0) + memory_->LineBytes();
    for (const DroppedRecord& dropped : parsed.droppedRecords)
        fates.Dropped(base + dropped.offset, dropped.fate, dropped.line);
    for (const auto& [offset, line] : parsed.excludedLines) fates.LineOf(base + offset, line);
    if (inputLines_.size() <= parsed.fileIndex) inputLines_.resize(parsed.fileIndex + 1);
    uint64_t& lines = inputLines_[parsed.fileIndex];
    // Repeats name where their first record starts.
    if (context_.plan.dropRepeats) {
        for (size_t i = 0; i < parsed.records.size(); ++i) {
            fates.Stored(base + parsed.records[i].Offset(),
                         {parsed.fileIndex, lines + parsed.recordLines[i] + 1});
        }
    }
    lines += parsed.lines;
}

// Writes the records held now as one run in the plan's run order and empties the memory.
void HeldRecords::Spill(bool beside) {
    if (memory_->Size() == 0 || context_.Stopping()) return;
    if (!disk_) {
        disk_ = std::make_unique<DiskHome>(context_.fs, context_.TempParent(), context_.budget,
                                           context_.stop, context_.plan, context_.codePage,
                                           Fates());
    }
    AwaitRun();
    if (!runsBeside_ || !beside) {
        disk_->Take(*memory_);
        return;
    }
    // The full home is written beside the reading, which goes on into the other one.
    if (!other_) {
        other_ = std::make_unique<MemoryHome>(context_.plan, context_.randomSeed,
                                              context_.codePage, context_.stop, Fates());
    }
    std::swap(memory_, other_);
    MemoryHome& full = *other_;
    runWriter_ = std::thread([this, &full] {
        try {
            disk_->Take(full);
        } catch (...) {
            runFailure_ = std::current_exception();
        }
    });
}

void HeldRecords::AwaitRun() {
    if (runWriter_.joinable()) runWriter_.join();
    if (runFailure_) std::rethrow_exception(std::exchange(runFailure_, nullptr));
}

void HeldRecords::DropRuns() {
    if (runWriter_.joinable()) runWriter_.join();
    disk_.reset();
}

bool HeldRecords::FinishRuns(ExclusionStage* exclusions) {
    // The last run: nothing is read beside it any more.
    Spill(false);
    AwaitRun();
    // The merges take their room from the budget: the stores' pages go now.
    memory_->ReleasePages();
    if (other_) other_->ReleasePages();
    if (context_.Stopping()) return false;
    if (!disk_) return true;  // no record at all
    DiskProgress(0, 1.0);
    const JobPlan& plan = context_.plan;
    if (!plan.mergeByAddressFirst) return true;
    // Repeats across runs and the exclusion list on disk: a merge by address of its own.
    std::unique_ptr<ExclusionCursor> cursor =
        plan.exclusionOnDisk && exclusions ? exclusions->OpenCursor() : nullptr;
    uint64_t removed = 0;
    const bool merged =
        disk_->MergeByAddress(cursor.get(), removed, [&](uint64_t done, uint64_t total) {
            DiskProgress(1, total == 0 ? 1.0 : static_cast<double>(done) / total);
        });
    if (!merged) return false;
    if (plan.dropRepeats) {
        context_.reports.Count([&](JobCounts& counts) {
            counts.duplicatesRemoved = removed;
        });
    }
    return true;
}

IRecordHome& HeldRecords::PrepareDrain(ExclusionCursor* exclusions) {
    if (!disk_) return *memory_;
    // Progress: the entries taken from the runs, repeats included, as the last share.
    disk_->PrepareDrain(exclusions, [this](uint64_t done, uint64_t total) {
        DiskProgress(2, total == 0 ? 1.0 : static_cast<double>(done) / total);
    });
    return *disk_;
}

void HeldRecords::DiskProgress(int stage, double fraction) {
    // Reading takes as long as a merge, about.
    static constexpr double kTwoMerges[] = {0.0, 0.3, 0.6, 1.0};
    static constexpr double kOneMerge[] = {0.0, 0.4, 0.4, 1.0};
    const double* shares = context_.plan.mergeByAddressFirst ? kTwoMerges : kOneMerge;
    constexpr uint64_t kParts = 1'000'000;
    const double at = shares[stage] + (shares[stage + 1] - shares[stage]) * fraction;
    const JobProgress progress{static_cast<uint64_t>(at * kParts), kParts, true};
    if (!diskThrottle_.Moved(progress.done, progress.total)) return;
    context_.reports.Progress(progress);
}

}  // namespace sortwell

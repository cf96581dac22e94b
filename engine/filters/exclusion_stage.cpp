#include "filters/exclusion_stage.h"

#include <algorithm>
#include <vector>

#include "input/input_reader.h"
#include "records/key_order.h"
#include "text/text_lines.h"

namespace sortwell {

ExclusionCursor::ExclusionCursor(IFileSystem& fs, const std::string& path, size_t buffer,
                                 const std::atomic<bool>& stop)
    : reader_(fs, path, buffer, stop) {
    more_ = reader_.Next();
}

bool ExclusionCursor::Contains(std::string_view key) {
    while (more_ && reader_.Current().line < key) more_ = reader_.Next();
    return more_ && reader_.Current().line == key;
}

namespace {

// Entries held for the next run: their bytes one after another, and where each lies.
struct PendingEntries {
    std::string bytes;
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // offset and length in `bytes`
    // What the entries take; the room kept after a run is written is used again.
    uint64_t MemoryBytes() const { return bytes.size() + spans.size() * 8; }
};

}  // namespace

ExclusionStage::ExclusionStage(IFileSystem& fs, IFileSystem& runFiles, std::string tempParent,
                               uint64_t budget, size_t blockSize, const std::atomic<bool>& stop,
                               std::optional<CodePage> fold)
    : fs_(fs),
      runFiles_(runFiles),
      tempParent_(std::move(tempParent)),
      budget_(budget),
      blockSize_(blockSize),
      stop_(stop),
      fold_(fold),
      list_(std::make_shared<ExclusionList>()) {}

ExclusionStage::~ExclusionStage() = default;

bool ExclusionStage::Load(const std::string& path) {
    InputReader reader(fs_, {path}, blockSize_, stop_,
                       {{}, [this](const std::string& p, int error, bool) {
                            if (!failure_) failure_ = Failure{p, error};
                        },
                        {}});
    // An entry longer than this cannot be an address the job reads either.
    reader.SetLineLimit(std::max<uint64_t>(uint64_t{64} << 20, budget_ / 4));
    // A quarter of the budget holds the list in memory; past it, the entries go to runs.
    const uint64_t share = std::min<uint64_t>(budget_ / 4, uint64_t{3} << 30);
    // The file's size is about the room its entries take (a pipe's is not known).
    if (const auto size = fs_.RegularSize(path)) list_->ReserveText(std::min(*size, share));
    PendingEntries pending;
    auto spill = [&] {
        // Equal entries are one: the place of each does not matter.
        std::sort(pending.spans.begin(), pending.spans.end(), [&](auto a, auto b) {
            return CompareKeys(std::string_view(pending.bytes).substr(a.first, a.second),
                               std::string_view(pending.bytes).substr(b.first, b.second)) < 0;
        });
        RunWriter& out = runs_->BeginRun();
        std::string_view last;
        bool any = false;
        for (const auto& [offset, length] : pending.spans) {
            const std::string_view entry = std::string_view(pending.bytes).substr(offset, length);
            if (any && entry == last) continue;
            out.Add(0, 0, false, entry);
            last = entry;
            any = true;
        }
        runs_->EndRun();
        pending.bytes.clear();
        pending.spans.clear();
    };
    auto hold = [&](std::string_view entry) {
        // An entry with a comma never equals an address, which ends at its first comma.
        if (entry.find(',') != std::string_view::npos) return;
        if (pending.bytes.size() + entry.size() > UINT32_MAX) spill();
        pending.spans.emplace_back(static_cast<uint32_t>(pending.bytes.size()),
                                   static_cast<uint32_t>(entry.size()));
        pending.bytes.append(entry);
        if (pending.MemoryBytes() > share) spill();
    };
    // Entries as they are read (not folded) go into the list a batch at a time.
    std::string_view batch[ExclusionList::kBatch];
    size_t batched = 0;
    auto toRuns = [&] {
        if (list_->MemoryBytes() <= share) return;
        // Too large for memory: the entries so far and the rest go to runs.
        runs_ = std::make_unique<RunSet>(runFiles_, tempParent_, budget_, stop_);
        list_->ForEachEntry(hold);
        list_.reset();
    };
    InputChunk chunk;
    while (reader.Next(chunk)) {
        TextLines lines(chunk.Text());  // finds a NUL in the block itself
        for (std::string_view line; lines.Next(line);) {
            if (runs_) {
                hold(fold_ ? FoldCase(line, *fold_, folded_) : line);
            } else if (fold_) {
                list_->Add(FoldCase(line, *fold_, folded_));
                toRuns();
            } else {
                batch[batched++] = line;
                if (batched == ExclusionList::kBatch) {
                    list_->AddBatch(batch, batched);
                    batched = 0;
                    toRuns();
                }
            }
        }
        // The batch points into this block.
        if (batched != 0) {
            list_->AddBatch(batch, batched);
            batched = 0;
            toRuns();
        }
    }
    if (stop_.load(std::memory_order_relaxed)) return false;
    // A job must never run with part of its exclusion list: that would write addresses the
    // list owner asked to leave out.
    if (failure_) return false;
    if (!runs_) return true;
    if (!pending.spans.empty()) spill();
    return MergeRuns();
}

bool ExclusionStage::MergeRuns() {
    if (runs_->RunCount() <= 1) return true;
    auto merged = std::make_unique<RunSet>(runFiles_, tempParent_, budget_, stop_);
    RunWriter& out = merged->BeginRun();
    uint64_t repeats = 0;
    const bool done = runs_->Merge(
        RunOrder::Address, true,
        [&](const RunEntry& e) {
            out.Add(0, 0, false, e.line);
            return true;
        },
        repeats);
    if (!done) return false;
    merged->EndRun();
    runs_ = std::move(merged);
    return true;
}

std::unique_ptr<ExclusionCursor> ExclusionStage::OpenCursor() {
    if (!runs_ || runs_->RunCount() == 0) return nullptr;
    return std::make_unique<ExclusionCursor>(runFiles_, runs_->RunPath(0), runs_->ReadBuffer(8),
                                             stop_);
}

}  // namespace sortwell

// Reading: the job's texts and code page, the exclusion file, and the inputs into the record
// store or, for a streamed job, straight on to the writer.
#include "job/job.h"

#include <malloc.h>

#include <algorithm>

#include "filters/duplicates.h"
#include "input/chunk_pipeline.h"
#include "input/input_reader.h"

namespace sortwell {

namespace {

constexpr size_t kStreamCapacity = 8;  // blocks between the parse thread and the writer

}  // namespace

// The steps follow their dependencies: StartTexts settles the code page, which LoadExclusions
// needs for folding, and LoadExclusions may replace the plan. WriteThread waits on planned_ and
// then uses plan_ and inputIdentities_ without a lock, so both must be final before it is set.
void Job::Parse() {
    for (const std::string& path : settings_.inputFiles) {
        if (auto identity = fs_->Identify(path)) inputIdentities_.push_back(*identity);
    }
    if (settings_.dropInvalid) {
        reports_.Count([&](JobCounts& counts) {
            counts.invalid = 0;
        });
    }
    if (!StartTexts() || !LoadExclusions()) return;
    planned_.Set();
    if (plan_.streamed) {
        ParseStreamed();
        return;
    }
    // Spilling to runs and merging them can throw RunFileFailure, which ends the job here as a
    // temp file failure.
    try {
        ParseIntoStore();
    } catch (const RunFileFailure& failure) {
        RunsFailed(failure);
    }
}


bool Job::LoadExclusions() {
    if (!plan_.readsExclusionFile) return true;
    IFileSystem& files =
        settings_.exclusionFileSystem ? *settings_.exclusionFileSystem : *fs_;
    exclusionStage_ = std::make_unique<ExclusionStage>(
        files, *fs_, TempParent(), budget_, blockSize_, stop_,
        plan_.fold ? std::optional<CodePage>(codePage_) : std::nullopt);
    bool loaded = false;
    try {
        loaded = exclusionStage_->Load(settings_.exclusionPath);
    } catch (const RunFileFailure& failure) {
        RunsFailed(failure);
        return false;
    }
    if (!loaded) {
        // A Load that returns false with no recorded failure ends quietly: neither a problem nor
        // an outcome is set here.
        if (const auto& failure = exclusionStage_->LoadFailure()) {
            Problem(ProblemCode::ExclusionFailed, failure->path, failure->error, true);
            Finish(JobOutcome::ExclusionFailed);
        }
        return false;
    }
    if (exclusionStage_->OnDisk()) {
        // With the list on disk the plan is made anew, while codePage_ keeps the value StartTexts
        // gave it. The list is then joined through a cursor during a merge instead of being
        // matched in memory.
        plan_ = PlanJob(settings_, true);
    } else {
        exclusions_ = exclusionStage_->List();
    }
    return true;
}


bool Job::StartTexts() {
    const bool typedTexts = plan_.dropsSuffix || plan_.insertsTestLines;
    if (plan_.codePage) {
        codePage_ = *plan_.codePage;
    } else if (plan_.detectsCodePage) {
        // MakeReader later moves replay_ into the reader, so detection has to run before the
        // reader is built.
        codePage_ = DetectInputCodePage(*fs_, settings_.inputFiles, settings_.readBlockSize,
                                         stop_, replay_);
    }
    if (plan_.loadedExclusionList) {
        exclusions_ = plan_.fold ? settings_.exclusionList->Folded(codePage_)
                                   : settings_.exclusionList;
    }
    // A stop during detection gives false here, so Parse goes no further; without typed texts
    // there is nothing left to convert.
    if (!typedTexts || Stopping()) return !Stopping();
    const LiveValues::Start start =
        live_.Begin(codePage_, plan_.dropsSuffix, plan_.insertsTestLines);
    if (start.suffixFits && start.testAddressFits) return true;
    // When neither text fits, only the test address is reported.
    Problem(!start.testAddressFits ? ProblemCode::TestAddressNotConvertible
                                   : ProblemCode::SuffixNotConvertible,
            {}, 0, true);
    Finish(JobOutcome::TextNotConvertible);
    return false;
}

uint64_t Job::InputBytes() const {
    uint64_t bytes = 0;
    for (const std::string& path : settings_.inputFiles) {
        // A path with no regular size adds nothing, so the sum can be zero or fall short of what
        // is really read.
        if (auto size = fs_->RegularSize(path)) bytes += *size;
    }
    return bytes;
}

InputReader Job::MakeReader() {
    InputReader reader(*fs_, settings_.inputFiles, blockSize_, stop_,
                       {[this](size_t, const std::string& path) {
                            reports_.Phase({JobPhase::Reading, path, 0});
                        },
                        [this](const std::string& path, int error, bool reading) {
                            // The last argument is false and no Finish follows: an input that
                            // cannot be opened or read does not end the job here.
                            Problem(reading ? ProblemCode::ReadInputFailed
                                            : ProblemCode::OpenInputFailed,
                                    path, error, false);
                        },
                        [this](const std::string& path, uint64_t line, uint64_t bytesLeft) {
                            JobProblem problem{ProblemCode::InputCutShort, false, path, 0,
                                               codePage_};
                            problem.line = line;
                            problem.bytesLeft = bytesLeft;
                            reports_.Problem(problem);
                        }});
    reader.SetReplay(std::move(replay_));
    // A line past the bound ends its file (an input that never ends a line).
    reader.SetLineLimit(std::max<uint64_t>(settings_.maxLineBytes, budget_ / 4));
    return reader;
}


void Job::ParseIntoStore() {
    InputReader reader = MakeReader();

    const bool hashRepeats = plan_.repeatsByHash;
    memory_ = std::make_unique<MemoryHome>(plan_, randomSeed_, codePage_, stop_);
    const ExclusionList* list = exclusions_.get();
    const bool deleteSuffix = plan_.dropsSuffix;

    BlockRules rules{settings_.layout, list, plan_.fold, codePage_, hashRepeats,
                     plan_.heldKeys, {}};
    rules.dropInvalid = plan_.dropInvalid;
    auto process = [&](const InputChunk& chunk) {
        BlockRules blockRules = rules;
        if (deleteSuffix) {
            // Current() changes its copy without a lock, so each block gets its own. The closure
            // shares ownership of it, which keeps the returned matcher reference valid while the
            // rules are in use.
            auto suffix = std::make_shared<SuffixCopy>(live_, [this] {
                Problem(ProblemCode::SuffixNotConvertible, {}, 0, false);
            });
            blockRules.suffix = [suffix]() -> const SuffixMatcher& { return suffix->Current(); };
        }
        ParsedBlock parsed = ParseBlock(chunk, blockRules);
        memory_->MakeRoom(parsed.size);
        return parsed;
    };
    uint64_t linesRead = 0, dropped = 0, invalid = 0, bytesRead = 0;
    const uint64_t inputBytes = InputBytes();
    const uint64_t storeLimit = std::min<uint64_t>(settings_.maxStoreBytes, Record::kMaxOffset);
    // Lines are never longer than they were read, but for the line end a file's last line may
    // lack. A job well within its budget has its store's pages made ready beside the parsing.
    const uint64_t expected = inputBytes + settings_.inputFiles.size();
    // One byte is added per file for a missing last line end: two files of 200 bytes together give
    // 202. When no size is known, nothing is announced.
    if (inputBytes != 0 && expected < storeLimit && expected < budget_ / 2)
        memory_->ExpectLineBytes(expected);
    // The totals are plain variables with no lock, so calls to commit must not overlap.
    auto commit = [&](ParsedBlock&& parsed) {
        // Checked before adding, so the store does not pass the limit by a block: with a limit of
        // 1000, 900 held and 200 arriving, the 900 are spilled first.
        if (memory_->LineBytes() + parsed.size > storeLimit) SpillStore();
        memory_->Add(parsed);
        linesRead += parsed.lines;
        dropped += parsed.dropped;
        invalid += parsed.invalid;
        // Checked again after adding, because the memory the records' arrays take shows only then.
        if (OverBudget()) SpillStore();
        bytesRead += parsed.inputBytes;
        // bytesRead can pass inputBytes when some input has no regular size; the min keeps the
        // fraction at 1.0 or below.
        if (disk_ && inputBytes != 0)
            DiskProgress(0, static_cast<double>(std::min(bytesRead, inputBytes)) / inputBytes);
        return true;
    };
    RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                     PipelineWorkers(), stop_);
    // The reading's buffers are not needed while the records are sorted and written, when the
    // store is at its biggest.
    BlockPool::Release();
    // The records carry their excluded marks now; the list is not looked at again.
    exclusions_.reset();
    // Only the list goes: the stage itself must stay, since FinishRuns and WriteStored may still
    // open a cursor on it.
    if (exclusionStage_) exclusionStage_->DropList();
    malloc_trim(0);
    // Counted before the stop check, so a stopped job still keeps what it read.
    reports_.Count([&](JobCounts& counts) {
        counts.linesRead = linesRead;
        counts.suffixDropped = dropped;
        if (plan_.dropInvalid) counts.invalid = invalid;
    });
    if (Stopping()) return;

    reports_.Phase({JobPhase::Filtering, {}, 0});
    // A list on disk has not been matched yet, so even records that fit in memory go through
    // FinishRuns. If it fails or is stopped, parseDone_ stays unset.
    if (disk_ || plan_.exclusionOnDisk) {
        if (FinishRuns()) parseDone_.Set();
        return;
    }
    if (hashRepeats) {
        // These repeats are counted here, and Order leaves the count alone when repeatsByHash is
        // set.
        const uint64_t removed = memory_->DropRepeatsByHash(stop_);
        if (removed == kStoppedCount) return;
        reports_.Count([&](JobCounts& counts) {
            counts.duplicatesRemoved = removed;
        });
    }
    parseDone_.Set();
}

// Blocks go to WriteStreamed through stream_, guarded by streamMutex_; a full queue holds the
// reading back until the writer takes a block.
void Job::ParseStreamed() {
    InputReader reader = MakeReader();
    const ExclusionList* list = exclusions_.get();

    const BlockRules rules{settings_.layout, list, plan_.fold, codePage_, false,
                           plan_.heldKeys, {}};
    auto process = [&](const InputChunk& chunk) { return FormatBlock(chunk, rules); };
    uint64_t linesRead = 0;
    auto commit = [&](FormattedBlock&& block) {
        linesRead += block.count + block.excluded;
        std::unique_lock lock(streamMutex_);
        // streamUnbounded_ lifts the bound when the writer is about to open a file that is also an
        // input. The writer then waits for the reading to end, and a full queue would leave both
        // sides waiting on each other.
        WaitFor(streamChanged_, lock, [&] {
            return stream_.size() < kStreamCapacity || streamUnbounded_ || Stopping() ||
                   streamEnded_;
        });
        if (streamEnded_) return false;  // the writer has ended
        stream_.push_back(std::move(block));
        streamChanged_.notify_all();
        return true;
    };
    try {
        RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                         PipelineWorkers(), stop_);
    } catch (...) {
        // The lines committed so far are counted before the exception passes on.
        reports_.Count([&](JobCounts& counts) {
            counts.linesRead = linesRead;
        });
        throw;
    }
    reports_.Count([&](JobCounts& counts) {
        counts.linesRead = linesRead;
    });
    std::lock_guard lock(streamMutex_);
    // The writer empties the queue before it heeds this flag, so blocks still queued are written;
    // it also releases a writer waiting in its opening hook.
    streamEnded_ = true;
    streamChanged_.notify_all();
}


}  // namespace sortwell

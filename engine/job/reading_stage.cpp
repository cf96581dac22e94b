/*
 * Reads a job's inputs and turns their lines into records, either held for ordering and writing or
 * streamed straight to the writer. Prepare runs first: it notes which files are inputs, settles
 * the code page and loads the exclusion list, and both readers rely on the results. ReadIntoStore
 * and ReadStreamed each build a reader with MakeReader and run a chunk pipeline that parses blocks
 * and commits the results. Settings, plan, counts and the stop flag come through the shared
 * context, and failures that end the job go through it as well.
 */
#include "job/reading_stage.h"

#include <malloc.h>

#include <algorithm>
#include <optional>

#include "filters/duplicates.h"
#include "input/chunk_pipeline.h"
#include "model/job_plan.h"

namespace sortwell {

// False means that reading must not start: the job was stopped, or a step here has failed. An
// input that cannot be identified is left out of inputIdentities_, so IsInput never matches it.
bool ReadingStage::Prepare() {
    const JobSettings& settings = context_.settings;
    for (const std::string& path : settings.inputFiles) {
        if (auto identity = context_.fs.Identify(path)) inputIdentities_.push_back(*identity);
    }
    if (context_.plan.dropInvalid) {
        context_.reports.Count([&](JobCounts& counts) {
            counts.invalid = 0;
        });
    }
    // The texts come first because a folded exclusion list is loaded with the code page that
    // StartTexts settles.
    return StartTexts() && LoadExclusions();
}

bool ReadingStage::StartTexts() {
    const JobPlan& plan = context_.plan;
    const bool typedTexts = plan.dropsSuffix || plan.insertsTestLines;
    // A code page fixed by the plan wins over detection; with neither, the context keeps its
    // default. The replay_ handed to detection goes on to the reader in MakeReader.
    if (plan.codePage) {
        context_.codePage = *plan.codePage;
    } else if (plan.detectsCodePage) {
        context_.codePage = DetectInputCodePage(context_.fs, context_.settings.inputFiles,
                                                context_.settings.readBlockSize, context_.stop,
                                                replay_);
    }
    // Folding depends on the code page, so the list given in the settings can only be taken up
    // after the choice above.
    if (plan.loadedExclusionList) {
        exclusions_ = plan.fold ? context_.settings.exclusionList->Folded(context_.codePage)
                                : context_.settings.exclusionList;
    }
    // Without typed texts there is nothing to convert, and the result only tells whether the job
    // was stopped, perhaps during detection.
    if (!typedTexts || context_.Stopping()) return !context_.Stopping();
    const LiveValues::Start start =
        context_.live.Begin(context_.codePage, plan.dropsSuffix, plan.insertsTestLines);
    if (start.suffixFits && start.testAddressFits) return true;
    // When neither text fits, only the test address is reported.
    context_.Problem(!start.testAddressFits ? ProblemCode::TestAddressNotConvertible
                                            : ProblemCode::SuffixNotConvertible,
                     {}, 0, true);
    context_.end(JobOutcome::TextNotConvertible);
    return false;
}

// A list that fits in memory ends up in exclusions_, and parsing marks records against it. One on
// disk stays with exclusionStage_ and is joined later through a cursor.
bool ReadingStage::LoadExclusions() {
    if (!context_.plan.readsExclusionFile) return true;
    const JobSettings& settings = context_.settings;
    IFileSystem& files = settings.exclusionFileSystem ? *settings.exclusionFileSystem : context_.fs;
    exclusionStage_ = std::make_unique<ExclusionStage>(
        files, context_.fs, context_.TempParent(), context_.budget, context_.blockSize,
        context_.stop,
        context_.plan.fold ? std::optional<CodePage>(context_.codePage) : std::nullopt);
    bool loaded = false;
    try {
        loaded = exclusionStage_->Load(settings.exclusionPath);
    } catch (const RunFileFailure& failure) {
        context_.RunsFailed(failure);
        return false;
    }
    // Only a recorded failure ends the job here; a load that returns false without one leaves the
    // outcome alone.
    if (!loaded) {
        if (const auto& failure = exclusionStage_->LoadFailure()) {
            context_.Problem(ProblemCode::ExclusionFailed, failure->path, failure->error, true);
            context_.end(JobOutcome::ExclusionFailed);
        }
        return false;
    }
    if (exclusionStage_->OnDisk()) {
        // This replaces the job's own plan through the reference in the context, so nobody may act
        // on the plan before Prepare has returned.
        context_.plan = PlanJob(settings, true);
    } else {
        exclusions_ = exclusionStage_->List();
    }
    return true;
}

// Inputs without a regular size add nothing and clear allSized: files of 300 and 200 bytes plus a
// pipe give 500 and false.
uint64_t ReadingStage::InputBytes(bool* allSized) const {
    uint64_t bytes = 0;
    if (allSized) *allSized = true;
    for (const std::string& path : context_.settings.inputFiles) {
        if (auto size = context_.fs.RegularSize(path)) {
            bytes += *size;
        } else if (allSized) {
            *allSized = false;
        }
    }
    return bytes;
}

// Compares file identities rather than path text; a path that has no identity counts as no input.
bool ReadingStage::IsInput(const std::string& path) const {
    const auto identity = context_.fs.Identify(path);
    return identity && std::find(inputIdentities_.begin(), inputIdentities_.end(),
                                 *identity) != inputIdentities_.end();
}

std::unique_ptr<ExclusionCursor> ReadingStage::OpenExclusionCursor() const {
    return exclusionStage_ ? exclusionStage_->OpenCursor() : nullptr;
}

// The callbacks refer to this stage and its context, so the reader must not outlive them. A file
// that cannot be opened or read is reported as not fatal. replay_ is moved out, so only the first
// reader made gets it.
InputReader ReadingStage::MakeReader() {
    JobReports& reports = context_.reports;
    InputReader reader(context_.fs, context_.settings.inputFiles, context_.blockSize,
                       context_.stop,
                       {[&reports](size_t, const std::string& path) {
                            reports.Phase({JobPhase::Reading, path, 0});
                        },
                        [this](const std::string& path, int error, bool reading) {
                            context_.Problem(reading ? ProblemCode::ReadInputFailed
                                                     : ProblemCode::OpenInputFailed,
                                             path, error, false);
                        },
                        [this](const std::string& path, uint64_t line, uint64_t bytesLeft) {
                            JobProblem problem{ProblemCode::InputCutShort, false, path, 0,
                                               context_.codePage};
                            problem.line = line;
                            problem.bytesLeft = bytesLeft;
                            context_.reports.Problem(problem);
                        }});
    reader.SetReplay(std::move(replay_));
    // A line past the bound ends its file (an input that never ends a line).
    reader.SetLineLimit(std::max<uint64_t>(context_.settings.maxLineBytes, context_.budget / 4));
    return reader;
}

bool ReadingStage::ReadIntoStore() {
    try {
        InputReader reader = MakeReader();
        const JobPlan& plan = context_.plan;
        const JobSettings& settings = context_.settings;
        held_.Begin();
        MemoryHome& memory = held_.Memory();

        BlockRules rules{settings.layout, exclusions_.get(), plan.fold, context_.codePage,
                         plan.repeatsByHash, plan.heldKeys, {}};
        rules.dropInvalid = plan.dropInvalid;
        rules.notesFates = plan.notesFates;
        auto process = [&](const InputChunk& chunk) {
            // Each block gets its own rules and SuffixCopy, because a copy changes its state
            // without a lock. A fresh copy starts at generation 0 while the live values start at
            // 1, so its first look fetches the suffix in force.
            BlockRules blockRules = rules;
            if (plan.dropsSuffix) {
                auto suffix = std::make_shared<SuffixCopy>(context_.live, [this] {
                    context_.Problem(ProblemCode::SuffixNotConvertible, {}, 0, false);
                });
                blockRules.suffix = [suffix]() -> const SuffixMatcher& {
                    return suffix->Current();
                };
            }
            ParsedBlock parsed = ParseBlock(chunk, blockRules);
            memory.MakeRoom(parsed.size);
            return parsed;
        };
        uint64_t linesRead = 0, dropped = 0, invalid = 0, bytesRead = 0;
        bool allSized = true;
        const uint64_t inputBytes = InputBytes(&allSized);
        const uint64_t storeLimit = std::min<uint64_t>(settings.maxStoreBytes, Record::kMaxOffset);
        // Lines are never longer than they were read, but for the line end a file's last line
        // may lack. A job well within its budget has its store's pages made ready beside the
        // parsing.
        const uint64_t expected = inputBytes + settings.inputFiles.size();
        if (inputBytes != 0 && expected < storeLimit && expected < context_.budget / 2)
            memory.ExpectLineBytes(expected);
        // A forecast from the share read holds only when every input has a size.
        held_.ExpectInputBytes(allSized ? inputBytes : 0);
        const uint64_t listBytes = exclusions_ ? exclusions_->MemoryBytes() : 0;
        auto commit = [&](ParsedBlock&& parsed) {
            held_.Add(parsed, storeLimit, listBytes);
            linesRead += parsed.lines;
            dropped += parsed.dropped;
            invalid += parsed.invalid;
            bytesRead += parsed.inputBytes;
            // Inputs without a size can push bytesRead past inputBytes: 500 read of 400 known is
            // capped to a fraction of 1.0. The zero test avoids dividing by zero.
            if (held_.OnDisk() && inputBytes != 0)
                held_.DiskProgress(
                    0, static_cast<double>(std::min(bytesRead, inputBytes)) / inputBytes);
            return true;
        };
        // The rules hold a plain pointer to the exclusion list, so the list may be let go only
        // after this call has returned.
        RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                         PipelineWorkers(), context_.stop);
        // The reading's buffers are not needed while the records are sorted and written, when
        // the store is at its biggest.
        BlockPool::Release();
        // The records carry their excluded marks now; the list is not looked at again.
        exclusions_.reset();
        if (exclusionStage_) exclusionStage_->DropList();
        // Hands freed heap memory back to the system, which is why it follows the releases above.
        malloc_trim(0);
        // Counted before the stop check, so a stopped job still keeps what it has read.
        context_.reports.Count([&](JobCounts& counts) {
            counts.linesRead = linesRead;
            counts.suffixDropped = dropped;
            if (plan.dropInvalid) counts.invalid = invalid;
        });
        if (context_.Stopping()) return false;

        context_.reports.Phase({JobPhase::Filtering, {}, 0});
        // A list on disk takes this path even when no run was written, since its join is still to
        // be done.
        if (held_.OnDisk() || plan.exclusionOnDisk) return held_.FinishRuns(exclusionStage_.get());
        if (plan.repeatsByHash) {
            const uint64_t removed = memory.DropRepeatsByHash(context_.stop);
            // kStoppedCount is a marker and not a number of records, so it must be caught before
            // the count is stored.
            if (removed == kStoppedCount) return false;
            context_.reports.Count([&](JobCounts& counts) {
                counts.duplicatesRemoved = removed;
            });
        }
        return true;
    } catch (const RunFileFailure& failure) {
        context_.RunsFailed(failure);
        return false;
    }
}

// Formats blocks as they are read and holds no records. The rules carry no suffix copy and so no
// changing state, which lets all blocks share them.
void ReadingStage::ReadStreamed() {
    InputReader reader = MakeReader();
    const JobPlan& plan = context_.plan;
    const BlockRules rules{context_.settings.layout, exclusions_.get(), plan.fold,
                           context_.codePage, false, plan.heldKeys, {}};
    auto process = [&](const InputChunk& chunk) { return FormatBlock(chunk, rules); };
    uint64_t linesRead = 0;
    auto commit = [&](FormattedBlock&& block) {
        // Excluded lines were read too: 90 kept and 10 excluded add 100. The sum is taken before
        // the block is moved away.
        linesRead += block.count + block.excluded;
        return stream_.Push(std::move(block));
    };
    auto keepCount = [&] {
        context_.reports.Count([&](JobCounts& counts) {
            counts.linesRead = linesRead;
        });
    };
    try {
        RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                         PipelineWorkers(), context_.stop);
    } catch (...) {
        // The count is kept on a failure as well, but the stream is not marked as ended, so the
        // writer does not take a broken read for a complete one.
        keepCount();
        throw;
    }
    keepCount();
    // Comes after the count, so linesRead is final by the time the writer sees the end of the
    // stream.
    stream_.End();
}

}  // namespace sortwell

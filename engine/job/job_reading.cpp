// Reading: the job's texts and code page, the exclusion file, and the inputs into the record
// store or, for a streamed job, straight on to the writer.
#include "job.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "block_parser.h"
#include "chunk_pipeline.h"
#include "duplicates.h"
#include "input_reader.h"
#include "memory_budget.h"
#include "ordering.h"
#include "random_key.h"
#include "stoppable_sort.h"
#include "text_lines.h"
#include "job_parts.h"

namespace sortwell {

namespace {

constexpr size_t kStreamCapacity = 8;  // blocks between the parse thread and the writer

}  // namespace

void ParseThreadProc(Job* job) { job->Parse(); }

void Job::Parse() {
    for (const std::string& path : m_settings.inputFiles) {
        if (auto identity = fs_->Identify(path)) m_inputIdentities.push_back(*identity);
    }
    if (m_settings.dropInvalid) {
        std::lock_guard lock(countsMutex_);
        counts_.invalid = 0;
    }
    if (!StartTexts() || !LoadExclusions()) return;
    m_planned.Set();
    if (m_plan.streamed) {
        ParseStreamed();
        return;
    }
    try {
        ParseIntoStore();
    } catch (const RunFileFailure& failure) {
        RunsFailed(failure);
    }
}


bool Job::LoadExclusions() {
    if (!m_plan.readsExclusionFile) return true;
    m_exclusionStage = std::make_unique<ExclusionStage>(
        *fs_, TempParent(), m_budget, m_blockSize, m_stop,
        m_plan.fold ? std::optional<CodePage>(m_codePage) : std::nullopt);
    bool loaded = false;
    try {
        loaded = m_exclusionStage->Load(m_settings.exclusionPath);
    } catch (const RunFileFailure& failure) {
        RunsFailed(failure);
        return false;
    }
    if (!loaded) {
        if (const auto& failure = m_exclusionStage->LoadFailure()) {
            Problem(ProblemCode::ExclusionFailed, failure->path, failure->error, true);
            Finish(JobOutcome::ExclusionFailed);
        }
        return false;
    }
    if (m_exclusionStage->OnDisk()) {
        m_plan = PlanJob(m_settings, true);
    } else {
        m_exclusions = m_exclusionStage->List();
    }
    return true;
}


bool Job::StartTexts() {
    const bool typedTexts = m_plan.dropsSuffix || m_plan.insertsTestLines;
    if (m_plan.codePage) {
        m_codePage = *m_plan.codePage;
    } else if (m_plan.detectsCodePage) {
        m_codePage = DetectInputCodePage(*fs_, m_settings.inputFiles, m_settings.readBlockSize,
                                         m_stop, m_replay);
    }
    if (m_plan.loadedExclusionList) {
        m_exclusions = m_plan.fold ? m_settings.exclusionList->Folded(m_codePage)
                                   : m_settings.exclusionList;
    }
    if (!typedTexts || Stopping()) return !Stopping();
    bool suffixFailed = false, testFailed = false;
    {
        std::lock_guard lock(liveMutex_);
        if (m_plan.dropsSuffix) {
            suffixText_ = live_.suffix;
            suffixGeneration_ = liveGeneration_.load();
            if (auto converted = ConvertTypedText(suffixText_, m_settings.userEncoding, m_codePage)) {
                suffix_ = SuffixMatcher(*converted, m_codePage);
            } else {
                suffixFailed = true;
            }
        }
        if (m_plan.insertsTestLines) {
            testFailed =
                !ConvertTypedText(live_.testAddress, m_settings.userEncoding, m_codePage);
        }
    }
    if (!suffixFailed && !testFailed) return true;
    Problem(testFailed ? ProblemCode::TestAddressNotConvertible : ProblemCode::SuffixNotConvertible,
            {}, 0, true);
    Finish(JobOutcome::TextNotConvertible);
    return false;
}

uint64_t Job::InputBytes() const {
    uint64_t bytes = 0;
    for (const std::string& path : m_settings.inputFiles) {
        if (auto size = fs_->RegularSize(path)) bytes += *size;
    }
    return bytes;
}

InputReader Job::MakeReader() {
    InputReader reader(*fs_, m_settings.inputFiles, m_blockSize, m_stop,
                       {[this](size_t, const std::string& path) {
                            Gate([&] { observer_.OnPhase({JobPhase::Reading, path, 0}); });
                        },
                        [this](const std::string& path, int error, bool reading) {
                            Problem(reading ? ProblemCode::ReadInputFailed
                                            : ProblemCode::OpenInputFailed,
                                    path, error, false);
                        },
                        [this](const std::string& path, uint64_t line, uint64_t bytesLeft) {
                            JobProblem problem{ProblemCode::InputCutShort, false, path, 0,
                                               m_codePage};
                            problem.line = line;
                            problem.bytesLeft = bytesLeft;
                            Gate([&] { observer_.OnProblem(problem); });
                        }});
    reader.SetReplay(std::move(m_replay));
    // A line past the bound ends its file (an input that never ends a line).
    reader.SetLineLimit(std::max<uint64_t>(m_settings.maxLineBytes, m_budget / 4));
    return reader;
}


void Job::ParseIntoStore() {
    InputReader reader = MakeReader();

    const bool hashRepeats = m_plan.repeatsByHash;
    m_memory = std::make_unique<MemoryHome>(m_plan, m_randomSeed, m_codePage);
    const ExclusionList* list = m_exclusions.get();
    const bool deleteSuffix = m_plan.dropsSuffix;

    BlockRules rules{m_settings.layout, list, m_plan.fold, m_codePage, hashRepeats,
                     m_plan.heldKeys, {}};
    rules.dropInvalid = m_plan.dropInvalid;
    auto process = [&](const InputChunk& chunk) {
        BlockRules blockRules = rules;
        if (deleteSuffix) {
            auto suffix = std::make_shared<SuffixCopy>(*this);
            blockRules.suffix = [suffix]() -> const SuffixMatcher& { return suffix->Current(); };
        }
        return ParseBlock(chunk, blockRules);
    };
    uint64_t linesRead = 0, dropped = 0, invalid = 0, bytesRead = 0;
    const uint64_t inputBytes = InputBytes();
    const uint64_t storeLimit = std::min<uint64_t>(m_settings.maxStoreBytes, Record::kMaxOffset);
    auto commit = [&](ParsedBlock&& parsed) {
        if (m_memory->LineBytes() + parsed.size > storeLimit) SpillStore();
        m_memory->Add(parsed);
        linesRead += parsed.lines;
        dropped += parsed.dropped;
        invalid += parsed.invalid;
        if (OverBudget()) SpillStore();
        bytesRead += parsed.inputBytes;
        if (m_disk && inputBytes != 0)
            DiskProgress(0, static_cast<double>(std::min(bytesRead, inputBytes)) / inputBytes);
        return true;
    };
    RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                     PipelineWorkers(), m_stop);
    // The reading's buffers are not needed while the records are sorted and written, when the
    // store is at its biggest.
    BlockPool::Release();
    // The records carry their excluded marks now; the list is not looked at again.
    m_exclusions.reset();
    if (m_exclusionStage) m_exclusionStage->DropList();
    malloc_trim(0);
    {
        std::lock_guard lock(countsMutex_);
        counts_.linesRead = linesRead;
        counts_.suffixDropped = dropped;
        if (m_plan.dropInvalid) counts_.invalid = invalid;
    }
    if (Stopping()) return;

    Gate([&] { observer_.OnPhase({JobPhase::Filtering, {}, 0}); });
    if (m_disk || m_plan.exclusionOnDisk) {
        if (FinishRuns()) m_parseDone.Set();
        return;
    }
    if (hashRepeats) {
        const uint64_t removed = m_memory->DropRepeatsByHash(m_stop);
        if (removed == kStoppedCount) return;
        std::lock_guard lock(countsMutex_);
        counts_.duplicatesRemoved = removed;
    }
    m_parseDone.Set();
}

void Job::ParseStreamed() {
    InputReader reader = MakeReader();
    const ExclusionList* list = m_exclusions.get();

    const BlockRules rules{m_settings.layout, list, m_plan.fold, m_codePage, false,
                           m_plan.heldKeys, {}};
    auto process = [&](const InputChunk& chunk) { return FormatBlock(chunk, rules); };
    uint64_t linesRead = 0;
    auto commit = [&](FormattedBlock&& block) {
        linesRead += block.count + block.excluded;
        std::unique_lock lock(streamMutex_);
        WaitFor(streamChanged_, lock, [&] {
            return m_stream.size() < kStreamCapacity || streamUnbounded_ || Stopping() ||
                   streamEnded_;
        });
        if (streamEnded_) return false;  // the writer has ended
        m_stream.push_back(std::move(block));
        streamChanged_.notify_all();
        return true;
    };
    try {
        RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                         PipelineWorkers(), m_stop);
    } catch (...) {
        std::lock_guard lock(countsMutex_);
        counts_.linesRead = linesRead;
        throw;
    }
    {
        std::lock_guard lock(countsMutex_);
        counts_.linesRead = linesRead;
    }
    std::lock_guard lock(streamMutex_);
    streamEnded_ = true;
    streamChanged_.notify_all();
}


}  // namespace sortwell

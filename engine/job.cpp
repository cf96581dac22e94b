/*
 * Runs a job on two or three threads: one parses the input, one may sort or shuffle the stored
 * records, and one writes the output files. Control passes along through m_parseDone and
 * m_orderDone, while a streamed job skips the store and hands formatted blocks over in a bounded
 * queue. A store that outgrows its share of the budget is spilled to sorted runs on disk, and the
 * writer merges these instead of walking the store. Observer calls are made under reportMutex_,
 * and the first outcome set is the one that stays. The controller has one current job, and makes a
 * new one hold its writing back until the threads of the jobs before it have ended.
 */
#include "job.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <random>
#include <system_error>

#include "block_parser.h"
#include "chunk_pipeline.h"
#include "duplicates.h"
#include "input_reader.h"
#include "line_layout.h"
#include "memory_budget.h"
#include "ordering.h"
#include "stoppable_sort.h"
#include "text_lines.h"

namespace sortwell {

namespace {

// Two 32-bit draws make one 64-bit seed. The first is widened before the shift, because a 32-bit
// value cannot be shifted by 32.
uint64_t FreshSeed() {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}

// A record's place in a shuffled order, from the job's seed and its reading-order number.
uint64_t RandomKey(uint64_t seed, uint64_t seq) {
    // Each step can be undone (a xor with a shifted copy, a product with an odd number), so
    // different inputs give different results. For one seed, two sequence numbers therefore never
    // share a key.
    auto mix = [](uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    // The inner mix scatters neighbouring sequence numbers before the seed comes in. With a bare
    // seed ^ seq, seed 0 with record 1 and seed 1 with record 0 would get the same key, and close
    // seeds would give closely related orders.
    return mix(seed ^ mix(seq + 0x9E3779B97F4A7C15ull));
}

// The bound holds the parser back when the output is slower than the input, so the queue cannot
// grow to the size of the input. streamUnbounded_ lifts it.
constexpr size_t kStreamCapacity = 8;  // blocks between the parse thread and the writer


}  // namespace

// A worker's copy of the suffix in force. The first thread to see a new suffix converts it to
// the job's code page, and reports when it cannot (the previous suffix then stays in force).
class Job::SuffixCopy {
  public:
    explicit SuffixCopy(Job& job) : job_(job) {}
    const SuffixMatcher& Current() {
        // The usual case takes no lock: UpdateLive raises this number with each change, and only a
        // number not seen before leads to the locked part. The reference returned is to this
        // object's own matcher, which a later call may replace.
        const uint64_t generation = job_.liveGeneration_.load(std::memory_order_acquire);
        if (generation == generation_) return matcher_;
        // The number was read before the lock is taken, so the texts may be newer than it. If 5
        // was read and an update makes it 6, the new suffix is converted under 5; the next call
        // sees 6, finds the text unchanged and only copies the matcher again.
        generation_ = generation;
        bool failed = false;
        {
            std::lock_guard lock(job_.liveMutex_);
            if (job_.suffixGeneration_ < generation) {
                job_.suffixGeneration_ = generation;
                // The generation also rises when only another live setting has changed. Comparing
                // the text avoids converting the same suffix again, and as suffixText_ is set
                // before the conversion, a suffix that fails is reported once and not by every
                // worker.
                if (job_.live_.suffix != job_.suffixText_) {
                    job_.suffixText_ = job_.live_.suffix;
                    if (auto converted = ConvertTypedText(
                            job_.suffixText_, job_.m_settings.userEncoding, job_.m_codePage)) {
                        job_.suffix_ = SuffixMatcher(*converted, job_.m_codePage);
                    } else {
                        failed = true;
                    }
                }
            }
            matcher_ = job_.suffix_;
        }
        // Reported after liveMutex_ is released, so the observer is not called with it held.
        if (failed) job_.Problem(ProblemCode::SuffixNotConvertible, {}, 0, false);
        return matcher_;
    }

  private:
    Job& job_;
    uint64_t generation_ = 0;
    SuffixMatcher matcher_;
};

// The writer's copy of the values it reads at the moment of use.
class Job::WriterLiveCopy {
  public:
    explicit WriterLiveCopy(Job& job) : job_(job) {}
    const WriterLive& Current() {
        const uint64_t generation = job_.liveGeneration_.load(std::memory_order_acquire);
        if (generation == generation_) return values_;
        generation_ = generation;
        LiveSettings raw;
        {
            std::lock_guard lock(job_.liveMutex_);
            // One copy under the lock gives values that belong together; the conversion then works
            // on the copy without holding up UpdateLive.
            raw = job_.live_;
        }
        values_.interval = raw.interval;
        values_.maxLines = raw.maxLines;
        // first_ makes the first call convert the address even when it equals the untouched
        // typed_. After that only a changed text is converted; one that fails is remembered in
        // typed_, so it is reported once while the last good address stays in use.
        if (job_.m_settings.insertTestAddress && (first_ || raw.testAddress != typed_)) {
            first_ = false;
            typed_ = raw.testAddress;
            if (auto converted =
                    ConvertTypedText(typed_, job_.m_settings.userEncoding, job_.m_codePage)) {
                values_.testAddress = std::move(*converted);
            } else {
                job_.Problem(ProblemCode::TestAddressNotConvertible, {}, 0, false);
            }
        }
        return values_;
    }

  private:
    Job& job_;
    uint64_t generation_ = 0;
    bool first_ = true;
    std::string typed_;
    WriterLive values_;
};

// The other members are set from m_settings, so it has to be declared ahead of them. The block
// size is an eighth of a budget given in the settings, at least 1024 bytes and at most
// readBlockSize: a budget of 1 MiB gives 128 KiB, and one of 4096 bytes gives 1024 instead of 512.
// Without such a budget readBlockSize is used as it is.
Job::Job(JobSettings settings, IJobObserver& observer)
    : m_settings(std::move(settings)),
      observer_(observer),
      fs_(m_settings.fileSystem ? m_settings.fileSystem : PosixFileSystem()),
      m_randomSeed(m_settings.randomSeed ? *m_settings.randomSeed : FreshSeed()),
      m_budget(m_settings.memoryBudget.value_or(DefaultMemoryBudget())),
      // A small budget reads in small blocks, so that it can make many runs of small inputs.
      m_blockSize(m_settings.memoryBudget
                      ? std::min<size_t>(m_settings.readBlockSize,
                                         std::max<uint64_t>(*m_settings.memoryBudget / 8, 1024))
                      : m_settings.readBlockSize),
      live_(m_settings.live) {}

// The threads hold a plain pointer to this job, so they are joined before its members go. Stop
// comes first, or the wait would last as long as the job's remaining work.
Job::~Job() {
    Stop();
    Wait();
}

namespace {

// Runs a thread's work; memory or threads running out end the job with a message.
template <typename Body>
void Guarded(Job* job, Body body, void (*outOfMemory)(Job*)) {
    // An exception that left the function of a std::thread would end the whole process. Here it
    // becomes an ordinary end of the job, which also releases the threads that wait for this one.
    try {
        body();
    } catch (const std::bad_alloc&) {
        outOfMemory(job);
    } catch (const std::system_error&) {
        outOfMemory(job);  // a thread that could not be made
    }
}

}  // namespace

void Job::Start() {
    const bool ordering = m_settings.orderOutput && m_settings.orderKind != OrderKind::None;
    // The full count is set before the first thread starts. If each thread added itself, a parser
    // that ended early could take the count to zero and drop m_runs before the writer had begun.
    m_threadsLeft.store(ordering ? 3 : 2);
    auto spawn = [this](void (*body)(Job*)) -> std::thread {
        // Raised before the thread exists, so that a later job watching this count cannot read
        // zero while the thread is about to start.
        running_->fetch_add(1, std::memory_order_acq_rel);
        try {
            return MakeThread(body);
        } catch (const std::system_error&) {
            // No thread: the job ends as out of memory, and the threads made end with it.
            Problem(ProblemCode::OutOfMemory, {}, 0, true);
            // From here on this does what the missing thread would have done at its end: it
            // cancels the waits of the others and gives back its share of both counts, so m_runs
            // still goes with the last thread and later jobs do not wait for ever. The empty
            // thread returned is not joinable, and Wait passes over it.
            Finish(JobOutcome::OutOfMemory);
            if (m_threadsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) m_runs.reset();
            running_->fetch_sub(1, std::memory_order_acq_rel);
            return std::thread();
        }
    };
    // Both are reset before any thread is made; a reset after that could wipe out a signal or a
    // cancel already given.
    m_parseDone.Reset();
    m_orderDone.Reset();
    m_hParseThread = spawn(ParseThreadProc);
    if (m_settings.orderOutput) {
        if (m_settings.orderKind == OrderKind::Ascending)
            m_hAscendThread = spawn(AscendingOrderThreadProc);
        if (m_settings.orderKind == OrderKind::Random)
            m_hRandomThread = spawn(RandomOrderThreadProc);
    }
    m_hWriteThread = spawn(WriteThreadProc);
}

std::thread Job::MakeThread(void (*body)(Job*)) {
    return std::thread([this, body] {
        // A write to a pipe whose reader has gone must fail with an error that the writer
        // reports, not end the process: SIGPIPE stays pending on this thread and dies with it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        Guarded(this, [&] { body(this); }, [](Job* job) {
            job->Problem(ProblemCode::OutOfMemory, {}, 0, true);
            job->Finish(JobOutcome::OutOfMemory);
        });
        // The job has ended in whatever way: its runs on disk go.
        if (m_threadsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) m_runs.reset();
        // This comes last, after the body and the removal of the runs, because a later job takes
        // zero to mean that nothing of this one is still at work on the output.
        running_->fetch_sub(1, std::memory_order_acq_rel);
    });
}

void Job::Stop() {
    {
        std::lock_guard lock(reportMutex_);
        // Set under the lock that is held during each report, so once Stop returns no report is
        // under way and none will follow. An outcome reached earlier is kept.
        stopped_ = true;
        if (outcome_ == JobOutcome::Running) outcome_ = JobOutcome::Stopped;
    }
    // Stored before the waiters are woken, since they test it when they wake. Stop only asks the
    // threads to end; Wait is what joins them.
    m_stop.store(true);
    m_parseDone.Cancel();
    m_orderDone.Cancel();
    // The lock closes the gap between a waiter's test and its sleep: without it the notification
    // could fall in between and be lost.
    std::lock_guard lock(streamMutex_);
    streamChanged_.notify_all();
}

void Job::Wait() {
    // Threads that were never made, or were joined by an earlier call, are not joinable, so Wait
    // may be called again, as the destructor does.
    for (std::thread* t : {&m_hParseThread, &m_hAscendThread, &m_hRandomThread, &m_hWriteThread}) {
        if (t->joinable()) t->join();
    }
}

void Job::UpdateLive(const LiveSettings& live) {
    std::lock_guard lock(liveMutex_);
    // Equal settings leave the generation alone, so the workers stay on their path without a lock.
    if (live == live_) return;
    live_ = live;
    // Raised while the lock is held and after the values are in place: whoever sees the new number
    // and then takes the lock finds settings at least that new.
    liveGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

JobOutcome Job::Outcome() const {
    std::lock_guard lock(reportMutex_);
    return outcome_;
}

JobCounts Job::Counts() const {
    std::lock_guard lock(countsMutex_);
    return counts_;
}

// The report runs with reportMutex_ held. Observer calls therefore come one at a time whatever
// thread they come from, and a Stop waits for the one under way.
template <typename Report>
void Job::Gate(Report&& report) {
    std::lock_guard lock(reportMutex_);
    if (!stopped_) report();
}

// The fatal flag only informs the observer. Callers that pass true end the job themselves with
// Finish, and do so afterwards, so that the cause is reported before the end it leads to.
void Job::Problem(ProblemCode code, const std::string& path, int error, bool fatal) {
    Gate([&] { observer_.OnProblem(JobProblem{code, fatal, path, error, m_codePage}); });
}

// May be called by several threads for the same failure: the first call sets the outcome and
// reports it, and later ones merely repeat the wake-ups. The caller's counts must be stored
// beforehand, because the summary takes them from Counts().
void Job::Finish(JobOutcome outcome) {
    {
        std::lock_guard lock(reportMutex_);
        if (outcome_ == JobOutcome::Running) {
            outcome_ = outcome;
            // Counts() takes countsMutex_ while reportMutex_ is held. The order of the two is
            // fixed by this, so nothing may report to the observer while it holds countsMutex_.
            if (!stopped_) observer_.OnFinished(JobSummary{outcome, Counts()});
        }
    }
    // Nobody waits for a phase or a block that will not come.
    m_parseDone.Cancel();
    m_orderDone.Cancel();
    std::lock_guard lock(streamMutex_);
    // Tells both sides of the queue at once: a parser waiting for room learns that nobody will
    // take its block, and a writer waiting for a block that none will come.
    streamEnded_ = true;
    streamChanged_.notify_all();
}

// Called by the writer as its last step, when the phases before it are over, so unlike Finish it
// has nobody to wake. A stop or a failure that came first wins.
void Job::Succeed() {
    std::lock_guard lock(reportMutex_);
    if (stopped_ || outcome_ != JobOutcome::Running) return;
    outcome_ = JobOutcome::Succeeded;
    observer_.OnFinished(JobSummary{JobOutcome::Succeeded, Counts()});
}

// ---- Parsing -------------------------------------------------------------------------------

void ParseThreadProc(Job* job) { job->Parse(); }

void Job::Parse() {
    for (const std::string& path : m_settings.inputFiles) {
        // Gathered before any record is passed on, because the writer thread compares the files it
        // opens with this list. An input without an identity is left out here; trouble in opening
        // it is reported by the reader.
        if (auto identity = fs_->Identify(path)) m_inputIdentities.push_back(*identity);
    }
    if (!StartTexts()) return;
    if (m_settings.Streamed()) {
        ParseStreamed();
        return;
    }
    try {
        ParseIntoStore();
    } catch (const RunFileFailure& failure) {
        RunsFailed(failure);
    }
}

// Shared by the parser, which writes runs, and the writer, which merges them. Either may find the
// disk at fault.
void Job::RunsFailed(const RunFileFailure& failure) {
    Problem(ProblemCode::TempFileFailed, failure.path, failure.error, true);
    Finish(JobOutcome::TempFailed);
}


// Settles the code page first, since the folded exclusion list and the converted texts depend on
// it. False means that the job was stopped or has been ended here, and the caller must simply
// return.
bool Job::StartTexts() {
    const bool typedTexts = m_settings.deleteSuffix || m_settings.insertTestAddress;
    if (m_settings.encoding == EncodingChoice::Gbk) {
        m_codePage = CodePage::Gbk;
    } else if (m_settings.encoding == EncodingChoice::Utf8) {
        m_codePage = CodePage::Utf8;
    } else if (typedTexts || m_settings.ignoreCase) {
        m_codePage = DetectInputCodePage(*fs_, m_settings.inputFiles, m_settings.readBlockSize,
                                         m_stop, m_replay);
    }
    if (m_settings.excludeListed && m_settings.exclusionList) {
        m_exclusions = m_settings.ignoreCase ? m_settings.exclusionList->Folded(m_codePage)
                                             : m_settings.exclusionList;
    }
    if (!typedTexts || Stopping()) return !Stopping();
    bool suffixFailed = false, testFailed = false;
    {
        std::lock_guard lock(liveMutex_);
        if (m_settings.deleteSuffix) {
            suffixText_ = live_.suffix;
            // Text and generation are taken under one lock and so belong together. SuffixCopy then
            // finds this generation already handled and does not convert the suffix a second time.
            suffixGeneration_ = liveGeneration_.load();
            if (auto converted = ConvertTypedText(suffixText_, m_settings.userEncoding, m_codePage)) {
                suffix_ = SuffixMatcher(*converted, m_codePage);
            } else {
                suffixFailed = true;
            }
        }
        if (m_settings.insertTestAddress) {
            // This is only a test, as WriterLiveCopy converts the address for its own use. A text
            // that cannot be converted ends the job at this point, whereas one typed while the job
            // runs is reported and the previous one stays in force.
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
        // Inputs without a regular size, such as pipes, add nothing. The sum can therefore be less
        // than what is read, or zero, and progress computed from it has to allow for both.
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
                        }});
    // The replay data is moved out, so a job can make only one reader.
    reader.SetReplay(std::move(m_replay));
    // A line longer than a share of the budget ends its file (an input that never ends a line).
    reader.SetLineLimit(std::max<uint64_t>(m_budget / 4, 4096));
    return reader;
}

// Copies just the fields the writer owns; lines read, suffixes dropped and duplicates removed are
// set elsewhere and must survive. It has to run before the job's end is reported, or the summary
// would lack these counts.
void Job::KeepWriterCounts(const OutputWriter& writer) {
    std::lock_guard lock(countsMutex_);
    const JobCounts& w = writer.Counts();
    counts_.excluded = w.excluded;
    counts_.recordsWritten = w.recordsWritten;
    counts_.testLines = w.testLines;
    counts_.linesWritten = w.linesWritten;
    counts_.filesWritten = w.filesWritten;
}

void Job::ParseIntoStore() {
    InputReader reader = MakeReader();

    const bool sorted = m_settings.Ascending();
    // Repeats found while sorting must be equal bytes; with case ignored they are found by
    // hash, in reading order, and the buckets come after.
    const bool hashRepeats = m_settings.removeDuplicates && (!sorted || m_settings.ignoreCase);
    // Records go straight into buckets as the blocks arrive, except when repeats are found by
    // hash: that pass needs the plain list in reading order, with one hash for each record, and
    // the buckets are filled after it.
    const bool bucketed = sorted && !hashRepeats;
    if (bucketed) m_recordList.UseBuckets();
    const ExclusionList* list = m_exclusions.get();
    const bool deleteSuffix = m_settings.deleteSuffix;

    BlockRules rules{m_settings.layout, list, m_settings.ignoreCase, m_codePage, hashRepeats, {}};
    auto process = [&](const InputChunk& chunk) {
        BlockRules blockRules = rules;
        if (deleteSuffix) {
            // Each block gets a copy of its own, because Current changes its members without a
            // lock and blocks are parsed on several threads. The function stored in the rules
            // shares ownership, which keeps the copy alive as long as they are.
            auto suffix = std::make_shared<SuffixCopy>(*this);
            blockRules.suffix = [suffix]() -> const SuffixMatcher& { return suffix->Current(); };
        }
        return ParseBlock(chunk, blockRules);
    };
    uint64_t linesRead = 0, dropped = 0, bytesRead = 0;
    const uint64_t inputBytes = InputBytes();
    // The totals and the store are changed here without a lock, so this must run for one block at
    // a time.
    auto commit = [&](ParsedBlock&& parsed) {
        m_recordList.AppendBlock(parsed.bytes.get(), parsed.size, parsed.records.data(),
                                 parsed.records.size(), bucketed);
        if (hashRepeats) m_hashes.Append(parsed.hashes.data(), parsed.hashes.size());
        linesRead += parsed.lines;
        dropped += parsed.dropped;
        // Tested after the block is in, so the store may pass its limit by up to one block before
        // it is written out.
        if (OverBudget()) SpillStore();
        bytesRead += parsed.inputBytes;
        // Disk progress begins with the first run; until then it is not known that the job needs
        // the disk. The bytes read are capped because files may grow while they are read.
        if (m_runs && inputBytes != 0)
            DiskProgress(0, static_cast<double>(std::min(bytesRead, inputBytes)) / inputBytes);
        return true;
    };
    RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                     PipelineWorkers(), m_stop);
    {
        std::lock_guard lock(countsMutex_);
        counts_.linesRead = linesRead;
        counts_.suffixDropped = dropped;
    }
    // m_parseDone is left unset on purpose: Stop has cancelled it, so the later phases are not
    // waiting for it.
    if (Stopping()) return;

    Gate([&] { observer_.OnPhase({JobPhase::Filtering, {}, 0}); });
    if (m_runs) {
        // With runs on disk, what the store still holds becomes one more run, and repeats are
        // removed across runs. The steps below are for a store that never left memory.
        if (FinishRuns()) m_parseDone.Set();
        return;
    }
    if (hashRepeats) {
        const uint64_t removed = RemoveRepeatsByHash(
            m_recordList, m_hashes, m_stop,
            m_settings.ignoreCase ? std::optional<CodePage>(m_codePage) : std::nullopt);
        m_hashes.Clear();
        if (removed == kStoppedCount) return;
        {
            std::lock_guard lock(countsMutex_);
            counts_.duplicatesRemoved = removed;
        }
        if (sorted) m_recordList.DistributeIntoBuckets();
    }
    m_parseDone.Set();
}

void Job::ParseStreamed() {
    InputReader reader = MakeReader();
    const ExclusionList* list = m_exclusions.get();

    const BlockRules rules{m_settings.layout, list, m_settings.ignoreCase, m_codePage, false, {}};
    auto process = [&](const InputChunk& chunk) { return FormatBlock(chunk, rules); };
    uint64_t linesRead = 0;
    auto commit = [&](FormattedBlock&& block) {
        linesRead += block.count + block.excluded;
        std::unique_lock lock(streamMutex_);
        WaitFor(streamChanged_, lock, [&] {
            return m_stream.size() < kStreamCapacity || streamUnbounded_ || Stopping() ||
                   streamEnded_;
        });
        // Tested after the wait, as the writer may have failed while the queue was full. Returning
        // false ends the pipeline instead of filling a queue that nobody empties.
        if (streamEnded_) return false;  // the writer has ended
        m_stream.push_back(std::move(block));
        streamChanged_.notify_all();
        return true;
    };
    try {
        RunChunkPipeline([&](InputChunk& chunk) { return reader.Next(chunk); }, process, commit,
                         PipelineWorkers(), m_stop);
    } catch (...) {
        // The count is stored before the exception travels on to Guarded, whose call of Finish
        // puts it into the summary.
        std::lock_guard lock(countsMutex_);
        counts_.linesRead = linesRead;
        throw;
    }
    {
        std::lock_guard lock(countsMutex_);
        counts_.linesRead = linesRead;
    }
    std::lock_guard lock(streamMutex_);
    // Blocks still queued are not lost by this: the writer leaves its loop at an empty queue, not
    // at this flag.
    streamEnded_ = true;
    streamChanged_.notify_all();
}

// ---- Ordering ------------------------------------------------------------------------------

void Job::Order(bool ascending) {
    if (!m_parseDone.Wait()) return;
    // This test has to come before the one for an empty store, because spilling empties the store:
    // a job with runs would otherwise end as having no records.
    if (m_runs) {
        // Every run is in order already; the writer merges them.
        Gate([&] { observer_.OnPhase({JobPhase::Ordering, {}, 0}); });
        m_orderDone.Set();
        return;
    }
    if (m_recordList.size() == 0) {
        Finish(JobOutcome::NoRecords);
        return;
    }
    Gate([&] { observer_.OnPhase({JobPhase::Ordering, {}, 0}); });
    if (ascending) {
        // With case ignored, repeats are gone already.
        const bool dropRepeats = m_settings.removeDuplicates && !m_settings.ignoreCase;
        const uint64_t removed = SortAscending(m_recordList, dropRepeats, m_stop);
        if (removed == kStoppedCount) return;
        // Folded repeats were counted when they were dropped.
        if (dropRepeats) {
            std::lock_guard lock(countsMutex_);
            counts_.duplicatesRemoved = removed;
        }
    } else if (!ShuffleRecords(m_recordList, m_randomSeed, m_stop)) {
        return;
    }
    m_orderDone.Set();
}

void AscendingOrderThreadProc(Job* job) { job->Order(true); }
void RandomOrderThreadProc(Job* job) { job->Order(false); }

// ---- Writing -------------------------------------------------------------------------------

void WriteThreadProc(Job* job) {
    if (job->m_settings.Streamed()) {
        job->WriteStreamed();
        return;
    }
    if (job->m_settings.orderOutput) {
        if (job->m_settings.orderKind == OrderKind::None) {
            // Ordering is on but no ordering kind was chosen: there is nothing to wait for.
            if (job->m_parseDone.Wait()) job->Finish(JobOutcome::NoOrdering);
            return;
        }
        if (!job->m_orderDone.Wait()) return;
    } else {
        if (!job->m_parseDone.Wait()) return;
        // An empty store means no records only when nothing was spilled, so the runs are asked
        // about too.
        if (job->m_recordList.size() == 0 && !job->m_runs) {
            job->Finish(JobOutcome::NoRecords);
            return;
        }
    }
    job->WriteStored();
}

bool Job::WaitForEarlierJobs() {
    // A stopped job ends within one stop check, but may still be flushing into a file of the
    // same name: emptying that file now would let its last lines land in this job's output.
    for (const auto& earlier : m_earlierJobs) {
        // The acquire load pairs with the release in each thread's final decrement: once zero is
        // seen, everything the earlier job did is complete. The counter belongs to that job but is
        // shared, so it can be read even after the job is gone.
        while (earlier->load(std::memory_order_acquire) != 0) {
            if (Stopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_earlierJobs.clear();
    return true;
}

// A total of zero leaves out the writer's own progress events; streamed and merged jobs pass it
// because they report progress by bytes read or by entries taken.
OutputWriter Job::MakeWriter(WriterLiveCopy& live, uint64_t total) {
    OutputWriter::Options options;
    options.outputPath = m_settings.outputPath;
    options.writeRecords = m_settings.layout != Layout::None;
    options.insertTestAddress = m_settings.insertTestAddress;
    options.splitOutput = m_settings.splitOutput;
    options.bufferSize = m_settings.writeBufferSize;
    // Shared by two callbacks: opening a file sets it back to zero, and the progress callback
    // compares against it so that only a changed percentage is reported, not every call.
    auto percent = std::make_shared<int>(0);
    OutputWriter::Events events;
    events.fileOpened = [this, percent](uint64_t index, const std::string& path) {
        *percent = 0;
        Gate([&] { observer_.OnPhase({JobPhase::Writing, path, index}); });
    };
    events.failed = [this](const JobProblem& problem) {
        Gate([&] { observer_.OnProblem(problem); });
    };
    if (total != 0) {
        events.progress = [this, percent, total](uint64_t done) {
            const int now = ProgressPercent(done, total);
            if (now == *percent) return;
            *percent = now;
            Gate([&] { observer_.OnProgress({done, total}); });
        };
    }
    events.opening = [this](const std::string& path) { return IsInput(path); };
    // The writer keeps a reference to `live`, so callers must declare that object before the
    // writer and let it live longer.
    return OutputWriter(*fs_, std::move(options), std::move(events),
                        [&live]() -> const WriterLive& { return live.Current(); });
}

// Compares identities given by the file system and not path texts, so an input can be recognised
// under another spelling of its path. A path without an identity counts as no input.
bool Job::IsInput(const std::string& path) const {
    const auto identity = fs_->Identify(path);
    return identity && std::find(m_inputIdentities.begin(), m_inputIdentities.end(),
                                 *identity) != m_inputIdentities.end();
}

void Job::WriteStored() {
    if (m_runs) {
        try {
            WriteMerged();
        } catch (const RunFileFailure& failure) {
            RunsFailed(failure);
        }
        return;
    }
    if (!WaitForEarlierJobs()) return;
    WriterLiveCopy live(*this);
    const size_t total = m_recordList.size();
    OutputWriter writer = MakeWriter(live, total);
    auto keepCounts = [&] { KeepWriterCounts(writer); };
    // The lines are gathered from all over the store on several threads, a range of records
    // at a time, and written in order.
    struct Range {
        uint64_t sequence = 0;
        unsigned bucket = 0;
        size_t begin = 0, end = 0;
    };
    // Small enough that a stop is seen soon and the bar moves often, big enough to share well.
    const size_t kRangeRecords = std::clamp<size_t>(total / 64, 64, 8192);
    constexpr size_t kFetchAhead = 16;
    unsigned bucket = 0;
    size_t position = 0;
    uint64_t sequence = 0;
    // Cuts the buckets into ranges in output order, passing over empty ones; a range never crosses
    // from one bucket into the next. With 1,000,000 records a 64th is 15,625, clamped to 8192, so
    // a bucket of 20,000 gives 0 to 8192, 8192 to 16,384 and 16,384 to 20,000.
    auto next = [&](Range& range) {
        while (bucket < m_recordList.buckets.size() &&
               position >= m_recordList.buckets[bucket].size()) {
            ++bucket;
            position = 0;
        }
        if (bucket >= m_recordList.buckets.size() || Stopping()) return false;
        const size_t end = std::min(position + kRangeRecords, m_recordList.buckets[bucket].size());
        range = {sequence++, bucket, position, end};
        position = end;
        return true;
    };
    auto gather = [&](const Range& range) {
        const Record* records = m_recordList.buckets[range.bucket].data();
        FormattedBlock out;
        // 64 bytes a record is a first guess at the room needed; longer lines make the block grow
        // below.
        out.lines = ByteBlock((range.end - range.begin) * 64);
        size_t used = 0;
        for (size_t i = range.begin; i < range.end; ++i) {
            // The records lie all over memory: their lines are fetched early (most lines
            // end in the next cache line).
            if (i + kFetchAhead < range.end) {
                const char* ahead = m_recordList.LineStart(records[i + kFetchAhead]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 48);
            }
            const Record& r = records[i];
            if (r.Excluded()) {
                ++out.excluded;
                // The block keeps a count of the excluded records but not their places. This flag
                // tells the writer whether the last record of the range was one of them.
                out.excludedAtEnd = true;
                continue;
            }
            const std::string_view line = m_recordList.Line(r);
            if (used + line.size() + 2 > out.lines.capacity()) {
                // The bytes were written through data() without the block knowing, so its size is
                // brought up to date before it grows. The line's own length is part of the new
                // room: from 4096 bytes, a line of 10,000 leads to 18,194, where doubling alone
                // would not hold it.
                out.lines.SetSize(used);
                out.lines.Reserve(2 * out.lines.capacity() + line.size() + 2);
            }
            char* p = out.lines.data() + used;
            std::memcpy(p, line.data(), line.size());
            p[line.size()] = '\r';
            p[line.size() + 1] = '\n';
            used += line.size() + 2;
            ++out.count;
            out.excludedAtEnd = false;
        }
        out.lines.SetSize(used);
        return out;
    };
    auto write = [&](FormattedBlock&& block) {
        return writer.WriteRecords(block.lines.View(), block.count) &&
               writer.SkipRecords(block.excluded, block.excludedAtEnd);
    };
    RunOrderedPipeline<Range>(next, gather, write, PipelineWorkers(), m_stop);
    // A failed writer ends the pipeline early, and its failure decides the outcome. Past this
    // point the output is either cut short by a stop or complete.
    if (writer.Failure() != JobOutcome::Running) {
        keepCounts();
        return Finish(writer.Failure());
    }
    if (Stopping()) {
        writer.Abandon();
        return keepCounts();
    }
    // Closing can still fail, so success is reported only after it, and the counts are taken after
    // it and before the summary is sent.
    const bool closed = writer.Finish();
    keepCounts();
    if (!closed) return Finish(writer.Failure());
    Succeed();
}

void Job::WriteStreamed() {
    if (!WaitForEarlierJobs()) return;
    const uint64_t totalBytes = InputBytes();
    WriterLiveCopy live(*this);
    OutputWriter writer = MakeWriter(live, 0);
    // Writing over an input that is still being read would lose its lines: such a file is
    // emptied only once every input has been read.
    writer.SetOpeningHook([this](const std::string& path) {
        if (!IsInput(path)) return false;
        std::unique_lock lock(streamMutex_);
        // The writer is about to wait for the end of the input, so the parser must be able to
        // queue everything. With the bound of 8 blocks in force, each would wait for the other for
        // ever.
        streamUnbounded_ = true;
        streamChanged_.notify_all();
        WaitFor(streamChanged_, lock, [&] { return streamEnded_ || Stopping(); });
        return true;
    });
    auto keepCounts = [&] { KeepWriterCounts(writer); };
    uint64_t doneBytes = 0;
    int percent = 0;
    uint64_t openedFiles = 0;
    for (;;) {
        FormattedBlock block;
        {
            std::unique_lock lock(streamMutex_);
            WaitFor(streamChanged_, lock,
                    [&] { return !m_stream.empty() || streamEnded_ || Stopping(); });
            // A stop wins over blocks that are still queued: they are dropped, not written.
            if (Stopping()) break;
            if (m_stream.empty()) break;  // every block has been written
            block = std::move(m_stream.front());
            m_stream.pop_front();
            // Wakes a parser that found the queue full. The block is written after the lock is
            // released, so parsing goes on during slow output.
            streamChanged_.notify_all();
        }
        const bool ok = writer.WriteRecords(block.lines.View(), block.count) &&
                        writer.SkipRecords(block.excluded, block.excludedAtEnd);
        if (!ok) {
            keepCounts();
            return Finish(writer.Failure());
        }
        // Another output file has begun, so the last percentage is forgotten and the next one is
        // sent again even if it has not changed.
        if (writer.Counts().filesWritten != openedFiles) {
            openedFiles = writer.Counts().filesWritten;
            percent = 0;
        }
        doneBytes += block.inputBytes;
        const int now = ProgressPercent(doneBytes, totalBytes);
        if (now != percent) {
            percent = now;
            Gate([&] { observer_.OnProgress({doneBytes, totalBytes}); });
        }
    }
    if (Stopping()) {
        writer.Abandon();
        return keepCounts();
    }
    if (writer.Counts().filesWritten == 0) {
        // No line at all: no file is created.
        keepCounts();
        return Finish(JobOutcome::NoRecords);
    }
    const bool closed = writer.Finish();
    keepCounts();
    if (!closed) return Finish(writer.Failure());
    Succeed();
}

// ---- Runs on disk ---------------------------------------------------------------------------

bool Job::OverBudget() const {
    const uint64_t records = m_recordList.size();
    uint64_t used = m_recordList.bytes.size() + records * sizeof(Record) + m_hashes.size() * 8;
    // Sorting a run takes room of its own (keys of a group, random keys), and arrays grow
    // by more than they need: the records take up to five eighths of the budget.
    if (m_settings.orderOutput && m_settings.orderKind == OrderKind::Random) used += records * 16;
    // Dividing first keeps large budgets from overflowing: 64 MiB gives a limit of 40 MiB. The 16
    // bytes a record added for random order are the pairs of key and index that SpillStore sorts.
    return used > m_budget / 8 * 5;
}

// The order of the final merge, which the runs must be in by the time the writer takes them. Where
// runs are first made by address to find repeats, FinishRuns writes a second set that follows this
// order.
RunOrder Job::MergeOrder() const {
    if (m_settings.Ascending()) return RunOrder::Address;
    if (m_settings.orderOutput && m_settings.orderKind == OrderKind::Random) return RunOrder::Key;
    return RunOrder::Reading;
}

// Writes the records held now as one run in the order the writer's merge takes (by address
// for a job that sorts or drops repeats) and empties the store.
void Job::SpillStore() {
    RecordStore& store = m_recordList;
    if (store.size() == 0 || Stopping()) return;
    // Repeats with letters folded are found by hash, as in memory.
    const bool fold = m_settings.removeDuplicates && m_settings.ignoreCase;
    if (!m_runs) {
        m_runs = std::make_unique<RunSet>(
            *fs_, m_settings.tempParent.empty() ? DefaultTempParent() : m_settings.tempParent,
            m_budget, m_stop, fold ? std::optional<CodePage>(m_codePage) : std::nullopt);
    }
    const bool byAddress = m_settings.Ascending() || m_settings.removeDuplicates;
    const bool random = MergeOrder() == RunOrder::Key;
    const uint64_t runBase = m_runsMade++ << 40;  // store offsets take 39 bits
    RunWriter& out = m_runs->BeginRun();
    uint64_t written = 0;
    auto add = [&](const Record& r) {
        // The run's number sits above the offset, so sequence numbers follow reading order across
        // runs: offset 100 in the third run gives (2 << 40) + 100, more than any record of the
        // second run can have.
        const uint64_t seq = runBase | r.Offset();
        out.Add(seq, random ? RandomKey(m_randomSeed, seq) : 0, r.Excluded(), store.Line(r));
        // Looks for a stop once in 65,536 records and returns false when there is one.
        return (++written & 0xFFFF) != 0 || !Stopping();
    };
    if (fold) {
        // The first of each folded address in the run stays; the run goes by folded address.
        const uint64_t removed = RemoveRepeatsByHash(store, m_hashes, m_stop, m_codePage);
        // After a stop the begun run stays unfinished and the store full. FinishRuns tests for the
        // stop before anything merges such a run.
        if (removed == kStoppedCount) return;
        // Summed over the runs; the merge that drops repeats across runs starts its count from
        // this.
        m_runRepeats += removed;
        std::vector<Record> order(store.records.data(),
                                  store.records.data() + store.records.size());
        std::string x, y;
        const bool sorted = StoppableSort(
            order.begin(), order.end(),
            [&](const Record& a, const Record& b) {
                const int c = FoldCase(store.Address(a), m_codePage, x)
                                  .compare(FoldCase(store.Address(b), m_codePage, y));
                if (c != 0) return c < 0;
                return a.Offset() < b.Offset();
            },
            m_stop);
        if (!sorted) return;
        for (const Record& r : order) {
            if (!add(r)) return;
        }
    } else if (byAddress) {
        if (!m_settings.Ascending()) {
            // Records in reading order: into buckets by their first byte, still in that order.
            std::vector<Record> all(store.records.data(),
                                    store.records.data() + store.records.size());
            // The records were copied out first because Clear gives their pages back. They are
            // appended in reading order, so each bucket starts out in that order.
            store.records.Clear();
            store.UseBuckets();
            for (const Record& r : all) store.buckets[r.keyHigh >> 24].Append(&r, 1);
        }
        const uint64_t removed = SortAscending(store, m_settings.removeDuplicates, m_stop);
        if (removed == kStoppedCount) return;
        m_runRepeats += removed;
        for (const GrowingArray<Record>& bucket : store.buckets) {
            for (size_t i = 0; i < bucket.size(); ++i) {
                if (!add(bucket[i])) return;
            }
        }
    } else if (random) {
        const size_t n = store.records.size();
        // The keys are made from the same sequence numbers that `add` writes, so the order of the
        // run agrees with the keys stored in it, as a merge by key requires. The index leads back
        // to the record.
        std::vector<std::pair<uint64_t, size_t>> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = {RandomKey(m_randomSeed, runBase | store.records[i].Offset()), i};
        if (!StoppableSort(keys.begin(), keys.end(), std::less<>(), m_stop)) return;
        for (const auto& key : keys) {
            if (!add(store.records[key.second])) return;
        }
    } else {
        for (size_t i = 0; i < store.records.size(); ++i) {
            if (!add(store.records[i])) return;
        }
    }
    // The store is emptied only after the run is complete. Clear unmaps the pages, so the memory
    // is really given back before the next blocks arrive.
    m_runs->EndRun();
    store.bytes.Clear();
    for (GrowingArray<Record>& bucket : store.buckets) bucket.Clear();
    m_hashes.Clear();
}

// True when the final order does not bring equal addresses together, as with reading or random
// order, or when they differ in letter case. Such repeats need a merge of their own; for plain
// ascending order the final merge drops them on the way.
bool Job::MergesRepeatsFirst() const {
    return m_settings.removeDuplicates && (!m_settings.Ascending() || m_settings.ignoreCase);
}

// Stage 0 is reading, 1 the merge that removes repeats, 2 the final merge, and `fraction` runs
// from 0 to 1 within the stage. With two merges, half of stage 1 gives 0.3 + 0.3 * 0.5 = 0.45,
// reported as 450,000 of 1,000,000. With one merge, stage 1 has no width.
void Job::DiskProgress(int stage, double fraction) {
    // Reading takes as long as a merge, about.
    static constexpr double kTwoMerges[] = {0.0, 0.3, 0.6, 1.0};
    static constexpr double kOneMerge[] = {0.0, 0.4, 0.4, 1.0};
    const double* shares = MergesRepeatsFirst() ? kTwoMerges : kOneMerge;
    constexpr uint64_t kParts = 1'000'000;
    const double at = shares[stage] + (shares[stage + 1] - shares[stage]) * fraction;
    const JobProgress progress{static_cast<uint64_t>(at * kParts), kParts, true};
    const int percent = ProgressPercent(progress.done, progress.total);
    if (percent == m_diskPercent) return;
    m_diskPercent = percent;
    Gate([&] { observer_.OnProgress(progress); });
}

bool Job::FinishRuns() {
    // The rest of the store becomes the last run, so that from here on all records are on disk.
    SpillStore();
    if (Stopping()) return false;
    DiskProgress(0, 1.0);
    const bool fold = m_settings.removeDuplicates && m_settings.ignoreCase;
    const bool ascending = m_settings.Ascending();
    if (!MergesRepeatsFirst()) return true;

    // Repeats across runs: the runs merged by address keep the first of each address, and
    // what stays goes back to reading order (or its random key, or its address bytes when
    // repeats were folded) in a second set of runs.
    auto kept = std::make_unique<RunSet>(*fs_,
                                         m_settings.tempParent.empty() ? DefaultTempParent()
                                                                       : m_settings.tempParent,
                                         m_budget, m_stop);
    const bool random = MergeOrder() == RunOrder::Key;
    // Places in `bytes` are kept as offsets, because the string moves as it grows and pointers
    // into it would go stale.
    struct Pending {
        uint64_t seq, key;
        size_t offset, length, addressLength;
        bool excluded;
    };
    std::string bytes;
    std::vector<Pending> pending;
    const uint64_t limit = m_budget / 8 * 5;
    // Sorts and writes the records gathered so far as one run; false when stopped.
    auto flush = [&] {
        const std::string_view all(bytes);
        const bool sorted = StoppableSort(
            pending.begin(), pending.end(),
            [&](const Pending& a, const Pending& b) {
                // Ascending order gets this far only when repeats were folded. The merge then went
                // by folded address, and the lines have to be put back into the order of their
                // actual bytes.
                if (ascending) {
                    const int c = all.substr(a.offset, a.addressLength)
                                      .compare(all.substr(b.offset, b.addressLength));
                    if (c != 0) return c < 0;
                }
                if (random && a.key != b.key) return a.key < b.key;
                return a.seq < b.seq;
            },
            m_stop);
        if (!sorted) return false;
        RunWriter& out = kept->BeginRun();
        uint64_t written = 0;
        for (const Pending& p : pending) {
            out.Add(p.seq, p.key, p.excluded, std::string_view(bytes).substr(p.offset, p.length));
            if ((++written & 0xFFFF) == 0 && Stopping()) return false;
        }
        kept->EndRun();
        bytes.clear();
        pending.clear();
        return true;
    };
    // Starts with the repeats already dropped inside single runs, so the final figure covers both
    // kinds.
    uint64_t removed = m_runRepeats;
    const bool merged = m_runs->Merge(
        fold ? RunOrder::Folded : RunOrder::Address, true,
        [&](const RunEntry& e) {
            // The offset is the size of `bytes` before the line is appended, so this has to come
            // ahead of the append.
            pending.push_back(
                {e.seq, e.key, bytes.size(), e.line.size(), e.addressLength, e.excluded});
            bytes.append(e.line);
            // Flushes once the gathered lines and their entries pass the limit. A flush that was
            // stopped returns false, which ends the merge as well.
            return bytes.size() + pending.size() * sizeof(Pending) <= limit || flush();
        },
        removed,
        [&](uint64_t done, uint64_t total) {
            DiskProgress(1, total == 0 ? 1.0 : static_cast<double>(done) / total);
        });
    // What was gathered since the last flush still has to be written as a run.
    if (!merged || (!pending.empty() && !flush())) return false;
    // The second set takes the place of the first, which is destroyed here. The writer does not
    // look at m_runs until m_parseDone is set, so it sees only the new set.
    m_runs = std::move(kept);
    std::lock_guard lock(countsMutex_);
    counts_.duplicatesRemoved = removed;
    return true;
}

void Job::WriteMerged() {
    if (!WaitForEarlierJobs()) return;
    WriterLiveCopy live(*this);
    OutputWriter writer = MakeWriter(live, 0);
    auto keepCounts = [&] { KeepWriterCounts(writer); };
    // Progress: the entries taken from the runs, repeats included, as the job's last share.
    auto taken = [&](uint64_t done, uint64_t total) {
        DiskProgress(2, total == 0 ? 1.0 : static_cast<double>(done) / total);
    };
    // Repeats of equal bytes are dropped here; folded ones were dropped before.
    const bool dropRepeats =
        m_settings.Ascending() && m_settings.removeDuplicates && !m_settings.ignoreCase;
    uint64_t removed = m_runRepeats;
    const bool merged = m_runs->Merge(
        MergeOrder(), dropRepeats,
        [&](const RunEntry& e) {
            // Excluded entries stay in the runs and are passed to the writer as skipped, so that
            // it counts them as it does for a job in memory.
            return e.excluded ? writer.SkipRecord() : writer.WriteRecord(e.line);
        },
        removed, taken);
    // Tested before `merged`, because a merge cut short by a stop leaves no writer failure to
    // report.
    if (Stopping()) {
        writer.Abandon();
        return keepCounts();
    }
    if (!merged) {
        keepCounts();
        return Finish(writer.Failure());
    }
    // When repeats were removed by an earlier merge, FinishRuns has stored the count already, and
    // it must not be overwritten.
    if (dropRepeats) {
        std::lock_guard lock(countsMutex_);
        counts_.duplicatesRemoved = removed;
    }
    const bool closed = writer.Finish();
    keepCounts();
    if (!closed) return Finish(writer.Failure());
    Succeed();
}

// ---- Controller ----------------------------------------------------------------------------

JobController::~JobController() {
    // All jobs are asked to stop before any is destroyed. Each destructor waits for its threads,
    // so this lets them wind down together and not one after another.
    if (current_) current_->Stop();
    for (auto& job : retired_) job->Stop();
    current_.reset();
    retired_.clear();
}

void JobController::Start(JobSettings settings, IJobObserver& observer) {
    if (current_) {
        current_->Stop();
        // The old job is set aside without waiting for it, so the new one can begin reading at
        // once. It joins the retired jobs before their counters are gathered below, so the new
        // writer waits for it too.
        retired_.push_back(std::move(current_));
    }
    // Jobs that have finished are destroyed here, which keeps the list from growing with every
    // start.
    std::erase_if(retired_, [](const std::unique_ptr<Job>& job) { return job->Finished(); });
    current_ = std::make_unique<Job>(std::move(settings), observer);
    std::vector<std::shared_ptr<const std::atomic<int>>> earlier;
    for (const auto& job : retired_) earlier.push_back(job->RunningThreads());
    // Must come before Start, because the writer thread reads this list without a lock.
    current_->WaitBeforeWriting(std::move(earlier));
    current_->Start();
}

void JobController::Stop() {
    if (current_) current_->Stop();
}

void JobController::UpdateLive(const LiveSettings& live) {
    if (current_) current_->UpdateLive(live);
}

JobOutcome JobController::Wait() {
    if (!current_) return JobOutcome::Stopped;
    current_->Wait();
    // Read after the job's threads have been joined, when none of them can still set it.
    return current_->Outcome();
}

}  // namespace sortwell

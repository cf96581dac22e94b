// Writing: the writer's set-up, the records held in memory or streamed, and the one way a
// writer ends.
#include "job.h"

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

void Job::KeepWriterCounts(const OutputWriter& writer) {
    std::lock_guard lock(countsMutex_);
    const JobCounts& w = writer.Counts();
    counts_.excluded = w.excluded;
    counts_.recordsWritten = w.recordsWritten;
    counts_.testLines = w.testLines;
    counts_.linesWritten = w.linesWritten;
    counts_.filesWritten = w.filesWritten;
}


void WriteThreadProc(Job* job) {
    if (!job->m_planned.Wait()) return;
    if (job->m_plan.streamed) {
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
        while (earlier->load(std::memory_order_acquire) != 0) {
            if (Stopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_earlierJobs.clear();
    return true;
}

OutputWriter Job::MakeWriter(WriterLiveCopy& live, uint64_t total) {
    OutputWriter::Options options;
    options.outputPath = m_settings.outputPath;
    options.writeRecords = m_settings.layout != Layout::None;
    options.insertTestAddress = m_settings.insertTestAddress;
    options.splitOutput = m_settings.splitOutput;
    options.bufferSize = m_settings.writeBufferSize;
    auto throttle = std::make_shared<PercentThrottle>();
    OutputWriter::Events events;
    events.fileOpened = [this, throttle](uint64_t index, const std::string& path) {
        throttle->Reset();
        Gate([&] { observer_.OnPhase({JobPhase::Writing, path, index}); });
    };
    events.failed = [this](const JobProblem& problem) {
        Gate([&] { observer_.OnProblem(problem); });
    };
    if (total != 0) {
        events.progress = [this, throttle, total](uint64_t done) {
            if (!throttle->Moved(done, total)) return;
            Gate([&] { observer_.OnProgress({done, total}); });
        };
    }
    events.opening = [this](const std::string& path) { return IsInput(path); };
    return OutputWriter(*fs_, std::move(options), std::move(events),
                        [&live]() -> const WriterLive& { return live.Current(); });
}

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
        out.lines = ByteBlock((range.end - range.begin) * 64);
        size_t used = 0;
        for (size_t i = range.begin; i < range.end; ++i) {
            // The records lie all over memory: their lines are fetched early.
            if (i + kFetchAhead < range.end)
                __builtin_prefetch(m_recordList.LineStart(records[i + kFetchAhead]));
            const Record& r = records[i];
            if (r.Excluded()) {
                ++out.excluded;
                out.excludedAtEnd = true;
                continue;
            }
            const std::string_view line = m_recordList.Line(r);
            if (used + line.size() + 2 > out.lines.capacity()) {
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
    EndWriting(writer, false);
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
        streamUnbounded_ = true;
        streamChanged_.notify_all();
        WaitFor(streamChanged_, lock, [&] { return streamEnded_ || Stopping(); });
        return true;
    });
    uint64_t doneBytes = 0;
    PercentThrottle throttle;
    uint64_t openedFiles = 0;
    for (;;) {
        FormattedBlock block;
        {
            std::unique_lock lock(streamMutex_);
            WaitFor(streamChanged_, lock,
                    [&] { return !m_stream.empty() || streamEnded_ || Stopping(); });
            if (Stopping()) break;
            if (m_stream.empty()) break;  // every block has been written
            block = std::move(m_stream.front());
            m_stream.pop_front();
            streamChanged_.notify_all();
        }
        const bool ok = writer.WriteRecords(block.lines.View(), block.count) &&
                        writer.SkipRecords(block.excluded, block.excludedAtEnd);
        if (!ok) break;
        if (writer.Counts().filesWritten != openedFiles) {
            openedFiles = writer.Counts().filesWritten;
            throttle.Reset();
        }
        doneBytes += block.inputBytes;
        if (throttle.Moved(doneBytes, totalBytes))
            Gate([&] { observer_.OnProgress({doneBytes, totalBytes}); });
    }
    // No line at all: no file is created.
    EndWriting(writer, true);
}

void Job::EndWriting(OutputWriter& writer, bool noRecordsWhenEmpty) {
    if (writer.Failure() != JobOutcome::Running) {
        KeepWriterCounts(writer);
        return Finish(writer.Failure());
    }
    if (Stopping()) {
        // The lines written so far stay, each whole; the inputs stay as they were.
        writer.Abandon();
        return KeepWriterCounts(writer);
    }
    if (noRecordsWhenEmpty && writer.Counts().filesWritten == 0) {
        KeepWriterCounts(writer);
        return Finish(JobOutcome::NoRecords);
    }
    // A stop while the last file is closed still leaves every input as it was.
    const bool closed = writer.Finish(&m_stop);
    KeepWriterCounts(writer);
    if (Stopping()) return;
    if (!closed) return Finish(writer.Failure());
    Succeed();
}


}  // namespace sortwell

// Writing: the writer's set-up, the records held in memory or streamed, and the one way a
// writer ends.
#include "job/job.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "input/chunk_pipeline.h"
#include "output/writer_sink.h"

namespace sortwell {

void Job::KeepWriterCounts(const OutputWriter& writer) {
    reports_.Count([&](JobCounts& counts) {
        const JobCounts& w = writer.Counts();
        counts.excluded = w.excluded;
        counts.recordsWritten = w.recordsWritten;
        counts.testLines = w.testLines;
        counts.linesWritten = w.linesWritten;
        counts.filesWritten = w.filesWritten;
    });
}


void Job::WriteThread() {
    if (!planned_.Wait()) return;
    if (plan_.streamed) {
        WriteStreamed();
        return;
    }
    if (plan_.orderStage != OrderStage::None) {
        if (plan_.orderStage == OrderStage::Missing) {
            // Ordering is on but no ordering kind was chosen: there is nothing to wait for.
            if (parseDone_.Wait()) Finish(JobOutcome::NoOrdering);
            return;
        }
        if (!orderDone_.Wait()) return;
    } else {
        if (!parseDone_.Wait()) return;
        if (memory_->Size() == 0 && !disk_) {
            Finish(JobOutcome::NoRecords);
            return;
        }
    }
    WriteStored();
}

bool Job::WaitForEarlierJobs() {
    // A stopped job ends within one stop check, but may still be flushing into a file of the
    // same name: emptying that file now would let its last lines land in this job's output.
    for (const auto& earlier : earlierJobs_) {
        while (earlier->load(std::memory_order_acquire) != 0) {
            if (Stopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    earlierJobs_.clear();
    return true;
}

WriterLiveCopy Job::MakeWriterLive() {
    return WriterLiveCopy(live_, plan_.insertsTestLines, [this] {
        Problem(ProblemCode::TestAddressNotConvertible, {}, 0, false);
    });
}

OutputWriter Job::MakeWriter(WriterLiveCopy& live, uint64_t total) {
    OutputWriter::Options options;
    options.outputPath = settings_.outputPath;
    options.writeRecords = plan_.writesRecords;
    options.insertTestAddress = plan_.insertsTestLines;
    options.splitOutput = plan_.splitsOutput;
    options.bufferSize = settings_.writeBufferSize;
    auto throttle = std::make_shared<PercentThrottle>();
    OutputWriter::Events events;
    events.fileOpened = [this, throttle](uint64_t index, const std::string& path) {
        throttle->Reset();
        reports_.Phase({JobPhase::Writing, path, index});
    };
    events.failed = [this](const JobProblem& problem) {
        reports_.Problem(problem);
    };
    if (total != 0) {
        events.progress = [this, throttle, total](uint64_t done) {
            if (!throttle->Moved(done, total)) return;
            reports_.Progress({done, total});
        };
    }
    events.opening = [this](const std::string& path) { return IsInput(path); };
    return OutputWriter(*fs_, std::move(options), std::move(events),
                        [&live]() -> const WriterLive& { return live.Current(); });
}

bool Job::IsInput(const std::string& path) const {
    const auto identity = fs_->Identify(path);
    return identity && std::find(inputIdentities_.begin(), inputIdentities_.end(),
                                 *identity) != inputIdentities_.end();
}

void Job::WriteStored() {
    if (!WaitForEarlierJobs()) return;
    try {
        std::unique_ptr<ExclusionCursor> cursor;
        if (disk_) {
            if (plan_.writerJoinsExclusion) cursor = exclusionStage_->OpenCursor();
            // Progress: the entries taken from the runs, repeats included, as the last share.
            disk_->PrepareDrain(cursor.get(), [this](uint64_t done, uint64_t total) {
                DiskProgress(2, total == 0 ? 1.0 : static_cast<double>(done) / total);
            });
        }
        IRecordHome& home = disk_ ? static_cast<IRecordHome&>(*disk_) : *memory_;
        WriterLiveCopy live = MakeWriterLive();
        OutputWriter writer = MakeWriter(live, home.Records().value_or(0));
        WriterSink sink(writer);
        const bool drained = home.Drain(sink);
        // Repeats of equal bytes that the writer's merge dropped; others were counted before.
        if (disk_ && drained && plan_.writerDropsRepeats) {
            reports_.Count([&](JobCounts& counts) {
                counts.duplicatesRemoved = disk_->RepeatsRemoved();
            });
        }
        EndWriting(writer, false);
    } catch (const RunFileFailure& failure) {
        RunsFailed(failure);
    }
}

void Job::WriteStreamed() {
    if (!WaitForEarlierJobs()) return;
    const uint64_t totalBytes = InputBytes();
    WriterLiveCopy live = MakeWriterLive();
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
                    [&] { return !stream_.empty() || streamEnded_ || Stopping(); });
            if (Stopping()) break;
            if (stream_.empty()) break;  // every block has been written
            block = std::move(stream_.front());
            stream_.pop_front();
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
            reports_.Progress({doneBytes, totalBytes});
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
    const bool closed = writer.Finish(&stop_);
    KeepWriterCounts(writer);
    if (Stopping()) return;
    if (!closed) return Finish(writer.Failure());
    reports_.End(JobOutcome::Succeeded);
}


}  // namespace sortwell

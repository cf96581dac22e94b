#include "job/writing_stage.h"

#include <chrono>
#include <thread>

#include "job/percent_throttle.h"
#include "output/writer_sink.h"

namespace sortwell {

void WritingStage::KeepWriterCounts(const OutputWriter& writer) {
    context_.reports.Count([&](JobCounts& counts) {
        const JobCounts& w = writer.Counts();
        counts.excluded = w.excluded;
        counts.recordsWritten = w.recordsWritten;
        counts.testLines = w.testLines;
        counts.linesWritten = w.linesWritten;
        counts.filesWritten = w.filesWritten;
    });
}

bool WritingStage::WaitForEarlierJobs() {
    // A stopped job ends within one stop check, but may still be flushing into a file of the
    // same name: emptying that file now would let its last lines land in this job's output.
    for (const auto& earlier : earlierJobs_) {
        while (earlier->load(std::memory_order_acquire) != 0) {
            if (context_.Stopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    earlierJobs_.clear();
    return true;
}

WriterLiveCopy WritingStage::MakeWriterLive() {
    return WriterLiveCopy(context_.live, context_.plan.insertsTestLines, [this] {
        context_.Problem(ProblemCode::TestAddressNotConvertible, {}, 0, false);
    });
}

OutputWriter WritingStage::MakeWriter(WriterLiveCopy& live, uint64_t total) {
    const JobPlan& plan = context_.plan;
    OutputWriter::Options options;
    options.outputPath = context_.settings.outputPath;
    options.writeRecords = plan.writesRecords;
    options.insertTestAddress = plan.insertsTestLines;
    options.splitOutput = plan.splitsOutput;
    options.bufferSize = context_.settings.writeBufferSize;
    JobReports& reports = context_.reports;
    auto throttle = std::make_shared<PercentThrottle>();
    OutputWriter::Events events;
    events.fileOpened = [&reports, throttle](uint64_t index, const std::string& path) {
        throttle->Reset();
        reports.Phase({JobPhase::Writing, path, index});
    };
    events.failed = [&reports](const JobProblem& problem) {
        reports.Problem(problem);
    };
    if (total != 0) {
        events.progress = [&reports, throttle, total](uint64_t done) {
            if (!throttle->Moved(done, total)) return;
            reports.Progress({done, total});
        };
    }
    events.opening = [this](const std::string& path) { return reading_.IsInput(path); };
    return OutputWriter(context_.fs, std::move(options), std::move(events),
                        [&live]() -> const WriterLive& { return live.Current(); });
}

void WritingStage::WriteHeld() {
    if (!WaitForEarlierJobs()) return;
    try {
        std::unique_ptr<ExclusionCursor> cursor;
        if (held_.OnDisk() && context_.plan.writerJoinsExclusion)
            cursor = reading_.OpenExclusionCursor();
        IRecordHome& home = held_.PrepareDrain(cursor.get());
        WriterLiveCopy live = MakeWriterLive();
        OutputWriter writer = MakeWriter(live, home.Records().value_or(0));
        WriterSink sink(writer);
        const bool drained = home.Drain(sink);
        // Repeats of equal bytes that the writer's merge dropped; others were counted before.
        if (held_.OnDisk() && drained && context_.plan.writerDropsRepeats) {
            context_.reports.Count([&](JobCounts& counts) {
                counts.duplicatesRemoved = held_.DiskRepeatsRemoved();
            });
        }
        EndWriting(writer, false);
    } catch (const RunFileFailure& failure) {
        context_.RunsFailed(failure);
    }
}

void WritingStage::WriteStreamed() {
    if (!WaitForEarlierJobs()) return;
    const uint64_t totalBytes = reading_.InputBytes();
    WriterLiveCopy live = MakeWriterLive();
    OutputWriter writer = MakeWriter(live, 0);
    // Writing over an input that is still being read would lose its lines: such a file is
    // emptied only once every input has been read.
    writer.SetOpeningHook([this](const std::string& path) {
        if (!reading_.IsInput(path)) return false;
        stream_.WaitForAll();
        return true;
    });
    uint64_t doneBytes = 0;
    PercentThrottle throttle;
    uint64_t openedFiles = 0;
    FormattedBlock block;
    while (stream_.Pop(block)) {
        const bool ok = writer.WriteRecords(block.lines.View(), block.count) &&
                        writer.SkipRecords(block.excluded, block.excludedAtEnd);
        if (!ok) break;
        if (writer.Counts().filesWritten != openedFiles) {
            openedFiles = writer.Counts().filesWritten;
            throttle.Reset();
        }
        doneBytes += block.inputBytes;
        if (throttle.Moved(doneBytes, totalBytes))
            context_.reports.Progress({doneBytes, totalBytes});
    }
    // No line at all: no file is created.
    EndWriting(writer, true);
}

void WritingStage::EndWriting(OutputWriter& writer, bool noRecordsWhenEmpty) {
    if (writer.Failure() != JobOutcome::Running) {
        KeepWriterCounts(writer);
        return context_.end(writer.Failure());
    }
    if (context_.Stopping()) {
        // The lines written so far stay, each whole; the inputs stay as they were.
        writer.Abandon();
        return KeepWriterCounts(writer);
    }
    if (noRecordsWhenEmpty && writer.Counts().filesWritten == 0) {
        KeepWriterCounts(writer);
        return context_.end(JobOutcome::NoRecords);
    }
    // A stop while the last file is closed still leaves every input as it was.
    const bool closed = writer.Finish(&context_.stop);
    KeepWriterCounts(writer);
    if (context_.Stopping()) return;
    if (!closed) return context_.end(writer.Failure());
    context_.reports.End(JobOutcome::Succeeded);
}

}  // namespace sortwell

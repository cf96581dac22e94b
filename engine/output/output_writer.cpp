#include "output/output_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/mail_record.h"

namespace sortwell {

OutputWriter::OutputWriter(IFileSystem& fs, Options options, Events events,
                           std::function<const WriterLive&()> live)
    : fs_(fs), options_(std::move(options)), events_(std::move(events)), live_(std::move(live)) {}

OutputWriter::~OutputWriter() {
    // Neither finished nor stopped (memory ran out on the way): nothing partial is kept.
    writer_.reset();
    // Finish, Abandon and the failure paths all leave file_ null, so only a job that broke off has
    // a file to discard here.
    if (file_) file_->Discard();
    file_.reset();
    DiscardReplacements();
}

bool OutputWriter::Fail(ProblemCode code, int error, JobOutcome outcome) {
    failure_ = outcome;
    // The counts fall back to what CloseFile added to kept_, so lines in a discarded or queued
    // file are no longer reported. The excluded count keeps its value.
    counts_.recordsWritten = kept_.recordsWritten;
    counts_.testLines = kept_.testLines;
    counts_.linesWritten = kept_.linesWritten;
    counts_.filesWritten = kept_.filesWritten;
    DiscardReplacements();
    if (events_.failed) events_.failed(JobProblem{code, true, path_, error, CodePage::Gbk});
    return false;
}

bool OutputWriter::OpenPending() {
    if (failure_ != JobOutcome::Running) return false;
    pending_ = false;
    path_ = OutputFileName(options_.outputPath, fileIndex_);
    replacing_ = events_.opening && events_.opening(path_);
    int error = 0;
    // Every file is written beside its name and takes it once whole; one that replaces an input
    // waits for the job's end, and reaches the disk first.
    file_ = fs_.OpenBeside(path_, replacing_, error);
    if (!file_) return Fail(ProblemCode::OpenOutputFailed, error, JobOutcome::OpenFailed);
    writer_ = std::make_unique<BufferedWriter>(*file_, options_.bufferSize);
    // Taken before filesWritten goes up, so that the difference worked out in CloseFile includes
    // this file: 2 here and 3 at the close add 1 to kept_.
    atOpen_ = counts_;
    ++counts_.filesWritten;
    lineCount_ = 0;
    if (events_.fileOpened) events_.fileOpened(fileIndex_, path_);
    return true;
}

bool OutputWriter::FailWrite() {
    // Read before the reset destroys the writer that holds it. The writer also has to go before
    // the file it was built on.
    const int error = writer_->error();
    writer_.reset();
    file_->Discard();
    file_.reset();
    return Fail(ProblemCode::WriteOutputFailed, error, JobOutcome::WriteFailed);
}

bool OutputWriter::CloseFile() {
    const bool flushed = writer_->Flush();
    const int writeError = writer_->error();
    writer_.reset();
    int closeError = 0;
    if (flushed) {
        closeError = file_->Close();
    } else {
        file_->Discard();
    }
    if (!flushed || closeError != 0) {
        file_.reset();
        return Fail(ProblemCode::WriteOutputFailed, flushed ? closeError : writeError,
                    JobOutcome::WriteFailed);
    }
    // A queued file adds nothing to kept_, since it has not taken its name and a later failure
    // drops it.
    if (replacing_) {
        replacements_.emplace_back(path_, std::move(file_));
        return true;
    }
    const int commitError = file_->Commit();
    file_.reset();
    if (commitError == 0) {
        kept_.recordsWritten += counts_.recordsWritten - atOpen_.recordsWritten;
        kept_.testLines += counts_.testLines - atOpen_.testLines;
        kept_.linesWritten += counts_.linesWritten - atOpen_.linesWritten;
        kept_.filesWritten += counts_.filesWritten - atOpen_.filesWritten;
        return true;
    }
    return Fail(ProblemCode::WriteOutputFailed, commitError, JobOutcome::WriteFailed);
}

// The test line and the split check that follow every record.
bool OutputWriter::AfterLine() {
    ++counts_.recordsWritten;
    if (events_.progress) events_.progress(counts_.recordsWritten);
    if (options_.insertTestAddress) {
        const WriterLive& live = live_();
        if (live.interval != 0 && lineCount_ % static_cast<uint64_t>(live.interval) == 0) {
            writer_->AppendLine(live.testAddress);
            ++lineCount_;
            ++counts_.testLines;
            ++counts_.linesWritten;
        }
    }
    if (!writer_->ok()) return FailWrite();
    if (options_.splitOutput) {
        const int maxLines = live_().maxLines;
        // The count can pass the limit, because a test line may just have been added or the live
        // limit lowered. With both numbers at 3, the file closes with 4 lines. The next file waits
        // for another record, so a split at the very end leaves no empty file.
        if (maxLines != 0 && lineCount_ >= static_cast<uint64_t>(maxLines)) {
            if (!CloseFile()) return false;
            ++fileIndex_;
            pending_ = true;
        }
    }
    return true;
}

uint64_t OutputWriter::RecordsBeforeNextBreak() {
    uint64_t records = UINT64_MAX;
    if (options_.insertTestAddress) {
        const int interval = live_().interval;
        if (interval > 0) {
            const uint64_t every = static_cast<uint64_t>(interval);
            records = every - lineCount_ % every;
        }
    }
    if (options_.splitOutput) {
        const int maxLines = live_().maxLines;
        if (maxLines > 0) {
            const uint64_t most = static_cast<uint64_t>(maxLines);
            records = std::min(records, lineCount_ >= most ? 1 : most - lineCount_);
        }
    }
    return records;
}

bool OutputWriter::WriteRecord(std::string_view line) {
    if (pending_ && !OpenPending()) return false;
    // A failure leaves writer_ null, so this check must come before the append.
    if (failure_ != JobOutcome::Running) return false;
    if (options_.writeRecords) {
        writer_->AppendLine(line);
        ++lineCount_;
        ++counts_.linesWritten;
    }
    return AfterLine();
}

bool OutputWriter::WriteRecords(std::string_view lines, uint64_t count) {
    if (count == 0) return failure_ == JobOutcome::Running;
    if (!options_.writeRecords) {
        for (size_t start = 0; start < lines.size();) {
            const size_t lf = lines.find('\n', start);
            if (!WriteRecord(lines.substr(start, lf - 1 - start))) return false;
            start = lf + 1;
        }
        return true;
    }
    if (options_.insertTestAddress || options_.splitOutput) {
        // A test line or a new file may come after any record: the records up to the next
        // place where one can come are written together, and that place is dealt with as
        // after a record written alone. They are as many as the buffer holds, at least one:
        // values typed while the buffer goes to the file take effect from the next record on,
        // as they do line by line.
        uint64_t left = count;
        for (size_t start = 0; left > 0;) {
            if (pending_ && !OpenPending()) return false;
            if (failure_ != JobOutcome::Running) return false;
            const uint64_t most = std::min(left, RecordsBeforeNextBreak());
            const size_t room = writer_->Room();
            size_t end = start;
            uint64_t run = 0;
            while (run < most) {
                const size_t next =
                    static_cast<size_t>(static_cast<const char*>(std::memchr(
                                            lines.data() + end, '\n', lines.size() - end)) -
                                        lines.data()) +
                    1;
                if (run > 0 && next - start > room) break;
                end = next;
                ++run;
            }
            if (run == 1) {
                writer_->AppendLine(lines.substr(start, end - 2 - start));  // as alone
            } else {
                writer_->Append(lines.substr(start, end - start));  // within the buffer
            }
            lineCount_ += run;
            counts_.linesWritten += run;
            counts_.recordsWritten += run - 1;  // the last one is counted by AfterLine
            if (!AfterLine()) return false;
            start = end;
            left -= run;
        }
        return true;
    }
    if (pending_ && !OpenPending()) return false;
    if (failure_ != JobOutcome::Running) return false;
    writer_->Append(lines);
    lineCount_ += count;
    counts_.linesWritten += count;
    // Progress moves record by record, as if they had been written one at a time.
    for (uint64_t k = 0; k < count; ++k) {
        ++counts_.recordsWritten;
        if (events_.progress) events_.progress(counts_.recordsWritten);
    }
    if (!writer_->ok()) return FailWrite();
    return true;
}

bool OutputWriter::SkipRecords(uint64_t count, bool follow) {
    counts_.excluded += count;
    // Records skipped before the last written one must not open a file: a split after that record
    // would otherwise be followed by an empty one.
    if (count > 0 && follow && pending_) return OpenPending();
    return failure_ == JobOutcome::Running;
}

bool OutputWriter::Finish(const std::atomic<bool>* stop) {
    if (failure_ != JobOutcome::Running) return false;
    if (file_ && !CloseFile()) return false;
    // A stop matters here only while replacements wait; other files already have their names.
    if (stop && stop->load() && !replacements_.empty()) {
        DiscardReplacements();
        return false;
    }
    for (auto& [path, file] : replacements_) {
        if (const int error = file->Commit(); error != 0) {
            // Copied before Fail, which reports path_ and clears the list that path refers to.
            path_ = path;
            return Fail(ProblemCode::WriteOutputFailed, error, JobOutcome::WriteFailed);
        }
    }
    replacements_.clear();
    return true;
}

void OutputWriter::DiscardReplacements() {
    for (auto& [path, file] : replacements_) file->Discard();
    replacements_.clear();
}

void OutputWriter::Abandon() {
    // The file being written keeps the lines so far, each whole, and takes its name; one that
    // would replace an input is dropped with the others, and the inputs stay as they were.
    const bool flushed = writer_ && writer_->Flush();
    writer_.reset();
    if (file_) {
        if (flushed && !replacing_ && file_->Close() == 0) {
            file_->Commit();
        } else {
            file_->Discard();
        }
    }
    file_.reset();
    DiscardReplacements();
}

}  // namespace sortwell

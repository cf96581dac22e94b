/*
 * Turns a job's error codes, counts and events into the texts and view calls that a front end
 * shows. The free functions build strings and keep no state; JobPresenter uses them to drive an
 * IJobView as events arrive. Between events it remembers the percent last sent to the bar and
 * whether progress covers the whole job, which decides if a writing phase restarts the bar.
 * OnFinished closes the sequence by calling JobEnded once on every path.
 */
#include "job_texts.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "text/mail_record.h"
#include "messages.h"

namespace sortwell::front {

// There is no default case, so a value without a case of its own ends in the empty string after
// the switch.
std::string SettingsErrorText(SettingsError error) {
    switch (error) {
        case SettingsError::NoInputFiles:
            return text::kNoInputFiles;
        case SettingsError::IntervalEmpty:
            return text::kIntervalEmpty;
        case SettingsError::IntervalZero:
            return text::kIntervalZero;
        case SettingsError::IntervalNegative:
            return text::kIntervalNegative;
        case SettingsError::MaxLinesEmpty:
            return text::kMaxLinesEmpty;
        case SettingsError::MaxLinesZero:
            return text::kMaxLinesZero;
        case SettingsError::MaxLinesNegative:
            return text::kMaxLinesNegative;
        case SettingsError::ExclusionFileEmpty:
            return text::kExclusionFileEmpty;
    }
    return {};
}

std::string ProblemText(const JobProblem& problem) {
    switch (problem.code) {
        case ProblemCode::OpenInputFailed:
            return text::kOpenInputFailed;
        case ProblemCode::ReadInputFailed:
            return text::kReadInputFailed;
        case ProblemCode::OpenOutputFailed:
            return text::kOpenOutputFailed;
        case ProblemCode::WriteOutputFailed:
            return text::kWriteOutputFailed;
        // Only the two conversion problems read problem.codePage: its name goes between the
        // opening text and the shared tail.
        case ProblemCode::SuffixNotConvertible:
            return std::string(text::kSuffixNotConvertible) + CodePageName(problem.codePage) +
                   text::kNotConvertibleTail;
        case ProblemCode::TestAddressNotConvertible:
            return std::string(text::kTestAddressNotConvertible) + CodePageName(problem.codePage) +
                   text::kNotConvertibleTail;
        case ProblemCode::OutOfMemory:
            return text::kOutOfMemory;
        case ProblemCode::TempFileFailed:
            return text::kTempFileFailed;
        case ProblemCode::ExclusionFailed:
            return text::kOpenExclusionFailed;
        case ProblemCode::InputCutShort:
            return text::kInputCutShort;
    }
    return {};
}

// Starts from the path and adds a cause if there is one. A cut input has no system error to
// explain, so its line number and unread byte count take the place of the error text.
std::string ProblemDetail(const JobProblem& problem) {
    std::string detail = problem.path;
    if (problem.code == ProblemCode::InputCutShort) {
        // The format's fixed text takes 30 bytes in UTF-8, two 64-bit numbers at most 20 digits
        // each, and the terminator one: 71 bytes, so nothing is truncated.
        char where[96];
        std::snprintf(where, sizeof where, text::kCutLineFormat,
                      static_cast<unsigned long long>(problem.line),
                      static_cast<unsigned long long>(problem.bytesLeft));
        return detail + ": " + where;
    }
    // Error 0 means no known cause, which leaves the path alone, or an empty string if there is no
    // path either.
    if (problem.error != 0) {
        // The separator needs a path before it; without one the detail is just the error text.
        if (!detail.empty()) detail += ": ";
        detail += ErrorText(problem.error);
    }
    return detail;
}

std::string ProblemLine(const JobProblem& problem) {
    const std::string detail = ProblemDetail(problem);
    // With no detail the space is left out too, so the line has no trailing blank.
    return detail.empty() ? ProblemText(problem) : ProblemText(problem) + " " + detail;
}

std::string CountsText(const JobCounts& counts) {
    // Invalid addresses are counted only by a job that drops them.
    std::vector<std::pair<const char*, uint64_t>> rows = {
        {text::kCountLinesRead, counts.linesRead},
        {text::kCountRecordsKept, counts.recordsWritten},
        {text::kCountDuplicatesRemoved, counts.duplicatesRemoved},
        {text::kCountExcluded, counts.excluded},
        {text::kCountSuffixDropped, counts.suffixDropped},
    };
    // Added at this point, not after the list is complete, so that the row stands between the
    // dropped suffixes and the test lines.
    if (counts.invalid) rows.emplace_back(text::kCountInvalid, *counts.invalid);
    rows.insert(rows.end(), {
                                {text::kCountTestLines, counts.testLines},
                                {text::kCountLinesWritten, counts.linesWritten},
                                {text::kCountFilesWritten, counts.filesWritten},
                            });
    std::string out;
    for (const auto& [label, value] : rows) {
        // The break goes before each row except the first, so the text does not end with a
        // newline.
        if (!out.empty()) out += '\n';
        out += label;
        out += "：";
        out += std::to_string(value);
    }
    return out;
}

std::string StatusLine(const std::string& message) { return text::kStatusPrefix + message; }

void JobPresenter::OnPhase(const PhaseStarted& phase) {
    switch (phase.phase) {
        case JobPhase::Reading:
            // Despite its name the constant is not a printf format: the name is simply appended,
            // so a % in it shows as it is.
            view_.SetStatusText(StatusLine(text::kStatusParsingFormat + DisplayName(phase.path)));
            break;
        case JobPhase::Filtering:
            break;  // part of parsing as far as the status line goes
        case JobPhase::Ordering:
            view_.SetStatusText(StatusLine(text::kStatusOrdering));
            break;
        case JobPhase::Writing:
            view_.SetStatusText(StatusLine(text::kStatusWriting));
            // Whole-job progress already counts earlier work, so starting to write must not throw
            // the bar back to zero.
            if (wholeJob_) break;
            // The remembered percent is reset along with the bar; otherwise a report equal to the
            // old value would be skipped and the bar would stay at 0. The position is set before
            // the bar is shown, so it does not appear with a stale one.
            percent_ = 0;
            view_.SetProgressPos(0);
            view_.ShowProgress(true);
            break;
    }
}

void JobPresenter::OnProgress(const JobProgress& progress) {
    const int percent = ProgressPercent(progress.done, progress.total);
    // Handled before the equality check below, because this report must show the bar even if the
    // percent has not changed. The flag is not cleared again, so later reports take the short
    // path.
    if (progress.wholeJob && !wholeJob_) {
        // A job whose work goes through the disk shows it all, from before its first file.
        wholeJob_ = true;
        percent_ = percent;
        view_.SetProgressPos(percent);
        view_.ShowProgress(true);
        return;
    }
    // Repeated reports of the same percent do not reach the view. The initial -1 lets a first
    // report of 0 through.
    if (percent == percent_) return;
    percent_ = percent;
    view_.SetProgressPos(percent);
}

void JobPresenter::OnProblem(const JobProblem& problem) {
    view_.ShowWarning(ProblemText(problem), ProblemDetail(problem));
}

void JobPresenter::OnFinished(const JobSummary& summary) {
    switch (summary.outcome) {
        case JobOutcome::Succeeded:
            view_.SetStatusText(StatusLine(text::kStatusDone));
            view_.ShowProgress(false);
            view_.JobEnded(summary);
            view_.ShowSuccess(text::kOutputSucceeded, text::kSuccessCaption);
            // Returns here because JobEnded has already been called; a break would call it a
            // second time. The box comes last, when the view is idle again.
            return;
        case JobOutcome::NoRecords:
            view_.SetStatusText(StatusLine(ascending_ ? text::kStatusAllExcludedAscending
                                                      : text::kStatusAllExcluded));
            break;
        case JobOutcome::OpenFailed:
        case JobOutcome::WriteFailed:
        case JobOutcome::OutOfMemory:
        case JobOutcome::TempFailed:
        case JobOutcome::ExclusionFailed:
            // The status line keeps the text of the last phase, since these outcomes set none of
            // their own.
            view_.ShowProgress(false);
            break;
        default:
            break;
    }
    view_.JobEnded(summary);
}

}  // namespace sortwell::front

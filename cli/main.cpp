// sortwell-cli: runs one job without a window.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "code_page.h"
#include "command_line.h"
#include "console_host.h"
#include "file_io.h"
#include "gzip_input.h"
#include "job.h"
#include "job_texts.h"
#include "messages.h"
#include "output_checks.h"
#include "removed_writer.h"
#include "standard_streams.h"
#include "stats_report.h"

namespace {

using namespace sortwell;
using cli::ConsoleHost;
using cli::kExitUsage;

constexpr int kExitSucceeded = 0;
constexpr int kExitFailed = 1;
constexpr int kExitLeftOut = 3;  // written, but an input was missing or not read to its end
constexpr int kExitInterrupted = 130;

// The signals that stop a job, so that its runs on disk and the files it writes beside its
// inputs go with it: the terminal closed, Ctrl-C, Ctrl-\, termination, timers and limits, and
// a pipe closed on a process that writes into it.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGPIPE};

// Passes a job's reports on, noting what the exit status depends on.
class JobWatch final : public IJobObserver {
  public:
    explicit JobWatch(IJobObserver& next) : next_(next) {}
    void OnPhase(const PhaseStarted& phase) override { next_.OnPhase(phase); }
    void OnProgress(const JobProgress& progress) override { next_.OnProgress(progress); }
    void OnProblem(const JobProblem& problem) override {
        if (problem.code == ProblemCode::OpenInputFailed ||
            problem.code == ProblemCode::ReadInputFailed)
            inputLeftOut_ = true;
        if (problem.code == ProblemCode::WriteOutputFailed) writeError_ = problem.error;
        next_.OnProblem(problem);
    }
    void OnFinished(const JobSummary& summary) override { next_.OnFinished(summary); }

    bool InputLeftOut() const { return inputLeftOut_; }
    // The signal a failed write stands for, as it would have ended a process that let it: a
    // pipe whose reader has gone, a file past the size limit. 0 for any other failure.
    int WriteSignal() const {
        if (writeError_ == EPIPE) return SIGPIPE;
        rlimit limit{};
        if (writeError_ == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
            limit.rlim_cur != RLIM_INFINITY)
            return SIGXFSZ;
        return 0;
    }

  private:
    IJobObserver& next_;
    std::atomic<bool> inputLeftOut_{false};
    std::atomic<int> writeError_{0};
};

int ExitCodeFor(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Succeeded:
            return kExitSucceeded;
        case JobOutcome::Stopped:
            return kExitInterrupted;
        case JobOutcome::TextNotConvertible:
            return kExitUsage;
        default:
            return kExitFailed;
    }
}

// Waits for the job while watching for the stop signals; a signal stops the job cooperatively
// and is stored in `signal`.
JobOutcome RunUntilDoneOrInterrupted(JobController& controller, const sigset_t& signals,
                                     int& signal) {
    // Short ticks: the process ends soon after its job, and soon after a stop.
    const timespec tick{0, 5 * 1000 * 1000};
    while (controller.Running()) {
        signal = sigtimedwait(&signals, nullptr, &tick);
        if (signal > 0) {
            controller.Stop();
            // The job ends at its next check. Should it be stuck in a write that never
            // returns (a pipe nobody reads), a second signal ends the process at once.
            while (controller.Running()) {
                const int again = sigtimedwait(&signals, nullptr, &tick);
                if (again > 0) {
                    RemoveTemporaryFilesNow();  // the runs on disk go with the process
                    std::_Exit(128 + again);
                }
            }
            // A job that had ended its work before the stop keeps its outcome and its report.
            if (const JobOutcome outcome = controller.Wait(); outcome != JobOutcome::Stopped) {
                signal = 0;
                return outcome;
            }
            return JobOutcome::Stopped;
        }
    }
    signal = 0;
    return controller.Wait();
}

}  // namespace

int main(int argc, char** argv) {
    // The stop signals are taken by the waiting loop below, never by a worker thread: every
    // thread made from here on inherits this mask. A write into a closed pipe fails with EPIPE
    // instead of ending the process at once.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kStopSignals) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Under a limit of address space (ulimit -v) every thread's own malloc arena would reserve
    // 64 MiB of it; one arena leaves the room to the job, whose budget follows the limit.
    if (rlimit limit{}; ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
    cli::ParsedCommandLine parsed = cli::ParseCommandLine({argv + 1, argv + argc});
    if (!parsed.arguments) {
        std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
        std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
        return parsed.exitCode;
    }
    const cli::Arguments& args = *parsed.arguments;

    const ConsoleHost::Mode mode = args.quiet              ? ConsoleHost::Mode::Quiet
                                   : isatty(STDERR_FILENO) ? ConsoleHost::Mode::Bar
                                                           : ConsoleHost::Mode::Lines;
    ConsoleHost host(mode, stderr);

    cli::FormResult made = cli::MakeJobForm(args, LocaleTextEncoding());
    if (!made.form) {
        host.Message(made.error);
        return kExitUsage;
    }
    JobForm& form = *made.form;
    const cli::FormatResult format = cli::MakeRecordFormat(args);
    if (!format.format) {
        host.Message(format.error);
        return kExitUsage;
    }
    // Inputs compressed with gzip are read as the lists they hold.
    const std::shared_ptr<IFileSystem> files =
        WithGzipInputs(cli::WithStandardStreams(PosixFileSystem()));
    // A file that cannot be opened is not chosen; the job reads the one that can.
    if (std::string error = cli::CheckExclusionFile(args, *files, form); !error.empty())
        host.Message(error);
    // The checks in the window's order; a value that is not a number is named as such.
    if (std::string error = cli::IntervalNotANumber(args); !error.empty()) {
        host.Message(error);
        return kExitUsage;
    }
    SettingsResult built = BuildJobSettings(form);
    const bool intervalError = !built.settings && (built.error == SettingsError::IntervalEmpty ||
                                                   built.error == SettingsError::IntervalZero ||
                                                   built.error == SettingsError::IntervalNegative);
    if (std::string error = cli::MaxLinesNotANumber(args); !intervalError && !error.empty()) {
        host.Message(error);
        return kExitUsage;
    }
    if (!built.settings) {
        host.Message(front::SettingsErrorText(built.error));
        return kExitUsage;
    }
    cli::ApplyRunArguments(args, *built.settings);
    built.settings->fileSystem = files;
    const bool ascending = built.settings->Ascending();
    // What the removed-records file needs of the job, taken before the format changes it.
    RemovedRecordsJob removedJob;
    removedJob.inputs = built.settings->inputFiles;
    removedJob.format = *format.format;
    removedJob.layout = built.settings->layout;
    removedJob.removeDuplicates = built.settings->removeDuplicates;
    removedJob.ignoreCase = built.settings->ignoreCase;
    removedJob.dropInvalid = built.settings->dropInvalid;
    const std::shared_ptr<RecordFormatNotes> notes =
        ApplyRecordFormat(*built.settings, *format.format);
    const std::shared_ptr<IFileSystem> jobFiles = built.settings->fileSystem;

    // Nothing is written over the exclusion file, or, with --no-clobber, over any file.
    if (std::string refused = cli::RefusedOutput(args.output, args.split.has_value(),
                                                 form.exclusionPath, args.noClobber);
        !refused.empty()) {
        host.Message(refused);
        return kExitFailed;
    }
    if (args.removed) {
        if (std::string refused =
                cli::RefusedOutput(*args.removed, false, form.exclusionPath, args.noClobber);
            !refused.empty()) {
            host.Message(refused);
            return kExitFailed;
        }
    }

    JobOutcome outcome;
    JobCounts counts;
    int signal = 0;
    int writeSignal = 0;
    bool inputLeftOut = false;
    {
        front::JobPresenter presenter(host, ascending);
        JobWatch watch(presenter);
        JobController controller;
        controller.Start(std::move(*built.settings), watch);
        outcome = RunUntilDoneOrInterrupted(controller, signals, signal);
        counts = controller.Current()->Counts();
        removedJob.codePage = controller.Current()->JobCodePage();
        if (outcome == JobOutcome::Stopped) {
            // Shown once the job's threads have ended (it writes no more, its temporary files
            // are gone), before its memory is given back.
            if (mode == ConsoleHost::Mode::Quiet) {
                host.Message(text::kStatusStopped);
            } else {
                host.SetStatusText(front::StatusLine(text::kStatusStopped));
            }
        }
        writeSignal = watch.WriteSignal();
        inputLeftOut = watch.InputLeftOut();
    }
    host.Finish();
    if (notes) {
        for (const RecordFormatNotes::Malformed& note : notes->MalformedFiles()) {
            host.Message("sortwell-cli: " + cli::EscapeControls(note.path) + ": line " +
                         std::to_string(note.firstLine) + ": malformed quoting; " +
                         std::to_string(note.records) +
                         (note.records == 1 ? " record" : " records") +
                         " read as plain lines");
        }
    }
    if (args.removed && outcome == JobOutcome::Succeeded && signal == 0) {
        if (form.options.deleteSuffix) {
            removedJob.suffix = ConvertTypedText(form.fields.suffixText, form.userEncoding,
                                                 removedJob.codePage)
                                    .value_or(std::string());
        }
        if (!form.exclusionPath.empty()) {
            // The list as the job compared it: read with the job's rules.
            int error = 0;
            removedJob.exclusions = ExclusionList::Load(*jobFiles, form.exclusionPath, error);
            if (removedJob.exclusions && removedJob.ignoreCase)
                removedJob.exclusions = removedJob.exclusions->Folded(removedJob.codePage);
        }
        const std::atomic<bool> noStop{false};
        const RemovedRecordsResult removed =
            WriteRemovedRecords(*files, removedJob, *args.removed, noStop);
        if (!removed.written) {
            host.Message("sortwell-cli: cannot write " + cli::EscapeControls(*args.removed) +
                         ": " + ErrorText(removed.error));
            outcome = JobOutcome::WriteFailed;
        }
    }
    if (outcome == JobOutcome::NoRecords && mode == ConsoleHost::Mode::Quiet) {
        host.Message(ascending ? text::kStatusAllExcludedAscending : text::kStatusAllExcluded);
    }
    if (args.stats == cli::StatsFormat::Text) host.Message(cli::StatsText(counts), false);
    if (args.stats == cli::StatsFormat::Json) {
        // One line for a pipe, away from the messages; the output itself may hold stdout.
        std::FILE* stream = args.output == cli::kStandardStream ? stderr : stdout;
        std::fprintf(stream, "%s\n", cli::StatsJson(counts).c_str());
        std::fflush(stream);
    }
    if (signal != 0) return 128 + signal;
    if (outcome == JobOutcome::WriteFailed && writeSignal != 0) return 128 + writeSignal;
    if (outcome == JobOutcome::Succeeded && inputLeftOut) return kExitLeftOut;
    return ExitCodeFor(outcome);
}

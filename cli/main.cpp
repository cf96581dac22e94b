// sortwell-cli: runs one job without a window.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text/code_page.h"
#include "command_line.h"
#include "console_host.h"
#include "io/file_io.h"
#include "io/gzip_input.h"
#include "job/job.h"
#include "job_texts.h"
#include "disk/memory_budget.h"
#include "messages.h"
#include "output_checks.h"
#include "output/removed_writer.h"
#include "standard_streams.h"
#include "stats_report.h"

namespace {

using namespace sortwell;
using cli::ConsoleHost;

// How a run ends. Each ending has one exit status, listed here and nowhere else (--help, the
// manual and the README say the same); a signal adds its number to 128.
enum class Ending { Written, Failed, Usage, WrittenInputLeftOut, Stopped, Signal };

constexpr std::pair<Ending, int> kExitStatuses[] = {
    {Ending::Written, 0},
    {Ending::Failed, 1},
    {Ending::Usage, cli::kExitUsage},
    {Ending::WrittenInputLeftOut, 3},  // written, but an input was missing or not read to its end
    {Ending::Stopped, 128 + SIGINT},   // a job stopped without a signal, as Ctrl-C would
    {Ending::Signal, 128},
};

int ExitStatus(Ending ending, int signal = 0) {
    for (const auto& [listed, status] : kExitStatuses) {
        if (listed == ending) return ending == Ending::Signal ? status + signal : status;
    }
    return 1;
}

Ending EndingOf(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Succeeded:
            return Ending::Written;
        case JobOutcome::Stopped:
            return Ending::Stopped;
        case JobOutcome::TextNotConvertible:
            return Ending::Usage;
        default:
            return Ending::Failed;
    }
}

// The signals that stop a job, so that its runs on disk and the files it writes beside its
// inputs go with it: the terminal closed, Ctrl-C, Ctrl-\, termination, timers and limits, and
// a pipe closed on a process that writes into it.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGPIPE};

// The stop signals are taken by the waiting loops below, never by a worker thread: every thread
// made after this inherits the mask. A write into a closed pipe fails with EPIPE instead of
// ending the process at once.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kStopSignals) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Under a limit of address space (ulimit -v) every thread's own malloc arena would reserve
// 64 MiB of it; one arena leaves the room to the job, whose budget follows the limit.
void OneArenaUnderAddressLimit() {
    if (rlimit limit{}; ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}

// Waits while `running` holds, taking the stop signals: the first one calls `stop`, and the
// work ends at its next check. Should it be stuck in a write that never returns (a pipe nobody
// reads), a second signal ends the process at once, its temporary files removed. Without
// `waitAfterStop` the first signal returns at once. Returns the first signal, or 0 when the
// work ended without one.
int WatchUntilDone(const sigset_t& signals, const std::function<bool()>& running,
                   const std::function<void()>& stop, bool waitAfterStop = true) {
    // Short ticks: the process ends soon after its work, and soon after a stop.
    const timespec tick{0, 5 * 1000 * 1000};
    while (running()) {
        const int signal = sigtimedwait(&signals, nullptr, &tick);
        if (signal <= 0) continue;
        stop();
        while (waitAfterStop && running()) {
            const int again = sigtimedwait(&signals, nullptr, &tick);
            if (again > 0) {
                RemoveTemporaryFilesNow();  // the runs on disk go with the process
                std::_Exit(128 + again);
            }
        }
        return signal;
    }
    return 0;
}

// A stop signal that came while nothing was watching; 0 when none waits.
int PendingSignal(const sigset_t& signals) {
    const timespec now{0, 0};
    const int signal = sigtimedwait(&signals, nullptr, &now);
    return signal > 0 ? signal : 0;
}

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

// One run of the program, in its steps: the command line read, the job checked, run, and
// reported. A step that ends the run gives its exit status.
class CliRun {
  public:
    explicit CliRun(const sigset_t& signals) : signals_(signals) {}

    std::optional<int> Parse(int argc, char** argv);
    std::optional<int> Check();
    void Run();
    int Report();
    // Whether work was left running at a stop, so that the process must end without waiting
    // for it (nor for the destructors it may still use).
    bool WorkLeftRunning() const { return writerLeft_; }

  private:
    void RunJob();
    void ShowFormatNotes();
    void WriteRemovedFile();
    void ShowStopped();

    const sigset_t signals_;
    std::optional<cli::Arguments> args_;
    std::unique_ptr<ConsoleHost> host_;
    ConsoleHost::Mode mode_ = ConsoleHost::Mode::Lines;
    std::optional<JobForm> form_;
    std::optional<JobSettings> settings_;
    std::shared_ptr<IFileSystem> files_;
    std::shared_ptr<RecordFormatNotes> notes_;
    // What the job notes of the records it does not write, and how the file of them is written.
    std::shared_ptr<RecordFates> fates_;
    RemovedRecordsFile removedFile_;
    bool ascending_ = false;

    JobOutcome outcome_ = JobOutcome::Running;
    JobCounts counts_;
    int signal_ = 0;       // the signal that stopped the run
    int writeSignal_ = 0;  // the signal a failed write stands for
    bool inputLeftOut_ = false;
    bool writerLeft_ = false;  // the removed-records file's thread, stopped and not waited for
};

// The command line: help, the version and usage errors end the run here.
std::optional<int> CliRun::Parse(int argc, char** argv) {
    cli::ParsedCommandLine parsed = cli::ParseCommandLine({argv + 1, argv + argc});
    if (!parsed.arguments) {
        std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
        std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
        return parsed.exitCode;
    }
    args_ = std::move(parsed.arguments);
    mode_ = args_->quiet              ? ConsoleHost::Mode::Quiet
            : isatty(STDERR_FILENO) ? ConsoleHost::Mode::Bar
                                    : ConsoleHost::Mode::Lines;
    host_ = std::make_unique<ConsoleHost>(mode_, stderr);
    return std::nullopt;
}

// The job's settings, in the window's order of checks, and the files it writes.
std::optional<int> CliRun::Check() {
    const cli::Arguments& args = *args_;
    cli::FormResult made = cli::MakeJobForm(args, LocaleTextEncoding());
    if (!made.form) {
        host_->Message(made.error);
        return ExitStatus(Ending::Usage);
    }
    form_ = std::move(made.form);
    JobForm& form = *form_;
    const cli::FormatResult format = cli::MakeRecordFormat(args);
    if (!format.format) {
        host_->Message(format.error);
        return ExitStatus(Ending::Usage);
    }
    // Inputs compressed with gzip are read as the lists they hold.
    files_ = WithGzipInputs(
        cli::WithStandardStreams(PosixFileSystem(WriteRules{.noClobber = args.noClobber})));
    // A file that cannot be opened is not chosen; the job reads the one that can.
    if (std::string error = cli::CheckExclusionFile(args, *files_, form); !error.empty())
        host_->Message(error);
    // A value that is not a number is named as such.
    if (std::string error = cli::IntervalNotANumber(args); !error.empty()) {
        host_->Message(error);
        return ExitStatus(Ending::Usage);
    }
    SettingsResult built = BuildJobSettings(form);
    const bool intervalError = !built.settings && (built.error == SettingsError::IntervalEmpty ||
                                                   built.error == SettingsError::IntervalZero ||
                                                   built.error == SettingsError::IntervalNegative);
    if (std::string error = cli::MaxLinesNotANumber(args); !intervalError && !error.empty()) {
        host_->Message(error);
        return ExitStatus(Ending::Usage);
    }
    if (!built.settings) {
        host_->Message(front::SettingsErrorText(built.error));
        return ExitStatus(Ending::Usage);
    }
    settings_ = std::move(built.settings);
    cli::ApplyRunArguments(args, *settings_);
    settings_->fileSystem = files_;
    ascending_ = settings_->Ascending();
    if (args.removed) {
        // The job notes what it does not write within a share of the budget, and beside its
        // runs on disk beyond it.
        const uint64_t budget = settings_->memoryBudget.value_or(DefaultMemoryBudget());
        const uint64_t share = budget / 16;
        settings_->memoryBudget = std::max(budget - share, kMinMemoryBudget);
        fates_ = std::make_shared<RecordFates>(
            PosixFileSystem(),
            settings_->tempParent.empty() ? DefaultTempParent() : settings_->tempParent, share);
        settings_->fates = fates_;
        const RecordFormat& recordFormat = *format.format;
        removedFile_.inputs = settings_->inputFiles;
        removedFile_.innerForm = recordFormat.Transforms();
        removedFile_.csv = recordFormat.csv;
        removedFile_.delimiter = recordFormat.delimiter;
        removedFile_.keyOnly = settings_->layout == Layout::None;
    }
    notes_ = ApplyRecordFormat(*settings_, *format.format);
    if (notes_ && fates_) {
        // Repeats name the line where their first record starts in its file.
        notes_->TrackLines();
        removedFile_.sourceLine = [notes = notes_](size_t input, uint64_t line) {
            return notes->SourceLine(input, line);
        };
    }

    // Nothing is written over the exclusion file, over another file of the job, or, with
    // --no-clobber, over any file.
    const cli::JobFiles written{.output = args.output,
                                .split = args.split.has_value(),
                                .removed = args.removed,
                                .exclusionPath = form.exclusionPath,
                                .noClobber = args.noClobber};
    if (std::string refused = cli::RefusedFiles(written); !refused.empty()) {
        host_->Message(refused);
        return ExitStatus(Ending::Failed);
    }
    // Standard output that is also an input would be read as it is written.
    if (args.output == cli::kStandardStream) {
        if (std::string refused = cli::StandardOutputIsInput(form.inputFiles); !refused.empty()) {
            host_->Message(refused);
            return ExitStatus(Ending::Failed);
        }
    }
    return std::nullopt;
}

void CliRun::Run() {
    RunJob();
    host_->Finish();
    ShowFormatNotes();
    WriteRemovedFile();
}

void CliRun::ShowStopped() {
    if (mode_ == ConsoleHost::Mode::Quiet) {
        host_->Message(text::kStatusStopped);
    } else {
        host_->SetStatusText(front::StatusLine(text::kStatusStopped));
    }
}

// The job, until it ends or a signal stops it.
void CliRun::RunJob() {
    front::JobPresenter presenter(*host_, ascending_);
    JobWatch watch(presenter);
    JobController controller;
    controller.Start(std::move(*settings_), watch);
    signal_ = WatchUntilDone(
        signals_, [&] { return controller.Running(); }, [&] { controller.Stop(); });
    outcome_ = controller.Wait();
    // A job that had ended its work before the stop keeps its outcome and its report.
    if (signal_ != 0 && outcome_ != JobOutcome::Stopped) signal_ = 0;
    counts_ = controller.Current()->Counts();
    // Shown once the job's threads have ended (it writes no more, its temporary files are
    // gone), before its memory is given back.
    if (outcome_ == JobOutcome::Stopped) ShowStopped();
    writeSignal_ = watch.WriteSignal();
    inputLeftOut_ = watch.InputLeftOut();
}

void CliRun::ShowFormatNotes() {
    if (!notes_) return;
    for (const RecordFormatNotes::Malformed& note : notes_->MalformedFiles()) {
        host_->Message("sortwell-cli: " + cli::EscapeControls(note.path) + ": line " +
                       std::to_string(note.firstLine) + ": malformed quoting; " +
                       std::to_string(note.records) + (note.records == 1 ? " record" : " records") +
                       " read as plain lines");
    }
}

// The removed-records file, after a job that succeeded. A signal stops it as it stops a job:
// the file is left unmade and whatever stood under its name stays.
void CliRun::WriteRemovedFile() {
    if (!args_->removed || outcome_ != JobOutcome::Succeeded || signal_ != 0) return;
    if ((signal_ = PendingSignal(signals_)) != 0) return ShowStopped();
    if (notes_) removedFile_.header = notes_->Header();
    // Shared with the writing thread, which a signal leaves behind.
    struct Writing {
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        RemovedRecordsResult result;
    };
    auto writing = std::make_shared<Writing>();
    std::thread writer([this, writing, fates = fates_] {
        if (!writing->stop.load())
            writing->result = WriteRemovedRecords(*files_, *fates, removedFile_, *args_->removed,
                                                  writing->stop);
        writing->done.store(true);
    });
    signal_ = WatchUntilDone(
        signals_, [&] { return !writing->done.load(); },
        [&] {
            writing->stop.store(true);
            fates_->Stop();
            // Nothing more is waited for: the file beside the name goes now, and the thread,
            // which may still be giving back the memory of a large job, is left to the end of
            // the process.
            RemoveTemporaryFilesNow();
            writerLeft_ = true;
        },
        /*waitAfterStop=*/false);
    if (writerLeft_) {
        writer.detach();
        return ShowStopped();
    }
    writer.join();
    if (!writing->result.written) {
        host_->Message("sortwell-cli: cannot write " + cli::EscapeControls(*args_->removed) +
                       ": " + ErrorText(writing->result.error));
        outcome_ = JobOutcome::WriteFailed;
    }
}

// The last messages and the counts; the exit status.
int CliRun::Report() {
    if (outcome_ == JobOutcome::NoRecords && mode_ == ConsoleHost::Mode::Quiet) {
        host_->Message(ascending_ ? text::kStatusAllExcludedAscending : text::kStatusAllExcluded);
    }
    if (args_->stats == cli::StatsFormat::Text) host_->Message(cli::StatsText(counts_), false);
    if (args_->stats == cli::StatsFormat::Json) {
        // One line for a pipe, away from the messages; the output itself may hold stdout.
        std::FILE* stream = args_->output == cli::kStandardStream ? stderr : stdout;
        const cli::StatsOutcome ended =
            signal_ != 0 || outcome_ == JobOutcome::Stopped ? cli::StatsOutcome::Stopped
            : outcome_ != JobOutcome::Succeeded             ? cli::StatsOutcome::Failed
            : inputLeftOut_                                 ? cli::StatsOutcome::Partial
                                                            : cli::StatsOutcome::Succeeded;
        std::fprintf(stream, "%s\n", cli::StatsJson(counts_, ended).c_str());
        std::fflush(stream);
    }
    if (signal_ != 0) return ExitStatus(Ending::Signal, signal_);
    if (outcome_ == JobOutcome::WriteFailed && writeSignal_ != 0)
        return ExitStatus(Ending::Signal, writeSignal_);
    if (outcome_ == JobOutcome::Succeeded && inputLeftOut_)
        return ExitStatus(Ending::WrittenInputLeftOut);
    return ExitStatus(EndingOf(outcome_));
}

}  // namespace

int main(int argc, char** argv) {
    const sigset_t signals = BlockStopSignals();
    OneArenaUnderAddressLimit();
    CliRun run(signals);
    if (const std::optional<int> ended = run.Parse(argc, argv)) return *ended;
    if (const std::optional<int> ended = run.Check()) return *ended;
    run.Run();
    const int status = run.Report();
    if (run.WorkLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

// sortwell-cli: runs one job without a window.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "code_page.h"
#include "command_line.h"
#include "console_host.h"
#include "file_io.h"
#include "job.h"
#include "job_texts.h"
#include "messages.h"
#include "stats_report.h"

namespace {

using namespace sortwell;
using cli::ConsoleHost;
using cli::kExitUsage;

constexpr int kExitSucceeded = 0;
constexpr int kExitFailed = 1;
constexpr int kExitInterrupted = 130;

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

// Waits for the job while watching for Ctrl-C and termination; a signal stops the job
// cooperatively and is stored in `signal`.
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
            controller.Wait();
            return JobOutcome::Stopped;
        }
    }
    signal = 0;
    return controller.Wait();
}

}  // namespace

int main(int argc, char** argv) {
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
    // A file that cannot be opened is not chosen; the job reads the one that can.
    if (std::string error = cli::CheckExclusionFile(args, *PosixFileSystem(), form); !error.empty())
        host.Message(error);
    SettingsResult built = BuildJobSettings(form);
    if (!built.settings) {
        host.Message(front::SettingsErrorText(built.error));
        return kExitUsage;
    }
    cli::ApplyRunArguments(args, *built.settings);
    const bool ascending = built.settings->Ascending();

    // Ctrl-C and termination are taken by the waiting loop below, never by a worker thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    JobOutcome outcome;
    JobCounts counts;
    int signal = 0;
    {
        front::JobPresenter presenter(host, ascending);
        JobController controller;
        controller.Start(std::move(*built.settings), presenter);
        outcome = RunUntilDoneOrInterrupted(controller, signals, signal);
        counts = controller.Current()->Counts();
        if (outcome == JobOutcome::Stopped) {
            // Shown once the job's threads have ended (it writes no more, its temporary files
            // are gone), before its memory is given back.
            if (mode == ConsoleHost::Mode::Quiet) {
                host.Message(text::kStatusStopped);
            } else {
                host.SetStatusText(front::StatusLine(text::kStatusStopped));
            }
        }
    }
    host.Finish();
    if (outcome == JobOutcome::NoRecords && mode == ConsoleHost::Mode::Quiet) {
        host.Message(ascending ? text::kStatusAllExcludedAscending : text::kStatusAllExcluded);
    }
    if (args.stats == cli::StatsFormat::Text) host.Message(cli::StatsText(counts), false);
    if (args.stats == cli::StatsFormat::Json) host.Message(cli::StatsJson(counts));
    if (signal == SIGTERM) return 128 + SIGTERM;
    return ExitCodeFor(outcome);
}

// sortwell-cli: runs one job without a window.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console_host.h"
#include "exclusion_list.h"
#include "job.h"
#include "job_texts.h"
#include "memory_budget.h"
#include "stats_report.h"
#include "messages.h"
#include "sortwell_version.h"

namespace {

using namespace sortwell;
using cli::ConsoleHost;

constexpr int kExitSucceeded = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct Arguments {
    std::vector<std::string> inputs;
    std::string output;
    std::string layout = "address";
    bool dedupe = false;
    std::optional<std::string> order;
    std::optional<std::string> split;
    std::optional<std::string> testAddress;
    std::optional<std::string> interval;
    std::optional<std::string> exclude;
    std::optional<std::string> deleteSuffix;
    std::string encoding = "auto";
    std::optional<std::string> memoryLimit;
    std::string tempDir;
    bool quiet = false;
    bool ignoreCase = false;
    cli::StatsFormat stats = cli::StatsFormat::None;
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

// Waits for the job while watching for Ctrl-C and termination; a signal stops the job
// cooperatively and is stored in `signal`.
JobOutcome RunUntilDoneOrInterrupted(JobController& controller, const sigset_t& signals,
                                     int& signal) {
    const timespec tick{0, 50 * 1000 * 1000};
    while (controller.Running()) {
        signal = sigtimedwait(&signals, nullptr, &tick);
        if (signal > 0) {
            controller.Stop();
            // The job ends at its next check. Should it be stuck in a write that never
            // returns (a pipe nobody reads), a second signal ends the process at once.
            while (controller.Running()) {
                const int again = sigtimedwait(&signals, nullptr, &tick);
                if (again > 0) std::_Exit(128 + again);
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
    Arguments args;
    CLI::App app{"Merges, cleans and orders e-mail address lists.", "sortwell-cli"};
    app.set_version_flag("--version", "sortwell-cli " SORTWELL_VERSION);
    app.add_option("INPUT", args.inputs, "input list files, in this order");
    app.add_option("-o,--output", args.output, "output file (split files are named after it)");
    app.add_option("--layout", args.layout,
                   "columns written: address|address-name-contact|address-contact")
        ->check(CLI::IsMember({"address", "address-name-contact", "address-contact"}));
    app.add_flag("--dedupe", args.dedupe, "remove repeated addresses (删除重复)");
    app.add_option("--order", args.order, "order the output: random|ascending (排序方式)")
        ->check(CLI::IsMember({"random", "ascending"}));
    app.add_option("--split", args.split, "at most M lines a file (分割输出)");
    app.add_option("--test-address", args.testAddress, "insert this test address (增加测试邮址)");
    app.add_option("--interval", args.interval, "every N lines, with --test-address");
    app.add_option("--exclude", args.exclude, "leave out the addresses listed in FILE (排除输出)");
    app.add_option("--delete-suffix", args.deleteSuffix,
                   "drop addresses containing TEXT after their first character (删除相关后缀邮址)");
    app.add_option("--encoding", args.encoding, "code page of the lists: auto|gbk|utf-8")
        ->check(CLI::IsMember({"auto", "gbk", "utf-8"}));
    app.add_option("--memory-limit", args.memoryLimit,
                   "memory for records before they are sorted in runs on disk, e.g. 512M, 2G "
                   "(K/M/G, at least 16K; default: half the memory available)")
        ->check(CLI::Validator(
            [](std::string& size) {
                return ParseMemorySize(size) ? std::string()
                                             : "SIZE must be a number with K, M or G, at least 16K";
            },
            "SIZE"));
    app.add_option("--temp-dir", args.tempDir,
                   "folder for the runs of --memory-limit (default: $TMPDIR, else /tmp)");
    app.add_flag("-q,--quiet", args.quiet, "show no status or progress");
    app.add_flag("--ignore-case", args.ignoreCase,
                 "repeats and excluded addresses match whatever the case of their ASCII letters");
    bool statsFlag = false;
    app.add_flag("--stats", statsFlag,
                 "at the end, print the job's counts on stderr; --stats=json prints one JSON "
                 "object");

    // "--option=" gives the option an empty value (CLI11 would take the next argument).
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // "--stats" takes a value only with "=", so that it never swallows an input file.
        if (word == "--stats=json" || word == "--stats=text") {
            args.stats = word == "--stats=json" ? cli::StatsFormat::Json : cli::StatsFormat::Text;
            continue;
        }
        if (word.starts_with("--stats=")) {
            std::fprintf(stderr, "--stats: %s not in {text,json}\nRun with --help for more information.\n",
                         word.substr(8).c_str());
            return kExitUsage;
        }
        if (word == "--") {
            words.insert(words.end(), argv + i, argv + argc);
            break;
        }
        if (word.size() > 3 && word.starts_with("--") && word.back() == '=' &&
            word.find('=') == word.size() - 1) {
            words.push_back(word.substr(0, word.size() - 1));
            words.emplace_back();
        } else {
            words.push_back(word);
        }
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes the words last first

    try {
        app.parse(words);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    if (statsFlag && args.stats == cli::StatsFormat::None) args.stats = cli::StatsFormat::Text;
    const ConsoleHost::Mode mode = args.quiet              ? ConsoleHost::Mode::Quiet
                                   : isatty(STDERR_FILENO) ? ConsoleHost::Mode::Bar
                                                           : ConsoleHost::Mode::Lines;
    ConsoleHost host(mode, stderr);

    if (auto error = CheckInputFiles(args.inputs.size())) {
        host.Message(front::SettingsErrorText(*error));
        return kExitUsage;
    }
    if (args.output.empty()) {
        host.Message("sortwell-cli: -o OUTPUT is required (see --help)");
        return kExitUsage;
    }

    JobForm form;
    form.inputFiles = args.inputs;
    form.outputPath = args.output;
    JobOptions& o = form.options;
    o.layoutAddress = args.layout == "address";
    o.layoutAddressNameContact = args.layout == "address-name-contact";
    o.layoutAddressContact = args.layout == "address-contact";
    o.removeDuplicates = args.dedupe;
    o.orderOutput = args.order.has_value();
    form.orderKind = args.order == "ascending" ? OrderKind::Ascending : OrderKind::Random;
    o.splitOutput = args.split.has_value();
    o.insertTestAddress = args.testAddress.has_value();
    o.excludeListed = args.exclude.has_value();
    o.deleteSuffix = args.deleteSuffix.has_value();
    form.encoding = args.encoding == "gbk"     ? EncodingChoice::Gbk
                    : args.encoding == "utf-8" ? EncodingChoice::Utf8
                                               : EncodingChoice::Auto;
    form.fields = {args.deleteSuffix.value_or(""), args.interval.value_or(""),
                   args.testAddress.value_or(""), args.split.value_or("")};
    form.userEncoding = LocaleTextEncoding();
    form.ignoreCase = args.ignoreCase;

    // Choosing the exclusion file loads it at once; a file that cannot be read is not chosen.
    if (args.exclude && !TrimWhitespace(*args.exclude).empty()) {
        int error = 0;
        form.exclusionList = ExclusionList::Load(*PosixFileSystem(), *args.exclude, error);
        if (form.exclusionList) {
            form.exclusionPath = *args.exclude;
        } else {
            host.Message(std::string(text::kOpenExclusionFailed) + " " + *args.exclude + ": " +
                         ErrorText(error));
        }
    }
    SettingsResult built = BuildJobSettings(form);
    form.exclusionList.reset();  // the job holds the list while it needs it
    if (!built.settings) {
        host.Message(front::SettingsErrorText(built.error));
        return kExitUsage;
    }
    if (args.memoryLimit) built.settings->memoryBudget = ParseMemorySize(*args.memoryLimit);
    built.settings->tempParent = args.tempDir;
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
    }
    if (outcome == JobOutcome::Stopped) {
        // Shown once the job has stopped writing.
        if (mode == ConsoleHost::Mode::Quiet) {
            host.Message(text::kStatusStopped);
        } else {
            host.SetStatusText(front::StatusLine(text::kStatusStopped));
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

#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <sstream>

#include "exclusion_list.h"
#include "job_texts.h"
#include "memory_budget.h"
#include "messages.h"
#include "sortwell_version.h"

namespace sortwell::cli {

namespace {

// The options, bound to `args`; `statsFlag` is set by a bare --stats.
void AddOptions(CLI::App& app, Arguments& args, bool& statsFlag) {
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
    app.add_flag("--stats", statsFlag,
                 "at the end, print the job's counts on stderr; --stats=json prints one JSON "
                 "object");
}

// "--option=": a word CLI11 reads as a long option, with nothing after its only "=". A word that
// CLI11 takes for an input file, such as "----x=", stays whole.
bool IsOptionWithEmptyValue(const std::string& word) {
    std::string name;
    std::string value;
    return CLI::detail::split_long(word, name, value) && !name.empty() && value.empty() &&
           word.back() == '=';
}

// CLI11 reads an input file named "[a,b]" as the files a and b, and "[x]" as x. A NUL byte after
// such a word, which no word of a command line can hold, keeps it whole; every option that takes
// a value takes it off again before its checks.
std::string KeptWhole(const std::string& word) {
    if (word.starts_with('[') && word.ends_with(']')) return word + '\0';
    return word;
}

void TakeOffKeepMarks(CLI::App& app) {
    auto takesValues = [](CLI::Option* option) { return option->get_expected_min() > 0; };
    for (CLI::Option* option : app.get_options(takesValues)) {
        option->transform([](std::string value) {
            if (value.ends_with('\0')) value.pop_back();
            return value;
        });
    }
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words) {
    ParsedCommandLine result;
    Arguments args;
    bool statsFlag = false;
    CLI::App app{"Merges, cleans and orders e-mail address lists.", "sortwell-cli"};
    AddOptions(app, args, statsFlag);
    TakeOffKeepMarks(app);

    // "--option=" gives the option an empty value (CLI11 would take the next argument).
    std::vector<std::string> cliWords;
    for (auto word = words.begin(); word != words.end(); ++word) {
        // "--stats" takes a value only with "=", so that it never swallows an input file.
        if (*word == "--stats=json" || *word == "--stats=text") {
            args.stats = *word == "--stats=json" ? StatsFormat::Json : StatsFormat::Text;
            continue;
        }
        if (word->starts_with("--stats=")) {
            result.exitCode = kExitUsage;
            result.err = "--stats: " + word->substr(8) +
                         " not in {text,json}\nRun with --help for more information.\n";
            return result;
        }
        if (*word == "--") {
            std::transform(word, words.end(), std::back_inserter(cliWords), KeptWhole);
            break;
        }
        if (IsOptionWithEmptyValue(*word)) {
            cliWords.push_back(word->substr(0, word->size() - 1));
            cliWords.emplace_back();
        } else {
            cliWords.push_back(KeptWhole(*word));
        }
    }
    std::reverse(cliWords.begin(), cliWords.end());  // CLI11 takes the words last first

    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(cliWords);
    } catch (const CLI::Success& e) {
        result.exitCode = app.exit(e, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        result.exitCode = kExitUsage;
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    if (statsFlag && args.stats == StatsFormat::None) args.stats = StatsFormat::Text;
    result.arguments = std::move(args);
    return result;
}

FormResult MakeJobForm(const Arguments& args, const std::string& userEncoding) {
    FormResult result;
    if (auto error = CheckInputFiles(args.inputs.size())) {
        result.error = front::SettingsErrorText(*error);
        return result;
    }
    if (args.output.empty()) {
        result.error = "sortwell-cli: -o OUTPUT is required (see --help)";
        return result;
    }

    JobForm& form = result.form.emplace();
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
    form.userEncoding = userEncoding;
    form.ignoreCase = args.ignoreCase;
    return result;
}

std::string CheckExclusionFile(const Arguments& args, IFileSystem& files, JobForm& form) {
    if (!args.exclude || TrimWhitespace(*args.exclude).empty()) return {};
    // The job reads the file itself, within its memory budget; a file that cannot be opened
    // now is not chosen, as in the window.
    int error = 0;
    if (!files.OpenRead(*args.exclude, error)) {
        return std::string(text::kOpenExclusionFailed) + " " + *args.exclude + ": " +
               ErrorText(error);
    }
    form.exclusionPath = *args.exclude;
    form.jobReadsExclusion = true;
    return {};
}

void ApplyRunArguments(const Arguments& args, JobSettings& settings) {
    if (args.memoryLimit) settings.memoryBudget = ParseMemorySize(*args.memoryLimit);
    settings.tempParent = args.tempDir;
}

}  // namespace sortwell::cli

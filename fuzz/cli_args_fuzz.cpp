// sortwell-cli's command line: the input is the words, split at NUL bytes. Any words either
// end early with a text on one stream, or give arguments whose form and settings hold exactly
// what the words asked for. Nothing is printed and no file is read from disk.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "disk/memory_budget.h"
#include "memory_files.h"

using namespace sortwell;

namespace {

constexpr char kHelpHint[] = "Run with --help for more information.\n";

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (size == 0) words.clear();
    return words;
}

Layout LayoutNamed(const std::string& name) {
    if (name == "address") return Layout::Address;
    if (name == "address-name-contact") return Layout::AddressNameContact;
    Check(name == "address-contact");
    return Layout::AddressContact;
}

void CheckEarlyEnd(const cli::ParsedCommandLine& parsed) {
    if (parsed.exitCode == 0) {  // help or version
        Check(!parsed.out.empty() && parsed.err.empty());
    } else {
        Check(parsed.exitCode == cli::kExitUsage);
        Check(parsed.out.empty() && parsed.err.ends_with(kHelpHint));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> words = SplitAtNul(data, size);
    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(words);
    if (!parsed.arguments) {
        CheckEarlyEnd(parsed);
        return 0;
    }
    Check(parsed.exitCode == 0 && parsed.out.empty() && parsed.err.empty());
    const cli::Arguments& args = *parsed.arguments;

    // Every input file is one of the words, or the empty value of a "--flag=". Short flags go
    // together ("-q2" is "-q -2"), and a word like "-2" is an input, as no option has that name.
    std::set<std::string> given(words.begin(), words.end());
    for (const std::string& word : words) {
        if (word.size() > 2 && word[0] == '-' && word[1] != '-') {
            for (size_t k = 2; k < word.size(); ++k) given.insert("-" + word.substr(k));
        }
    }
    for (const std::string& input : args.inputs) Check(input.empty() || given.contains(input));
    if (args.memoryLimit) Check(ParseMemorySize(*args.memoryLimit).has_value());
    Check(args.encoding == "auto" || args.encoding == "gbk" || args.encoding == "utf-8");
    if (args.order) Check(*args.order == "random" || *args.order == "ascending");

    // No form without inputs and an output; with them, a usage error only for standard input
    // named twice, standard output split, or a --removed file that cannot be written.
    cli::FormResult made = cli::MakeJobForm(args, "UTF-8");
    if (args.inputs.empty() || args.output.empty()) Check(!made.form);
    if (!made.form) {
        Check(!made.error.empty());
        return 0;
    }
    Check(made.error.empty());
    JobForm& form = *made.form;

    // One exclusion file exists, in memory; any other name cannot be read.
    fuzz::MemoryFiles files;
    files.files["ex.txt"] = "a@x\r\nb@y\r\n";
    const std::string message = cli::CheckExclusionFile(args, files, form);
    const bool named = args.exclude && !TrimWhitespace(*args.exclude).empty();
    const bool loaded = named && *args.exclude == "ex.txt";
    Check(message.empty() == (!named || loaded));
    Check(form.jobReadsExclusion == loaded);
    Check(form.exclusionPath == (loaded ? "ex.txt" : ""));

    SettingsResult built = BuildJobSettings(form);
    if (!built.settings) return 0;
    JobSettings& s = *built.settings;
    Check(s.inputFiles == args.inputs && s.outputPath == args.output);
    Check(s.layout == LayoutNamed(args.layout));
    Check(s.removeDuplicates == args.dedupe && s.ignoreCase == args.ignoreCase);
    Check(s.orderOutput == args.order.has_value());
    Check(s.Ascending() == (args.order == "ascending"));
    Check(s.splitOutput == args.split.has_value() &&
          s.deleteSuffix == args.deleteSuffix.has_value());
    Check(s.insertTestAddress == args.testAddress.has_value());
    Check(s.excludeListed == args.exclude.has_value());
    // The job reads the exclusion file itself.
    if (s.excludeListed)
        Check(loaded && s.exclusionPath == "ex.txt" && s.exclusionList == nullptr);
    if (s.splitOutput) Check(s.live.maxLines > 0);
    if (s.insertTestAddress) Check(s.live.interval > 0 && s.live.testAddress == *args.testAddress);
    if (s.deleteSuffix) Check(s.live.suffix == *args.deleteSuffix);

    cli::ApplyRunArguments(args, s);
    Check(s.tempParent == args.tempDir);
    if (args.memoryLimit) {
        Check(s.memoryBudget && *s.memoryBudget >= kMinMemoryBudget);
    } else {
        Check(!s.memoryBudget);
    }
    return 0;
}

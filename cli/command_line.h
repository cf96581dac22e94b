// sortwell-cli's command line: the words read into arguments, the arguments made into a job's
// form, and what the built settings take from them. Nothing here prints or ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_io.h"
#include "model/job_settings.h"
#include "input/record_format.h"
#include "stats_report.h"

namespace sortwell::cli {

// The exit code of a command line that cannot start a job.
inline constexpr int kExitUsage = 2;

// The name that stands for standard input (as an input) or standard output (as -o).
inline constexpr const char kStandardStream[] = "-";

// What --help prints: every option with its metavariable and its default, within 80 columns.
std::string HelpText();

// A path or word fit to print on a terminal: control characters become "\n", "\t", "\r" or
// "\xHH", so that a name can neither start a line of its own nor move the cursor.
std::string EscapeControls(std::string_view text);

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
    bool dropInvalid = false;
    StatsFormat stats = StatsFormat::None;
    std::optional<uint64_t> seed;
    bool noClobber = false;
    bool csv = false;
    bool header = false;
    std::optional<std::string> keyColumn;
    std::optional<std::string> delimiter;
    std::optional<std::string> removed;
};

// Either the arguments of a job, or an early end (help, version, a usage error): the exit code
// and the texts to print on standard output and standard error.
struct ParsedCommandLine {
    std::optional<Arguments> arguments;
    int exitCode = 0;
    std::string out;
    std::string err;
};

// Reads the words that follow the program's name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words);

// The form of the job the arguments ask for, or the message why it cannot be made.
struct FormResult {
    std::optional<JobForm> form;
    std::string error;
};

// Checks that there are input files and an output file, then fills the form with the
// arguments; texts are typed in `userEncoding`. The exclusion file is not looked at here.
FormResult MakeJobForm(const Arguments& args, const std::string& userEncoding);

// The message for an --interval (with --test-address) or a --split value that holds text but
// is not a whole number; "" when it is one, or is empty, or the option is not given. The
// window reads such a value as 0; the command line says what is wrong with it.
std::string IntervalNotANumber(const Arguments& args);
std::string MaxLinesNotANumber(const Arguments& args);

// Chooses the exclusion file the arguments name, for the job to read: as in the window, a file
// that cannot be opened is not chosen. Returns the message for that case, else "".
std::string CheckExclusionFile(const Arguments& args, IFileSystem& files, JobForm& form);

// The format of the list files the arguments ask for (the plain one when none), or the message
// why it cannot be used.
struct FormatResult {
    std::optional<RecordFormat> format;
    std::string error;
};
FormatResult MakeRecordFormat(const Arguments& args);

// What the built settings take from the arguments besides the form: memory, temp folder and
// the seed of the shuffle.
void ApplyRunArguments(const Arguments& args, JobSettings& settings);

}  // namespace sortwell::cli

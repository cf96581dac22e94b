/*
 * Turns the words of a command line into the settings of a job. ParseCommandLine rewrites the
 * words, lets CLI11 fill an Arguments, and hands back either that or the texts and exit code to
 * end with. From the Arguments, MakeJobForm builds the job form that CheckExclusionFile then
 * completes, while MakeRecordFormat and ApplyRunArguments supply the record format and run
 * settings. These later steps rely on the checks that AddOptions attached and convert some texts
 * without testing them again. EscapeControls prepares words and file names quoted in error
 * messages for the terminal, according to the user's locale.
 */
#include "command_line.h"

#include <langinfo.h>

#include <clocale>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <sstream>

#include "filters/exclusion_list.h"
#include "job_texts.h"
#include "disk/memory_budget.h"
#include "messages.h"
#include "sortwell_version.h"

namespace sortwell::cli {

namespace {

// The options, bound to `args`; `statsFlag` is set by a bare --stats. The texts here are
// CLI11's own; --help prints HelpText instead.
void AddOptions(CLI::App& app, Arguments& args, bool& statsFlag) {
    app.set_version_flag("--version", "sortwell-cli " SORTWELL_VERSION);
    app.add_option("INPUT", args.inputs, "input list files, in this order");
    // CLI11 is not told that the output is required; a missing one is reported by MakeJobForm with
    // its own message.
    app.add_option("-o,--output", args.output, "output file (split files are named after it)");
    app.add_option("--layout", args.layout,
                   "columns written: address|address-name-contact|address-contact")
        ->check(CLI::IsMember({"address", "address-name-contact", "address-contact"}));
    app.add_flag("--dedupe", args.dedupe, "remove repeated addresses (删除重复)");
    app.add_option("--order", args.order, "order the output: random|ascending (排序方式)")
        ->check(CLI::IsMember({"random", "ascending"}));
    app.add_option("--seed", args.seed, "the shuffle of --order random")
        ->check(CLI::Validator(
            [](std::string& value) {
                // Signs and white space are refused here, and leading zeros count towards the 20
                // characters.
                const bool digits = !value.empty() && value.size() <= 20 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                // Twenty digits can exceed 64 bits, so a text of that length is compared with the
                // largest value as text, which orders like the numbers because both have the same
                // length: a final 6 in place of the 5 is refused. Shorter texts always fit.
                return digits && (value.size() < 20 || value <= "18446744073709551615")
                           ? std::string()
                           : "N must be a whole number from 0 to 18446744073709551615";
            },
            "N"));
    // No check here: the text is kept as typed, and MaxLinesNotANumber judges it later. --interval
    // is handled the same way by IntervalNotANumber.
    app.add_option("--split", args.split, "N lines a file, test lines included (分割输出)");
    app.add_option("--test-address", args.testAddress, "insert this test address (增加测试邮址)");
    app.add_option("--interval", args.interval, "every N lines, with --test-address");
    app.add_option("--exclude", args.exclude, "leave out the addresses listed in FILE (排除输出)");
    app.add_option("--delete-suffix", args.deleteSuffix,
                   "drop addresses containing TEXT after their first character (删除相关后缀邮址)");
    app.add_flag("--drop-invalid", args.dropInvalid,
                 "drop addresses without the form of a mailbox (删除无效邮址)");
    app.add_option("--encoding", args.encoding, "code page of the lists: auto|gbk|utf-8")
        ->check(CLI::IsMember({"auto", "gbk", "utf-8"}));
    app.add_option("--memory-limit", args.memoryLimit,
                   "memory for records before they are sorted in runs on disk")
        ->check(CLI::Validator(
            [](std::string& size) {
                // The size is parsed here just to accept or refuse it; ApplyRunArguments parses
                // the same text again for its value.
                return ParseMemorySize(size) ? std::string()
                                             : "SIZE must be a number with K, M or G, at least 16K";
            },
            "SIZE"));
    app.add_option("--temp-dir", args.tempDir, "folder for the runs of --memory-limit");
    app.add_flag("--no-clobber", args.noClobber, "never replace an existing output file");
    app.add_flag("-q,--quiet", args.quiet, "show no status or progress");
    app.add_flag("--ignore-case", args.ignoreCase,
                 "repeats and excluded addresses match whatever the case of their ASCII letters");
    // Sees the bare word alone: ParseCommandLine takes out the forms with "=" before CLI11 runs.
    app.add_flag("--stats", statsFlag, "at the end, print the job's counts");
    app.add_flag("--csv", args.csv, "fields in double quotes may hold the delimiter");
    app.add_flag("--header", args.header, "the first line of each input is a header");
    app.add_option("--key-column", args.keyColumn, "the column that holds the address")
        ->check(CLI::Validator(
            [](std::string& value) {
                // Six digits at most keep std::stoul below from throwing on a number too large for
                // it; "000001" passes, "0000001" does not.
                const bool digits = !value.empty() && value.size() <= 6 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                // `digits` must be tested first, since std::stoul throws on a text without a
                // number.
                return digits && std::stoul(value) >= 1 && std::stoul(value) <= kMaxKeyColumn
                           ? std::string()
                           : "N must be a whole number from 1 to " +
                                 std::to_string(kMaxKeyColumn);
            },
            "N"));
    app.add_option("--delimiter", args.delimiter, "the byte between fields")
        ->check(CLI::Validator(
            [](std::string& value) {
                // MakeRecordFormat dereferences the result of the same call without a test, so a
                // text that ParseDelimiter cannot read must be stopped here.
                return ParseDelimiter(value) ? std::string()
                                             : "C must be one byte or \\t, not a quote or a line end";
            },
            "C"));
    app.add_option("--removed", args.removed, "write the records left out, with the reason, to FILE");
}

// A whole number, as the checks of the window would read it whole: an optional sign and
// decimal digits, white space around them allowed.
bool IsWholeNumber(const std::string& text) {
    const std::string_view trimmed = TrimWhitespace(text);
    // `digits` is the index where the digits must start: 1 after a sign, else 0. For " -5 " the
    // trimmed text has 2 characters and passes; a lone "+" has 1, which is not more than the
    // index, and fails.
    const size_t digits = !trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
    return trimmed.size() > digits &&
           trimmed.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Gives `message` for a value that is present, not blank and not a whole number, such as "12x". A
// missing or blank value gives an empty string, and so does "-5": neither sign nor range is judged
// here.
std::string NotANumber(const std::optional<std::string>& value, const char* message) {
    if (!value || TrimWhitespace(*value).empty() || IsWholeNumber(*value)) return {};
    return message;
}

// "--option=": a word CLI11 reads as a long option, with nothing after its only "=". A word that
// CLI11 takes for an input file, such as "----x=", stays whole.
bool IsOptionWithEmptyValue(const std::string& word) {
    std::string name;
    std::string value;
    // split_long also accepts "--output" and leaves its value empty, so the last character is what
    // tells "--output=" from it. In "--output==" the value is "=", and the word is left alone.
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

// Reaches just the options that exist when it is called, so it has to run after AddOptions. CLI11
// puts a transform ahead of the checks already attached, which therefore see the value without its
// mark.
void TakeOffKeepMarks(CLI::App& app) {
    // Flags expect no value and have a minimum of 0, which leaves them out.
    auto takesValues = [](CLI::Option* option) { return option->get_expected_min() > 0; };
    for (CLI::Option* option : app.get_options(takesValues)) {
        option->transform([](std::string value) {
            if (value.ends_with('\0')) value.pop_back();
            return value;
        });
    }
}

}  // namespace

// Plain text with no link to AddOptions: a new option, default or limit has to be entered in both
// places, or --help will not show it.
std::string HelpText() {
    return R"(Merges, cleans and orders e-mail address lists.
Usage: sortwell-cli [OPTIONS] -o FILE INPUT...

Reads every INPUT in turn, one record a line: address,name,contact. Status,
progress and messages go to standard error.

Positionals:
  INPUT FILE ...        input lists, read in this order; "-" is standard input;
                        gzip files are read as the lists they hold

Options:
  -h,--help             print this help and exit
  --version             print the version and exit
  -o,--output FILE      output file, required; "-" is standard output. With
                        --split the first file, then BASE1.txt, BASE2.txt, ...
                        (BASE: its name up to its first dot, or all of it)
  --layout TEXT:{address,address-name-contact,address-contact}
                        columns written (default: address)
  --dedupe              remove repeated addresses, keeping the first (删除重复;
                        default: off)
  --order TEXT:{random,ascending}
                        order the output (排序方式; default: input order)
  --seed N              the shuffle of --order random, the same for the same N
                        (default: a new one every job)
  --split N             N lines a file, test lines included; a test line that
                        follows the Nth line stays in its file (分割输出;
                        default: one file)
  --test-address TEXT   insert this test line (增加测试邮址; default: none)
  --interval N          a test line after every N lines of a file; needed with
                        --test-address (default: none)
  --exclude FILE        leave out the addresses listed in FILE (排除输出;
                        default: none); it is never written to
  --delete-suffix TEXT  drop addresses holding TEXT after their first
                        character (删除相关后缀邮址; default: none)
  --drop-invalid        drop addresses without the form of a mailbox, as read;
                        nothing is rewritten (删除无效邮址; default: off)
  --encoding TEXT:{auto,gbk,utf-8}
                        code page of the lists (default: auto, which is UTF-8
                        when every input is valid UTF-8, else GBK)
  --memory-limit SIZE   memory for records before they are sorted in runs on
                        disk: K, M or G, at least 16K (default: half the
                        memory available)
  --temp-dir DIR        folder for those runs (default: $TMPDIR, else /tmp)
  --no-clobber          never replace an existing file, also one made while the
                        job runs (default: off)
  -q,--quiet            show no status or progress (default: off)
  --ignore-case         repeats and excluded addresses match whatever the case
                        of their ASCII letters (default: off, exact bytes)
  --stats               print the job's counts at the end (default: off);
                        --stats=text on standard error, --stats=json as one
                        line on standard output (standard error with -o -)
  --csv                 fields as in CSV files: one in double quotes may hold
                        the delimiter, doubled quotes and line ends; fields
                        that need it are written quoted (default: off)
  --header              the first line of each input is a header, written once
                        at the top of each output file (default: off)
  --key-column N        the column that holds the address, from 1 (default: 1)
  --delimiter C         the byte between fields; \t for a tab (default: ,)
  --removed FILE        write each record read and not written to FILE, with
                        the reason as its last field: repeat:FILE:LINE,
                        excluded, suffix or invalid (default: none)

Exit status: 0 written; 1 failed; 2 usage error; 3 written, but an input was
left out (missing, unreadable or changed while read); 130 Ctrl-C; 143 SIGTERM;
128+N another signal N that stops the job, or 141 when the output pipe closed.
)";
}

// Expects the words without the program's name, which would be read as an INPUT. The result holds
// `arguments` only when the job may go on; after help, version or an error it holds the texts to
// print and the exit code instead.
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
            // The word is not passed on to CLI11. When both forms are given, the later one wins.
            args.stats = *word == "--stats=json" ? StatsFormat::Json : StatsFormat::Text;
            continue;
        }
        if (word->starts_with("--stats=")) {
            // Returns before CLI11 has seen a word, so this error comes first even when --help is
            // also given. The 8 is the length of "--stats=".
            result.exitCode = kExitUsage;
            result.err = "--stats: " + word->substr(8) +
                         " not in {text,json}\nRun with --help for more information.\n";
            return result;
        }
        if (*word == "--") {
            // The "--" itself is copied too, as CLI11 needs it to take the rest as input files.
            // Leaving the loop here keeps a file named "--stats=json" after it from being read as
            // the option.
            std::transform(word, words.end(), std::back_inserter(cliWords), KeptWhole);
            break;
        }
        if (IsOptionWithEmptyValue(*word)) {
            // "--test-address=" becomes the two words "--test-address" and "", so the option is
            // present with an empty text rather than absent.
            cliWords.push_back(word->substr(0, word->size() - 1));
            cliWords.emplace_back();
        } else {
            cliWords.push_back(KeptWhole(*word));
        }
    }
    std::reverse(cliWords.begin(), cliWords.end());  // CLI11 takes the words last first

    std::ostringstream out;
    std::ostringstream err;
    // CLI11 reports help and version by throwing as well. CallForHelp derives from Success and
    // Success from ParseError, so the handlers must stay in this order, or a wider one would catch
    // the narrower cases.
    try {
        app.parse(cliWords);
    } catch (const CLI::CallForHelp&) {
        result.out = HelpText();
        return result;
    } catch (const CLI::Success& e) {
        result.exitCode = app.exit(e, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    } catch (const CLI::ParseError& e) {
        // Called for the message it writes; its return value, a code of CLI11's own, is dropped in
        // favour of kExitUsage.
        app.exit(e, out, err);
        result.exitCode = kExitUsage;
        result.out = out.str();
        // The message may quote a word of the command line: its control characters are
        // escaped, line by line.
        std::istringstream lines(err.str());
        // Splitting first keeps the message's own line breaks, which EscapeControls would
        // otherwise turn into a visible \n.
        for (std::string line; std::getline(lines, line);)
            result.err += EscapeControls(line) + '\n';
        return result;
    }

    // A bare --stats means text, but does not override a format given with "=", whichever comes
    // first: "--stats=json --stats" stays JSON.
    if (statsFlag && args.stats == StatsFormat::None) args.stats = StatsFormat::Text;
    result.arguments = std::move(args);
    return result;
}

// Returns either an error or a form. Every refusal comes before the form is created, so a caller
// never gets a half-filled one along with an error. The numbers stay as text, and the exclusion
// file is left to CheckExclusionFile.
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
    // The exclusion list counts as a reader too: inputs "-" and "a.txt" with --exclude - make 2
    // and are refused. An absent --exclude compares unequal to "-" and adds nothing.
    const auto stdinUses =
        std::count(args.inputs.begin(), args.inputs.end(), kStandardStream) +
        (args.exclude == kStandardStream ? 1 : 0);
    if (stdinUses > 1) {
        result.error = "sortwell-cli: standard input (-) can be read only once";
        return result;
    }
    if (args.output == kStandardStream && args.split) {
        result.error = "sortwell-cli: --split writes several files, not standard output (-o -)";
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
    // Without --order this still says Random; it is orderOutput, set above, that tells whether an
    // order was asked for.
    form.orderKind = args.order == "ascending" ? OrderKind::Ascending : OrderKind::Random;
    // These switches record that an option was given, even with an empty value. The texts in
    // `fields` cannot show that, because an absent option is stored there as "" too.
    o.splitOutput = args.split.has_value();
    o.insertTestAddress = args.testAddress.has_value();
    o.excludeListed = args.exclude.has_value();
    o.deleteSuffix = args.deleteSuffix.has_value();
    form.encoding = args.encoding == "gbk"     ? EncodingChoice::Gbk
                    : args.encoding == "utf-8" ? EncodingChoice::Utf8
                                               : EncodingChoice::Auto;
    // Filled by position: suffix, interval, test address, lines a file. Moving a member of
    // `fields` would silently put a text in the wrong place.
    form.fields = {args.deleteSuffix.value_or(""), args.interval.value_or(""),
                   args.testAddress.value_or(""), args.split.value_or("")};
    form.userEncoding = userEncoding;
    form.ignoreCase = args.ignoreCase;
    form.dropInvalid = args.dropInvalid;
    return result;
}

// Returns an error text, or an empty string when the job may go on. A missing or blank name is no
// error and leaves `form` untouched; so does a file that fails to open.
std::string CheckExclusionFile(const Arguments& args, IFileSystem& files, JobForm& form) {
    if (!args.exclude || TrimWhitespace(*args.exclude).empty()) return {};
    // The job reads the file itself, within its memory budget; a file that cannot be opened
    // now is not chosen, as in the window.
    int error = 0;
    // The open is a trial: what it returns is tested and then dropped.
    if (!files.OpenRead(*args.exclude, error)) {
        return std::string(text::kOpenExclusionFailed) + " " + EscapeControls(*args.exclude) +
               ": " + ErrorText(error);
    }
    form.exclusionPath = *args.exclude;
    form.jobReadsExclusion = true;
    return {};
}

// The interval counts only together with a test address, so a bad one is passed over when
// --test-address is absent.
std::string IntervalNotANumber(const Arguments& args) {
    return args.testAddress ? NotANumber(args.interval, text::kIntervalNotANumber) : std::string();
}

std::string MaxLinesNotANumber(const Arguments& args) {
    return NotANumber(args.split, text::kMaxLinesNotANumber);
}

// Gives either a format or an error. It relies on the checks in AddOptions: the column is
// converted and the delimiter dereferenced without a test, so an Arguments filled in some other
// way must meet the same limits.
FormatResult MakeRecordFormat(const Arguments& args) {
    FormatResult result;
    RecordFormat& format = result.format.emplace();
    format.csv = args.csv;
    format.header = args.header;
    if (args.keyColumn) format.keyColumn = std::stoul(*args.keyColumn);
    if (args.delimiter) format.delimiter = *ParseDelimiter(*args.delimiter);
    // Kept apart from the value, so that "--key-column 1" can be told from no option at all.
    format.keyColumnGiven = args.keyColumn.has_value();
    format.delimiterGiven = args.delimiter.has_value();
    // The same mapping as in MakeJobForm; a further code page would have to be added to both, and
    // to the names that --encoding accepts.
    format.encoding = args.encoding == "gbk"     ? EncodingChoice::Gbk
                      : args.encoding == "utf-8" ? EncodingChoice::Utf8
                                                 : EncodingChoice::Auto;
    if (args.removed) {
        std::string error;
        // "--removed=" arrives here as an empty name.
        if (args.removed->empty()) {
            error = "sortwell-cli: --removed needs a file name";
        } else if (*args.removed == kStandardStream) {
            error = "sortwell-cli: --removed writes a file, not standard output (-)";
        } else if (*args.removed == args.output) {
            error = "sortwell-cli: --removed names the output file";
        }
        if (!error.empty()) {
            // The format was created at the top, so it has to be taken away again for the result
            // to hold the error alone.
            result.format.reset();
            result.error = error;
        }
    }
    return result;
}

// The memory budget and the seed are replaced only when given, so values already in `settings`
// survive an absent option. The temporary folder is assigned in either case.
void ApplyRunArguments(const Arguments& args, JobSettings& settings) {
    if (args.memoryLimit) settings.memoryBudget = ParseMemorySize(*args.memoryLimit);
    settings.tempParent = args.tempDir;
    if (args.seed) settings.randomSeed = args.seed;
}

namespace {

// Whether the user's locale shows text as UTF-8 (not the C locale, which shows bytes as they are).
bool LocaleIsUtf8() {
    // Worked out at the first call and kept for the life of the process; a later change of locale
    // or environment has no effect on it.
    static const bool utf8 = [] {
        const char* previous = std::setlocale(LC_CTYPE, nullptr);
        // Copied because the next call of setlocale may overwrite the string that `previous`
        // points to.
        const std::string saved = previous ? previous : "C";
        // An empty name takes the locale from the environment. If that locale does not exist the
        // call fails, the code set stays empty and the answer is false.
        const bool set = std::setlocale(LC_CTYPE, "") != nullptr;
        const std::string codeset = set ? nl_langinfo(CODESET) : "";
        // The locale is a setting of the whole process, so the earlier one is put back. The code
        // set was copied before this, as nl_langinfo's text need not outlive the change.
        std::setlocale(LC_CTYPE, saved.c_str());
        return codeset == "UTF-8";
    }();
    return utf8;
}

// The length of the well-formed UTF-8 character at the start of `text`, 0 when none is there.
size_t Utf8CharLength(std::string_view text) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Tests the bound before the byte, so a character cut off at the end of the text gives 0
    // instead of a read past it.
    const auto tail = [&](size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
    // Reads the first byte without a test: `text` must not be empty.
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!tail(1) || !tail(2)) return 0;
        // The bytes E0 80 AF, for example, would spell "/" in three bytes instead of one.
        if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3)) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    // Left over are 80 to BF, which cannot start a character, C0 and C1, which could only start
    // overlong ones, and F5 to FF, which lie beyond the range of Unicode.
    return 0;
}

// Always two lower-case digits, high half first: byte 7 becomes \x07 and escape becomes \x1b.
void AppendHexByte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

}  // namespace

// For display only: a backslash in the text is not doubled, so the result cannot be turned back
// into the original.
std::string EscapeControls(std::string_view text) {
    // A terminal that reads UTF-8 takes the C1 controls (U+0080 to U+009F) as commands too,
    // and shows bytes that are not UTF-8 as it pleases: both are shown escaped there. In any
    // other locale the bytes of its own characters stand as they are.
    const bool utf8 = LocaleIsUtf8();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && utf8) {
            const size_t length = Utf8CharLength(text.substr(i));
            // The C1 controls are exactly C2 80 to C2 9F; C2 A0, the no-break space, is kept. The
            // test of the length comes first, so the second byte is known to exist.
            const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (length == 0 || c1) {
                // A malformed sequence costs one byte, and reading resumes at the next: E4
                // followed by "A" gives \xe4A, with the letter intact. A C1 control is escaped as
                // a whole, C2 85 as \xc2\x85.
                const size_t bad = length == 0 ? 1 : length;
                for (size_t k = 0; k < bad; ++k) AppendHexByte(out, static_cast<unsigned char>(text[i + k]));
                i += bad;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        // In a locale that is not UTF-8, bytes from 0x80 up also arrive here and are copied as
        // they are.
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            AppendHexByte(out, byte);
        }
    }
    return out;
}

}  // namespace sortwell::cli

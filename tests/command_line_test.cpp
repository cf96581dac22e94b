// sortwell-cli's command line read without running the program: what reaches the job's form and
// settings, and which stream an early end writes to.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sortwell_version.h"

namespace sortwell::cli {
namespace {

using Words = std::vector<std::string>;

// Every value of the form that the words decide, and the arguments the form does not hold.
std::string Describe(const Arguments& args, const JobForm& form) {
    // The result is one line of text that table rows compare whole, so a failure prints the
    // complete expected and actual form side by side. Renaming or reordering a part here means
    // editing the expected string of each row in WordsDecideTheForm. The exclude list's path is
    // not printed; only its flag is.
    const JobOptions& o = form.options;
    std::string inputs;
    // The bar goes between names and none leads, so inputs a and b give "a|b". The order of the
    // inputs is kept and is therefore part of what is checked.
    for (const std::string& input : form.inputFiles) inputs += (inputs.empty() ? "" : "|") + input;
    // The number is printed as it stands and not folded to 0 or 1, so a flag holding another value
    // would show up as a mismatch.
    auto flag = [](int value) { return std::to_string(value); };
    // Anything other than Ascending prints as random. The order flag is printed right before this
    // word because the kind alone cannot tell the cases apart: "0random" is a form with no
    // --order, "1random" one where --order=random was given.
    const char* order = form.orderKind == OrderKind::Ascending ? "ascending" : "random";
    const char* encoding = form.encoding == EncodingChoice::Gbk    ? "gbk"
                           : form.encoding == EncodingChoice::Utf8 ? "utf-8"
                                                                   : "auto";
    // A format other than Json and Text reads "none", which is what the rows without --stats
    // expect.
    const char* stats = args.stats == StatsFormat::Json   ? "json"
                        : args.stats == StatsFormat::Text ? "text"
                                                          : "none";
    // The three layout digits run together in the order address, address-name-contact,
    // address-contact, so "001" is address-contact alone and "100" is what rows without --layout
    // get. The brackets hold suffix, interval, test address and line limit as raw text:
    // --delete-suffix=-q, --interval 3, --test-address t@x and --split -2 give [-q,3,t@x,-2]. The
    // -2 passes through unjudged at this stage.
    return "inputs=" + inputs + " output=" + form.outputPath + " layouts=" + flag(o.layoutAddress) +
           flag(o.layoutAddressNameContact) + flag(o.layoutAddressContact) +
           " dedupe=" + flag(o.removeDuplicates) + " order=" + flag(o.orderOutput) + order +
           " split=" + flag(o.splitOutput) + " test=" + flag(o.insertTestAddress) +
           " exclude=" + flag(o.excludeListed) + " suffix=" + flag(o.deleteSuffix) +
           " encoding=" + encoding + " fields=[" + form.fields.suffixText + "," +
           form.fields.intervalText + "," + form.fields.testAddress + "," +
           form.fields.maxLinesText + "] ignoreCase=" + (form.ignoreCase ? "1" : "0") +
           " quiet=" + (args.quiet ? "1" : "0") + " stats=" + stats;
}

// Each row goes through ParseCommandLine and then MakeJobForm, and the outcome of both is
// flattened by Describe. The rows vary where options stand, how values are attached and which
// words count as inputs, since those are the points where splitting the words can go wrong.
TEST(CommandLineTest, WordsDecideTheForm) {
    const struct {
        Words words;
        std::string form;
    } cases[] = {
        {{"a", "b", "-o", "o"},
         "inputs=a|b output=o layouts=100 dedupe=0 order=0random split=0 test=0 exclude=0 "
         "suffix=0 encoding=auto fields=[,,,] ignoreCase=0 quiet=0 stats=none"},
        {{"-o", "o", "a", "--layout", "address-contact", "--dedupe", "--order", "ascending",
          "--encoding", "gbk", "--ignore-case", "-q", "--stats"},
         "inputs=a output=o layouts=001 dedupe=1 order=1ascending split=0 test=0 exclude=0 "
         "suffix=0 encoding=gbk fields=[,,,] ignoreCase=1 quiet=1 stats=text"},
        {{"--layout=address-name-contact", "--order=random", "--encoding=utf-8", "--stats=json",
          "--output=o", "a"},
         "inputs=a output=o layouts=010 dedupe=0 order=1random split=0 test=0 exclude=0 "
         "suffix=0 encoding=utf-8 fields=[,,,] ignoreCase=0 quiet=0 stats=json"},
        {{"--split", "-2", "--test-address", "t@x", "--interval", "3", "--exclude", "ex.txt",
          "--delete-suffix=-q", "-o", "o", "a"},
         "inputs=a output=o layouts=100 dedupe=0 order=0random split=1 test=1 exclude=1 "
         "suffix=1 encoding=auto fields=[-q,3,t@x,-2] ignoreCase=0 quiet=0 stats=none"},
        // "--option=" is the option with an empty value; the next word stays a word of its own.
        {{"--split=", "--test-address=", "--interval=", "--exclude=", "--delete-suffix=", "-o", "o",
          "a"},
         "inputs=a output=o layouts=100 dedupe=0 order=0random split=1 test=1 exclude=1 "
         "suffix=1 encoding=auto fields=[,,,] ignoreCase=0 quiet=0 stats=none"},
        {{"-o", "o", "--split=", "a", "--temp-dir=", "b"},
         "inputs=a|b output=o layouts=100 dedupe=0 order=0random split=1 test=0 exclude=0 "
         "suffix=0 encoding=auto fields=[,,,] ignoreCase=0 quiet=0 stats=none"},
        // Words that CLI11 takes for input files stay whole, also when they end in "=".
        {{"-o", "o", "----x=", "--!y=", "-- z=", "a="},
         "inputs=----x=|--!y=|-- z=|a= output=o layouts=100 dedupe=0 order=0random split=0 "
         "test=0 exclude=0 suffix=0 encoding=auto fields=[,,,] ignoreCase=0 quiet=0 stats=none"},
        // Names in brackets are names, not lists, wherever they stand.
        {{"-o", "[o]", "[a,b]", "[]", "--split", "[2]", "--exclude=[ex]", "--", "[c]"},
         "inputs=[a,b]|[]|[c] output=[o] layouts=100 dedupe=0 order=0random split=1 test=0 "
         "exclude=1 suffix=0 encoding=auto fields=[,,,[2]] ignoreCase=0 quiet=0 stats=none"},
        // After "--" every word is an input file, also one that looks like an option.
        {{"-o", "o", "a", "--", "--dedupe", "--stats=json", "-q", "--split=", "--"},
         "inputs=a|--dedupe|--stats=json|-q|--split=|-- output=o layouts=100 dedupe=0 "
         "order=0random split=0 test=0 exclude=0 suffix=0 encoding=auto fields=[,,,] "
         "ignoreCase=0 quiet=0 stats=none"},
        // A format given with "=" wins over a bare --stats wherever it stands; the last one counts.
        {{"--stats=json", "--stats", "-o", "o", "a"},
         "inputs=a output=o layouts=100 dedupe=0 order=0random split=0 test=0 exclude=0 "
         "suffix=0 encoding=auto fields=[,,,] ignoreCase=0 quiet=0 stats=json"},
        {{"--stats=json", "-o", "o", "a", "--stats=text"},
         "inputs=a output=o layouts=100 dedupe=0 order=0random split=0 test=0 exclude=0 "
         "suffix=0 encoding=auto fields=[,,,] ignoreCase=0 quiet=0 stats=text"},
    };
    for (const auto& c : cases) {
        // All rows share the same checks, so the trace is what names the failing row in the
        // output.
        SCOPED_TRACE(testing::PrintToString(c.words));
        ParsedCommandLine parsed = ParseCommandLine(c.words);
        // This has to be an ASSERT, because the arguments are dereferenced below. A failure leaves
        // the test at once, so later rows are not run.
        ASSERT_TRUE(parsed.arguments) << parsed.err;
        // A successful parse writes to neither stream; joining the two texts checks both at once.
        EXPECT_EQ(parsed.out + parsed.err, "");
        FormResult made = MakeJobForm(*parsed.arguments, "GBK");
        ASSERT_TRUE(made.form) << made.error;
        // The user's encoding is handed over by the caller and must arrive unchanged, whatever
        // --encoding says. It is checked here because Describe prints only the choice made on the
        // command line.
        EXPECT_EQ(made.form->userEncoding, "GBK");
        EXPECT_EQ(Describe(*parsed.arguments, *made.form), c.form);
    }
}

// Help and version end with code 0 and text on standard output; a bad command line ends with code
// 2 and text on standard error. Help wins over a mistake elsewhere: "-h --bogus" still exits with
// 0 and reports no error.
TEST(CommandLineTest, EarlyEndsWriteToTheirStreamOnly) {
    // Every error row ends in this hint, including those whose message is about a value such as
    // --memory-limit.
    const std::string rerun = "\nRun with --help for more information.\n";
    // Errors are compared word for word, so a CLI11 update that rewords its messages would fail
    // these rows. The seed row uses 18446744073709551616, one more than the largest 64-bit
    // unsigned value, to show that it is refused and does not wrap to 0.
    const struct {
        Words words;
        int exitCode;
        std::string outStart;  // the start of standard output
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "Merges, cleans and orders e-mail address lists.\nUsage: sortwell-cli", ""},
        {{"-o", "o", "a", "-h", "--bogus"}, 0, "Merges, cleans", ""},
        {{"--version"}, 0, "sortwell-cli " SORTWELL_VERSION "\n", ""},
        {{"--bogus", "-o", "o", "a"},
         2,
         "",
         "The following argument was not expected: --bogus" + rerun},
        {{"--order", "up", "-o", "o", "a"}, 2, "", "--order: up not in {random,ascending}" + rerun},
        {{"--memory-limit=15K", "-o", "o", "a"},
         2,
         "",
         "--memory-limit: SIZE must be a number with K, M or G, at least 16K" + rerun},
        {{"--order", "[random]", "-o", "o", "a"},
         2,
         "",
         "--order: [random] not in {random,ascending}" + rerun},
        {{"-o", "o", "a", "--stats=xml"}, 2, "", "--stats: xml not in {text,json}" + rerun},
        {{"--stats=", "-o", "o", "a"}, 2, "", "--stats:  not in {text,json}" + rerun},
        {{"--seed=18446744073709551616", "-o", "o", "a"},
         2,
         "",
         "--seed: N must be a whole number from 0 to 18446744073709551615" + rerun},
        {{"a", "-o"}, 2, "", "--output: 1 required TEXT missing" + rerun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        ParsedCommandLine parsed = ParseCommandLine(c.words);
        EXPECT_FALSE(parsed.arguments);
        EXPECT_EQ(parsed.exitCode, c.exitCode);
        // An empty start needs its own check: every string starts with the empty string, so
        // starts_with would accept stray output on an error row.
        if (c.outStart.empty()) {
            EXPECT_EQ(parsed.out, "");
        } else {
            EXPECT_TRUE(parsed.out.starts_with(c.outStart)) << parsed.out;
        }
        EXPECT_EQ(parsed.err, c.err);
    }
}

// These lines all parse; it is MakeJobForm that turns them down. Inputs are checked before the
// output, so an empty command line, which lacks both, reports the missing files. An empty
// --output= counts as no output, and "-" is counted across the inputs and --exclude together.
TEST(CommandLineTest, FormNeedsInputsThenOutput) {
    const std::pair<Words, std::string> cases[] = {
        {{}, "请添加文件!"},
        {{"-o", "o"}, "请添加文件!"},
        {{"a"}, "sortwell-cli: -o OUTPUT is required (see --help)"},
        {{"a", "--output="}, "sortwell-cli: -o OUTPUT is required (see --help)"},
        // Standard input is read once; standard output takes one file only.
        {{"-", "a", "-", "-o", "o"}, "sortwell-cli: standard input (-) can be read only once"},
        {{"-", "--exclude", "-", "-o", "o"},
         "sortwell-cli: standard input (-) can be read only once"},
        {{"a", "-o", "-", "--split", "3"},
         "sortwell-cli: --split writes several files, not standard output (-o -)"},
    };
    for (const auto& [words, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        ParsedCommandLine parsed = ParseCommandLine(words);
        // Parsing must succeed first, which pins the refusal to the form step and makes the
        // dereference below valid.
        ASSERT_TRUE(parsed.arguments) << parsed.err;
        FormResult made = MakeJobForm(*parsed.arguments, "UTF-8");
        EXPECT_FALSE(made.form);
        EXPECT_EQ(made.error, error);
    }
}

// The limit, the temporary directory and the seed skip the form: ApplyRunArguments copies them
// from the parsed arguments into settings already built from the form.
TEST(CommandLineTest, MemoryLimitAndTempDirReachTheSettings) {
    const struct {
        Words words;
        // Empty means the option was not given. Sizes count in powers of 1024 and take either
        // letter case and an optional B: 16K is 16384, the smallest size accepted, 2g is
        // 2147483648 and 512MB is 536870912.
        std::optional<uint64_t> budget;
        std::string tempParent;
        // A seed of 0 is a real seed and must stay distinct from no seed, hence the optional.
        std::optional<uint64_t> seed;
    } cases[] = {
        {{}, std::nullopt, "", std::nullopt},
        {{"--memory-limit", "16K"}, uint64_t{16} << 10, "", std::nullopt},
        {{"--memory-limit=2g", "--temp-dir", "/var/tmp"}, uint64_t{2} << 30, "/var/tmp",
         std::nullopt},
        {{"--temp-dir=", "--memory-limit", "512MB"}, uint64_t{512} << 20, "", std::nullopt},
        {{"--seed", "0"}, std::nullopt, "", 0},
        {{"--seed=18446744073709551615"}, std::nullopt, "", UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        Words words = c.words;
        // Without an output and an input MakeJobForm would refuse the line, so they are added here
        // and the rows list only the words under test.
        words.insert(words.end(), {"-o", "o", "a"});
        ParsedCommandLine parsed = ParseCommandLine(words);
        ASSERT_TRUE(parsed.arguments) << parsed.err;
        FormResult made = MakeJobForm(*parsed.arguments, "UTF-8");
        ASSERT_TRUE(made.form) << made.error;
        SettingsResult built = BuildJobSettings(*made.form);
        ASSERT_TRUE(built.settings);
        // The marker proves that the directory is overwritten even when --temp-dir is missing or
        // empty. Without it, a field that started out empty would pass those rows untouched.
        built.settings->tempParent = "before";
        ApplyRunArguments(*parsed.arguments, *built.settings);
        EXPECT_EQ(built.settings->memoryBudget, c.budget);
        EXPECT_EQ(built.settings->tempParent, c.tempParent);
        EXPECT_EQ(built.settings->randomSeed, c.seed);
    }
}

}  // namespace
}  // namespace sortwell::cli

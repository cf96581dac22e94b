// End-to-end runs of sortwell-cli on what a record is: its key as read, the same in memory and
// in runs on disk, and the options of its format as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"

namespace {

class RecordModelTest : public CliTest {};

// A CSV field as an export writes it: quoted when it holds the delimiter, a quote or a line end.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Keys that hold every byte the job must keep in a line of its own, beside their neighbours in
// byte order, and GBK text.
const std::vector<std::string> kAwkwardKeys = {
    "J,J", "J\tM", "J+K", "J*K", "J-K", "J\x01K", "J\x02K", "J\rK", "J\nK", "J\x0bK",
    "J\x0cK", "J\x0eK", "J\x1bK", "J\x1cK", "J\"K", "J", "J,", "J,,", "J+", "J++",
    "\xd5\xc5\xc8\xfd@x.com", "\xd5\xc5,\xc8\xfd@x.com", "a@x.com", "A@x.com", "J K",
    "\xd5\xc5\r\n\xc8\xfd",
};

TEST_F(RecordModelTest, KeysAreOrderedByTheirBytesInMemoryAndOnDisk) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int keyColumn;  // where the key stands in each record
    };
    const std::vector<Case> cases = {
        {"first column", {"--csv"}, 1},
        {"second column", {"--csv", "--key-column", "2"}, 2},
        {"with repeats dropped", {"--csv", "--dedupe"}, 1},
    };
    for (const Case& c : cases) {
        for (const bool onDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (onDisk ? ", on disk" : ", in memory"));
            // Each key twice, the second time with another name; the records in reverse order.
            std::string input;
            std::vector<std::pair<std::string, std::string>> records;  // key, line as written
            for (int copy = 0; copy < 2; ++copy) {
                for (size_t i = kAwkwardKeys.size(); i-- > 0;) {
                    const std::string other = "n" + std::to_string(copy) + std::to_string(i);
                    const std::string line = c.keyColumn == 1
                                                 ? CsvField(kAwkwardKeys[i]) + "," + other
                                                 : other + "," + CsvField(kAwkwardKeys[i]);
                    records.emplace_back(kAwkwardKeys[i], line);
                    input += line + "\r\n";
                }
            }
            WriteFile(Path("in.csv"), input);
            std::stable_sort(records.begin(), records.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            const bool dedupe =
                std::find(c.options.begin(), c.options.end(), "--dedupe") != c.options.end();
            std::string expected;
            for (size_t i = 0; i < records.size(); ++i) {
                if (dedupe && i > 0 && records[i].first == records[i - 1].first) continue;
                expected += records[i].second + "\r\n";
            }
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--order", "ascending", "--layout", "address-name-contact",
                                     "-o", "out.csv", "in.csv"});
            if (onDisk) args.insert(args.begin(), {"--memory-limit", "16K"});
            const Result r = Run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadFile(Path("out.csv")), expected);
        }
    }
}

TEST_F(RecordModelTest, FormatOptionsCountAsGivenWhateverTheirValue) {
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{}, "a@x.com,1\r\n"},  // the plain format: address, name, contact
        {{"--delimiter", ","}, "a@x.com,,1,extra\r\n"},
        {{"--key-column", "1"}, "a@x.com,,1,extra\r\n"},
        {{"--csv"}, "a@x.com,,1,extra\r\n"},
    };
    WriteFile(Path("in.txt"), "a@x.com,,1,extra\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--layout", "address-name-contact", "-o", "out.txt", "in.txt"});
        const Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(Path("out.txt")), c.output);
    }
}

}  // namespace

namespace {

TEST_F(RecordModelTest, ExportsKeepTheirByteOrderMark) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::vector<std::string> inputs;  // contents of in0.csv, in1.csv, ...
        std::vector<std::string> options;
        std::string output;
    };
    const std::vector<Case> cases = {
        // The mark is not part of the header's first name, and goes back on the output.
        {"header", {mark + "email,name\r\na@x.com,A\r\n"}, {"--header"},
         mark + "email,name\r\na@x.com,A\r\n"},
        // Nor of the first address: it is a repeat of the same address in the second file,
        // and the exclusion list finds it.
        {"repeat", {mark + "a@x.com,A\r\nb@x.com,B\r\n", "a@x.com,C\r\n"}, {"--dedupe"},
         mark + "a@x.com,A\r\nb@x.com,B\r\n"},
        {"excluded", {mark + "a@x.com,A\r\nb@x.com,B\r\n"}, {"--exclude", "ex.txt"},
         mark + "b@x.com,B\r\n"},
        // Only the first input decides whether the output has one.
        {"second input", {"b@x.com,B\r\n", mark + "a@x.com,A\r\n"}, {"--order", "ascending"},
         "a@x.com,A\r\nb@x.com,B\r\n"},
    };
    WriteFile(Path("ex.txt"), "a@x.com\r\n");
    for (const Case& c : cases) {
        for (const bool onDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (onDisk ? ", on disk" : ", in memory"));
            std::vector<std::string> args = {"--csv", "--layout", "address-name-contact", "-o",
                                             "out.csv"};
            if (onDisk) args.insert(args.end(), {"--memory-limit", "16K"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            for (size_t i = 0; i < c.inputs.size(); ++i) {
                const std::string name = "in" + std::to_string(i) + ".csv";
                WriteFile(Path(name), c.inputs[i]);
                args.push_back(name);
            }
            const Result r = Run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadFile(Path("out.csv")), c.output);
        }
    }
}

TEST_F(RecordModelTest, ByteSubBeforeTheEndIsReportedWithLineAndBytesLeft) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> options;
        std::string output;
        std::string report;  // empty: nothing is said
    };
    const std::vector<Case> cases = {
        {"mid-file", "a@x\r\nb@x\r\n\x1A" "c@x\r\nd@x\r\n", {}, "a@x\r\nb@x\r\n",
         "in.txt: 第3行，其后10字节未读取"},
        {"mid-line", "a@x\r\nb@x\x1A" "c@x\r\n", {}, "a@x\r\nb@x\r\n",
         "in.txt: 第2行，其后5字节未读取"},
        {"last byte", "a@x\r\nb@x\r\n\x1A", {}, "a@x\r\nb@x\r\n", ""},
        {"csv with header", "email\r\na@x\r\n\"b\r\n@x\"\r\n\x1A" "c@x\r\n", {"--csv", "--header"},
         "email\r\na@x\r\n\"b\r\n@x\"\r\n", "in.txt: 第5行，其后5字节未读取"},
        {"header, plain", "email\r\na@x\r\n\x1A" "c@x\r\n", {"--header"}, "email\r\na@x\r\n",
         "in.txt: 第3行，其后5字节未读取"},
    };
    for (const Case& c : cases) {
        for (const bool onDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (onDisk ? ", on disk" : ", in memory"));
            WriteFile(Path("in.txt"), c.input);
            std::vector<std::string> args = {"-q", "--dedupe", "-o", "out.txt"};
            if (onDisk) args.insert(args.end(), {"--memory-limit", "16K"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("in.txt");
            const Result r = Run(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;  // the rule stands: the byte ends the file
            EXPECT_EQ(ReadFile(Path("out.txt")), c.output);
            if (c.report.empty()) {
                EXPECT_EQ(r.err.find("0x1A"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(r.err.find("数据文件在字节0x1A处提前结束! " + c.report),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

}  // namespace

namespace {

TEST_F(RecordModelTest, StatsSayHowTheJobEndedAndCountWhatReachedAFile) {
    WriteFile(Path("in.txt"), "a@x\r\nb@x\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"succeeded", {"-o", "out.txt", "in.txt"}, 0,
         R"({"lines_read":2,"records_kept":2,"duplicates_removed":0,"excluded":0,"suffix_dropped":0,"test_lines":0,"lines_written":2,"files_written":1,"outcome":"succeeded"})"},
        {"an input left out", {"-o", "out.txt", "in.txt", "missing.txt"}, 3,
         R"({"lines_read":2,"records_kept":2,"duplicates_removed":0,"excluded":0,"suffix_dropped":0,"test_lines":0,"lines_written":2,"files_written":1,"outcome":"partial"})"},
        {"a device that takes nothing", {"-o", "/dev/full", "in.txt"}, 1,
         R"({"lines_read":2,"records_kept":0,"duplicates_removed":0,"excluded":0,"suffix_dropped":0,"test_lines":0,"lines_written":0,"files_written":0,"outcome":"failed"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-q", "--stats=json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.json + "\n");
    }
}

TEST_F(RecordModelTest, StandardOutputThatIsAnInputIsRefused) {
    WriteFile(Path("in.txt"), "a@x\r\nb@x\r\n");
    // The shell's `>> in.txt`: standard output appends to the input.
    const int out = ::open(Path("in.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    for (const std::vector<std::string>& inputs :
         std::vector<std::vector<std::string>>{{"in.txt"}, {"./in.txt"}, {"other.txt", "in.txt"}}) {
        WriteFile(Path("other.txt"), "c@x\r\n");
        std::vector<std::string> args = {"-o", "-"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Result r = RunWithStdout(args, out);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("打开文件失败! " + inputs.back() + ": input file is output file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(Path("in.txt")), "a@x\r\nb@x\r\n");
    }
    ::close(out);
}

}  // namespace

namespace {

TEST_F(RecordModelTest, AUtf8LocaleSeesC1ControlsAndStrayBytesEscaped) {
    struct Case {
        const char* locale;
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // A terminal's CSI as a C1 control, a byte that is not UTF-8, then text that is.
        {"C.UTF-8", "x\xc2\x9b" "2J\xff\xe8\xbe\x93.txt", "x\\xc2\\x9b2J\\xff\xe8\xbe\x93.txt"},
        {"C.UTF-8", "\xe0\x80\xaf\xed\xa0\x80.txt", "\\xe0\\x80\\xaf\\xed\\xa0\\x80.txt"},
        // Outside UTF-8 the bytes stand: GBK's own characters use them.
        {"C", "x\xc2\x9b\xd5\xc5.txt", "x\xc2\x9b\xd5\xc5.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        locale_ = c.locale;
        const Result r = Run({"-o", "out.txt", c.name});
        EXPECT_NE(r.err.find("打开数据文件失败! " + c.shown + ": "), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// A key is checked, and the suffix looked for, as it was read: the bytes the job holds in
// another form (a comma, a plus sign) count as themselves.
TEST_F(RecordModelTest, KeysAreFilteredAsTheyWereRead) {
    WriteFile(Path("in.csv"),
              "\"a,b@x.com\",1\r\na+b@x.com,2\r\n\"c\nd@x.com\",3\r\ne@x.com,4\r\n");
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"--drop-invalid"}, "a+b@x.com,2\r\ne@x.com,4\r\n"},
        {{"--delete-suffix", "+b@"}, "\"a,b@x.com\",1\r\n\"c\nd@x.com\",3\r\ne@x.com,4\r\n"},
        {{"--delete-suffix", ",b@"}, "a+b@x.com,2\r\n\"c\nd@x.com\",3\r\ne@x.com,4\r\n"},
    };
    for (const Case& c : cases) {
        for (const bool onDisk : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.options) + (onDisk ? ", on disk" : ""));
            std::vector<std::string> args = {"--csv", "--layout", "address-name-contact", "-o",
                                             "out.csv"};
            if (onDisk) args.insert(args.end(), {"--memory-limit", "16K"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("in.csv");
            const Result r = Run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadFile(Path("out.csv")), c.output);
        }
    }
}

}  // namespace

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

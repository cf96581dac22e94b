// The removed-records file on random jobs, against a model of the rules written out here: the
// suffix first, then repeats (named by the first record of their address, which may itself be
// excluded), then the exclusion list. What is written and what is removed make up what was read.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "cli_fixture.h"

namespace {

struct ModelRecord {
    std::string address;
    std::string text;   // as the input holds it, line end included
    std::string input;  // as named on the command line
    uint64_t line = 0;  // where it starts
};

struct ModelJob {
    bool csv = false;
    bool header = false;
    bool dedupe = false;
    bool ignoreCase = false;
    bool exclude = false;
    bool suffix = false;
    std::string order;  // empty, "ascending" or "random"
    // Every field written (address-name-contact): CSV lines that need no change are taken as
    // they were read, and repeats must still name the line where their first record starts.
    bool wholeRecords = false;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A field as the CSV format writes it: quoted when it holds the delimiter, a quote or a line end.
std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

class RemovedModelTest : public CliTest {
  protected:
    // Makes the inputs' text: records from a small pool of addresses (so that they repeat, in
    // other letter cases too), some that hold the suffix, some unique; with --csv addresses
    // that need quotes and names that span lines.
    std::vector<ModelRecord> MakeInput(std::mt19937& random, const ModelJob& job,
                                       const std::string& name, size_t count, std::string& text) {
        static const std::vector<std::string> plainPool = {"a@x", "A@X", "b@x", "B@x",
                                                           "spam@x", "e@x", "out@x", "OUT@x"};
        std::vector<std::string> pool = plainPool;
        if (job.csv) pool.insert(pool.end(), {"c,d@x", "q\"t@x", "C,D@x"});
        std::vector<ModelRecord> records;
        uint64_t line = 1;
        if (job.header) {
            text += "email,name\n";
            ++line;
        }
        for (size_t i = 0; i < count; ++i) {
            ModelRecord r;
            r.address = random() % 10 < 7 ? pool[random() % pool.size()]
                                          : "u" + std::to_string(random() % 100000) + "@x";
            std::string nameField = "n" + std::to_string(i);
            if (job.csv && random() % 4 == 0) nameField = "\"first\nsecond\"";
            r.text = (job.csv ? CsvField(r.address) : r.address) + "," + nameField + "\n";
            r.input = name;
            r.line = line;
            line += static_cast<uint64_t>(std::count(r.text.begin(), r.text.end(), '\n'));
            text += r.text;
            records.push_back(r);
        }
        return records;
    }
};

TEST_F(RemovedModelTest, RandomJobsMatchTheModel) {
    std::mt19937 random(20261218);
    const std::set<std::string> exclusions = {"b@x", "out@x", "c,d@x"};
    for (int round = 0; round < 36; ++round) {
        ModelJob job;
        job.csv = round % 2 == 1;
        job.header = job.csv && random() % 2 == 0;
        job.dedupe = random() % 4 != 0;
        job.ignoreCase = random() % 2 == 0;
        job.exclude = random() % 3 != 0;
        job.suffix = random() % 2 == 0;
        // Each order takes other ways to the same decisions: repeats by hash, by the sort, in
        // the merges of runs on disk.
        job.order = std::vector<std::string>{"", "ascending", "random"}[(round / 3) % 3];
        job.wholeRecords = round % 3 != 1;
        const bool tiny = round % 4 >= 2;
        const bool standardInput = round % 3 == 0;
        const bool outputIsInput = round % 5 == 1;
        // The exclusion list through a pipe, which can be read only once.
        const bool exclusionPipe = job.exclude && !standardInput && (round / 2) % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (job.csv ? " csv" : "") +
                     (job.header ? " header" : "") + (job.dedupe ? " dedupe" : "") +
                     (job.ignoreCase ? " ignore-case" : "") + (job.exclude ? " exclude" : "") +
                     (job.suffix ? " suffix" : "") + " order " + job.order +
                     (job.wholeRecords ? " whole" : "") + (tiny ? " 16K" : "") +
                     (standardInput ? " stdin" : "") + (outputIsInput ? " -o input" : "") +
                     (exclusionPipe ? " exclusion pipe" : ""));
        for (const std::string& file : Files()) fs::remove_all(Path(file));

        std::vector<std::string> names = {"in0.txt", "in1.txt", "in2.txt"};
        if (standardInput) names[1] = "-";
        std::vector<ModelRecord> read;
        for (const std::string& name : names) {
            std::string text;
            const size_t count = tiny ? 200 + random() % 200 : random() % 40;
            const std::vector<ModelRecord> records = MakeInput(random, job, name, count, text);
            read.insert(read.end(), records.begin(), records.end());
            WriteFile(Path(name == "-" ? "stdin.txt" : name), text);
        }
        stdin_ = standardInput ? Path("stdin.txt").string() : "/dev/null";
        const std::string exclusionText = job.csv ? "b@x\nout@x\n\"c,d@x\"\n" : "b@x\nout@x\n";
        WriteFile(Path("ex.txt"), exclusionText);
        if (exclusionPipe) {
            ASSERT_EQ(mkfifo(Path("ex.pipe").c_str(), 0600), 0);
            stdin_ = Path("ex.pipe").string();  // opened without waiting: the test holds it too
        }

        std::vector<std::string> args = {
            "-q",        "--stats=json", "--layout",
            job.wholeRecords ? "address-name-contact" : "address", "--removed", "removed.txt",
            "-o",        outputIsInput ? "in0.txt" : "out.txt"};
        if (!job.order.empty()) args.insert(args.end(), {"--order", job.order, "--seed", "11"});
        if (job.csv) args.push_back("--csv");
        if (job.header) args.push_back("--header");
        if (job.dedupe) args.push_back("--dedupe");
        if (job.ignoreCase) args.push_back("--ignore-case");
        if (job.exclude)
            args.insert(args.end(), {"--exclude", exclusionPipe ? "/dev/stdin" : "ex.txt"});
        if (job.suffix) args.insert(args.end(), {"--delete-suffix", "pam"});
        if (tiny) args.insert(args.end(), {"--memory-limit", "16K", "--temp-dir", "tmp"});
        fs::create_directories(Path("tmp"));
        args.insert(args.end(), names.begin(), names.end());

        // The model.
        std::string header, removed;
        std::vector<std::pair<std::string, std::string>> written;  // address, line
        std::map<std::string, size_t> reasons;
        if (job.header) {
            header = job.wholeRecords ? "email,name\r\n" : "email\r\n";
            removed = job.wholeRecords ? "email,name,reason\r\n" : "email,reason\r\n";
        }
        std::map<std::string, const ModelRecord*> first;
        std::set<std::string> folded;
        for (const std::string& entry : exclusions)
            folded.insert(job.ignoreCase ? Lower(entry) : entry);
        size_t kept = 0;
        for (const ModelRecord& r : read) {
            const std::string out = job.wholeRecords ? r.text.substr(0, r.text.size() - 1)
                                    : job.csv        ? CsvField(r.address)
                                                     : r.address;
            const std::string key = job.ignoreCase ? Lower(r.address) : r.address;
            std::string reason;
            if (job.suffix && Lower(r.address).find("pam", 1) != std::string::npos) {
                reason = "suffix";
            } else if (const auto it = first.find(key); job.dedupe && it != first.end()) {
                reason = "repeat:" + it->second->input + ":" + std::to_string(it->second->line);
            } else {
                first.emplace(key, &r);
                if (job.exclude && folded.contains(key)) reason = "excluded";
            }
            if (reason.empty()) {
                written.emplace_back(r.address, out + "\r\n");
                ++kept;
            } else {
                removed += out + "," + (job.csv ? CsvField(reason) : reason) + "\r\n";
                ++reasons[reason.substr(0, reason.find(':'))];
            }
        }
        // Ascending goes by the address bytes, equal ones in reading order; a shuffle is
        // compared as the lines it holds.
        if (job.order == "ascending") {
            std::stable_sort(written.begin(), written.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        std::vector<std::string> writtenLines;
        for (const auto& [address, line] : written) writtenLines.push_back(line);
        if (job.order == "random") std::sort(writtenLines.begin(), writtenLines.end());

        // The list waits in the pipe; its end comes once the job has opened it (the check of
        // the file before the job only opens it).
        int pipe = -1;
        if (exclusionPipe) {
            pipe = open(Path("ex.pipe").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(pipe, 0);
            ASSERT_EQ(write(pipe, exclusionText.data(), exclusionText.size()),
                      ssize_t(exclusionText.size()));
        }
        const pid_t pid = Spawn(args);
        if (pipe >= 0) {
            WaitUntil([&] {
                // Open as its standard input, and by the job.
                return Ended(pid) || (JobStarted(pid) && TimesOpen(pid, Path("ex.pipe")) == 2);
            });
            close(pipe);
        }
        const Result r = Finish(pid);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string output = ReadFile(Path(outputIsInput ? "in0.txt" : "out.txt"));
        ASSERT_EQ(output.substr(0, header.size()), header);
        std::vector<std::string> lines;
        for (size_t at = header.size(); at < output.size();) {
            const size_t end = output.find("\r\n", at) + 2;
            lines.push_back(output.substr(at, end - at));
            at = end;
        }
        if (job.order == "random") std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, writtenLines);
        // The counts are those of the same decisions.
        const auto count = [&](const std::string& key) -> size_t {
            const size_t at = r.out.find("\"" + key + "\":");
            if (at == std::string::npos) return SIZE_MAX;
            return std::stoul(r.out.substr(at + key.size() + 3));
        };
        EXPECT_EQ(count("lines_read"), read.size());
        EXPECT_EQ(count("records_kept"), kept);
        EXPECT_EQ(count("duplicates_removed"), reasons["repeat"]);
        EXPECT_EQ(count("excluded"), reasons["excluded"]);
        EXPECT_EQ(count("suffix_dropped"), reasons["suffix"]);
        const std::string made = ReadFile(Path("removed.txt"));
        EXPECT_EQ(made, removed);
        // Records end in CR LF; a name over two lines holds a LF of its own.
        size_t removedLines = 0;
        for (size_t at = made.find("\r\n"); at != std::string::npos; at = made.find("\r\n", at + 2))
            ++removedLines;
        if (job.header) --removedLines;
        EXPECT_EQ(kept + removedLines, read.size());
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
        // The notes change nothing of the output: the same job without them writes the same
        // bytes (a shuffle with its seed included).
        if (!standardInput && !exclusionPipe && !outputIsInput) {
            std::vector<std::string> without = args;
            const auto at = std::find(without.begin(), without.end(), "--removed");
            without.erase(at, at + 2);
            *std::find(without.begin(), without.end(), "out.txt") = "plain.txt";
            const Result plain = Run(without);
            ASSERT_EQ(plain.exitCode, 0) << plain.err;
            EXPECT_EQ(ReadFile(Path("plain.txt")), output);
        }
    }
}

}  // namespace

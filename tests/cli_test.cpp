// End-to-end runs of sortwell-cli on small fixtures: options, messages, exit codes and bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "sortwell_version.h"

extern char** environ;

namespace {

TEST_F(CliTest, HelpAndVersion) {
    Result help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--layout", "--dedupe", "--order", "--split", "--test-address", "--interval", "--exclude",
          "--delete-suffix", "--encoding", "--memory-limit", "--temp-dir", "--quiet", "--seed",
          "--no-clobber", "-o,--output FILE", "--split N", "--memory-limit SIZE", "--temp-dir DIR",
          "--delete-suffix TEXT", "--drop-invalid", "; 3 written, but an input was"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // Within 80 columns, a Chinese character taking two.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        size_t columns = 0;
        for (size_t i = 0; i < line.size(); ++columns) {
            const auto lead = static_cast<unsigned char>(line[i]);
            const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (length >= 3) ++columns;
            i += length;
        }
        EXPECT_LE(columns, 80u) << line;
    }
    Result version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version from project() in CMakeLists.txt, printed as it always was.
    EXPECT_EQ(version.out, "sortwell-cli " SORTWELL_VERSION "\n");
}

TEST_F(CliTest, ValidationMessagesInOrder) {
    WriteFile(Path("in.txt"), "a@x.com\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-o", "out.txt"}, "请添加文件!\n"},
        {{"--test-address", "t@x", "-o", "out.txt", "in.txt"}, "间隔行数不能为空!\n"},
        {{"--test-address", "t@x", "--interval", " ", "-o", "out.txt", "in.txt"},
         "间隔行数不能为空!\n"},
        {{"--test-address", "t@x", "--interval", "0", "-o", "out.txt", "in.txt"},
         "间隔行数不能为0!\n"},
        // A value that is not a whole number is named as such, in the place of its check.
        {{"--test-address", "t@x", "--interval", "abc", "-o", "out.txt", "in.txt"},
         "间隔行数不是数字!\n"},
        {{"--test-address", "t@x", "--interval", "3x", "-o", "out.txt", "in.txt"},
         "间隔行数不是数字!\n"},
        {{"--split", "abc", "-o", "out.txt", "in.txt"}, "最大行数不是数字!\n"},
        {{"--split", " 7 lines", "--exclude", "", "-o", "out.txt", "in.txt"},
         "最大行数不是数字!\n"},
        {{"--split", "abc", "--test-address", "t@x", "-o", "out.txt", "in.txt"},
         "间隔行数不能为空!\n"},
        {{"--split", "abc", "--test-address", "t@x", "--interval", "0", "-o", "out.txt",
          "in.txt"},
         "间隔行数不能为0!\n"},
        {{"--interval", "abc", "--split", "0", "-o", "out.txt", "in.txt"}, "最大行数不能为0!\n"},
        {{"--test-address", "t@x", "--interval", "-5", "-o", "out.txt", "in.txt"},
         "间隔行数不能为负数!\n"},
        {{"--split", "", "-o", "out.txt", "in.txt"}, "最大行数不能为空!\n"},
        {{"--split", "0", "-o", "out.txt", "in.txt"}, "最大行数不能为0!\n"},
        {{"--split=-2", "-o", "out.txt", "in.txt"}, "最大行数不能为负数!\n"},
        {{"--exclude", "", "-o", "out.txt", "in.txt"}, "排除文件不能为空!\n"},
        {{"--exclude", "missing.txt", "-o", "out.txt", "in.txt"},
         "打开排除文件失败! missing.txt: No such file or directory\n排除文件不能为空!\n"},
        {{"--exclude", "", "--split", "0", "--test-address", "", "-o", "out.txt", "in.txt"},
         "间隔行数不能为空!\n"},
        {{"--exclude", "", "--split", "0", "-o", "out.txt", "in.txt"}, "最大行数不能为0!\n"},
        // "--option=" is an empty value too; the next word stays an input.
        {{"-o", "out.txt", "--exclude=", "in.txt"}, "排除文件不能为空!\n"},
        {{"-o", "out.txt", "--split=", "in.txt"}, "最大行数不能为空!\n"},
        {{"--test-address", "t", "--interval=", "-o", "out.txt", "in.txt"}, "间隔行数不能为空!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(Path("out.txt")));
    }
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    WriteFile(Path("in.txt"), "a@x.com\n");
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--layout", "name", "-o", "out.txt", "in.txt"},
                                               {"--order", "descending", "-o", "out.txt", "in.txt"},
                                               {"--encoding", "latin1", "-o", "out.txt", "in.txt"},
                                               {"--bogus", "-o", "out.txt", "in.txt"},
                                               {"--memory-limit", "15K", "-o", "out.txt", "in.txt"},
                                               {"--memory-limit", "2X", "-o", "out.txt", "in.txt"},
                                               {"--seed", "x", "-o", "out.txt", "in.txt"},
                                               {"--seed", "-1", "-o", "out.txt", "in.txt"},
                                               {"--split", "2", "-o", "-", "in.txt"},
                                               {"-o", "out.txt", "-", "in.txt", "-"},
                                               {"in.txt"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(CliTest, WholeJobWithEveryOption) {
    // GBK names; "李" is C0 EE, "王" is CD F5.
    WriteFile(Path("a.txt"),
              "b@qq.com,\xC0\xEE,\xCD\xF5\r\nA@x.com,,Li\r\nz@spam.net,Z\r\nb@qq.com,dup\r\n");
    WriteFile(Path("b.txt"),
              "c@x.com,C\nB@qq.com\na@x.com,A,\n\x1A"
              "after@eof\n");
    WriteFile(Path("ex.txt"), "c@x.com\r\n");
    Result r = Run({"--dedupe", "--order", "ascending", "--layout", "address-name-contact",
                    "--exclude", "ex.txt", "--delete-suffix", "SPAM", "--test-address", "测试@x",
                    "--interval", "2", "--split", "3", "-o", "out.txt", "a.txt", "b.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("输出成功"), std::string::npos);
    EXPECT_NE(r.err.find("状态：完成!"), std::string::npos);
    // The typed test address is converted to GBK, the lists' code page.
    const std::string test = "\xB2\xE2\xCA\xD4@x\r\n";
    EXPECT_EQ(ReadFile(Path("out.txt")), "A@x.com,Li\r\nB@qq.com\r\n" + test);
    EXPECT_EQ(ReadFile(Path("out1.txt")), "a@x.com,A\r\nb@qq.com,\xC0\xEE,\xCD\xF5\r\n" + test);
    // The last record is excluded, but it remained when the second file filled up.
    EXPECT_EQ(ReadFile(Path("out2.txt")), "");
    EXPECT_FALSE(fs::exists(Path("out3.txt")));
}

TEST_F(CliTest, QuietShowsOnlyMessages) {
    WriteFile(Path("in.txt"), "a@x.com\n");
    Result r = Run({"-q", "-o", "out.txt", "in.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "输出成功\n");
    EXPECT_EQ(ReadFile(Path("out.txt")), "a@x.com\r\n");
}

// --stats prints the job's counts after it, as lines or as one JSON object.
TEST_F(CliTest, StatsCountEveryStepOfAJob) {
    WriteFile(Path("in.txt"), "b@x,1\na@x,2\nb@x,3\ny.spam@x\nout@x\nA@x,4\n");
    WriteFile(Path("ex.txt"), "out@x\n");
    struct Case {
        std::vector<std::string> args;
        std::string json;
    } cases[] = {
        {{"--stats=json"},
         R"({"lines_read":6,"records_kept":6,"duplicates_removed":0,"excluded":0,"suffix_dropped":0,"test_lines":0,"lines_written":6,"files_written":1,"outcome":"succeeded"})"},
        {{"--stats=json", "--dedupe", "--order", "ascending", "--exclude", "ex.txt",
          "--delete-suffix", "spam"},
         R"({"lines_read":6,"records_kept":3,"duplicates_removed":1,"excluded":1,"suffix_dropped":1,"test_lines":0,"lines_written":3,"files_written":1,"outcome":"succeeded"})"},
        {{"--stats=json", "--dedupe", "--ignore-case", "--split", "1", "--test-address", "t@t",
          "--interval", "1"},
         R"({"lines_read":6,"records_kept":4,"duplicates_removed":2,"excluded":0,"suffix_dropped":0,"test_lines":4,"lines_written":8,"files_written":4,"outcome":"succeeded"})"},
        {{"--stats=json", "--exclude", "ex.txt", "--ignore-case"},
         R"({"lines_read":6,"records_kept":5,"duplicates_removed":0,"excluded":1,"suffix_dropped":0,"test_lines":0,"lines_written":5,"files_written":1,"outcome":"succeeded"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-q", "-o", "out.txt", "in.txt"};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        Result r = Run(args);
        EXPECT_EQ(r.exitCode, 0);
        // The JSON line is all of standard output, so that it can be piped.
        EXPECT_EQ(r.err, "输出成功\n");
        EXPECT_EQ(r.out, c.json + "\n");
    }
    Result text = Run({"-q", "--stats", "--dedupe", "-o", "out.txt", "in.txt"});
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err,
              "输出成功\nlines read: 6\nrecords kept: 5\nrepeats removed: 1\nexcluded: 0\n"
              "dropped by suffix: 0\ntest lines inserted: 0\nlines written: 5\nfiles written: 1\n");
    // "--stats" takes no word after it: the next one is still an input.
    Result next = Run({"-q", "--stats", "in.txt", "-o", "out.txt"});
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(Run({"--stats=xml", "-o", "out.txt", "in.txt"}).exitCode, 2);
}

// --ignore-case: repeats and excluded addresses match whatever their letters' case; the first
// record stays as it stood, and ascending order is still byte order.
TEST_F(CliTest, IgnoreCaseFoldsOnlyForMatching) {
    WriteFile(Path("in.txt"), "b@X.com,1\nB@x.COM,2\nA@x.com,3\na@x.com,4\nOut@x\n");
    WriteFile(Path("ex.txt"), "OUT@X\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--dedupe"}, "b@X.com,1\r\nB@x.COM,2\r\nA@x.com,3\r\na@x.com,4\r\nOut@x\r\n"},
        {{"--dedupe", "--ignore-case"}, "b@X.com,1\r\nA@x.com,3\r\nOut@x\r\n"},
        {{"--dedupe", "--ignore-case", "--order", "ascending"}, "A@x.com,3\r\nOut@x\r\nb@X.com,1\r\n"},
        {{"--exclude", "ex.txt"}, "b@X.com,1\r\nB@x.COM,2\r\nA@x.com,3\r\na@x.com,4\r\nOut@x\r\n"},
        {{"--exclude", "ex.txt", "--ignore-case"},
         "b@X.com,1\r\nB@x.COM,2\r\nA@x.com,3\r\na@x.com,4\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-q", "--layout", "address-name-contact", "-o", "out.txt",
                                         "in.txt"};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args).exitCode, 0);
        EXPECT_EQ(ReadFile(Path("out.txt")), c.out);
    }
}

TEST_F(CliTest, JobsWithoutOutputExitWithOne) {
    WriteFile(Path("in.txt"), "a@spam.net\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-q", "--delete-suffix", "spam", "-o", "out.txt", "in.txt"}, "邮址全部被排除!!\n"},
        {{"-q", "--delete-suffix", "spam", "--order", "ascending", "-o", "out.txt", "in.txt"},
         "邮址全部被排除!\n"},
        // Failures name the file and the system's reason.
        {{"-q", "-o", "/dev/full", "in.txt"}, "写入文件失败! /dev/full: No space left on device\n"},
        {{"-q", "-o", "no/such/dir/out.txt", "in.txt"},
         "打开文件失败! no/such/dir/out.txt: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(Path("out.txt")));
    }
}

TEST_F(CliTest, TextTheCodePageCannotHoldIsRefused) {
    WriteFile(Path("in.txt"), "a@x.com,\xC0\xEE\n");  // GBK
    Result r = Run({"-q", "--delete-suffix", "\xF0\x9F\x98\x80", "-o", "out.txt", "in.txt"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "后缀文本无法转换为GBK编码!\n");
}

TEST_F(CliTest, EncodingDecidesTheSuffixSearch) {
    // In GBK, 81 41 is one character whose trail byte is "A": the suffix "abc" cannot start
    // there. As UTF-8, 81 is a stray byte and "Abc" is text. The file is not valid UTF-8, so
    // auto picks GBK.
    WriteFile(Path("in.txt"),
              "x\x81\x41"
              "bc@y\nbb\n");
    struct Case {
        const char* encoding;
        std::string expected;
    } cases[] = {{"auto",
                  "x\x81\x41"
                  "bc@y\r\nbb\r\n"},
                 {"gbk",
                  "x\x81\x41"
                  "bc@y\r\nbb\r\n"},
                 {"utf-8", "bb\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        Result r = Run(
            {"-q", "--delete-suffix", "abc", "--encoding", c.encoding, "-o", "out.txt", "in.txt"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(ReadFile(Path("out.txt")), c.expected);
    }
}

TEST_F(CliTest, SignalsStopWithCompleteLines) {
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "someone" + std::to_string(i) + "@example.com,Name\n";
    WriteFile(Path("in.txt"), input);
    struct Case {
        int signal;
        int exitCode;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 128 + SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        fs::remove(Path("out.txt"));
        ASSERT_EQ(mkfifo(Path("out.txt").c_str(), 0644), 0);
        const int reader = open(Path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        pid_t pid = Spawn({"-o", "out.txt", "in.txt"});
        // Take a little output, then send the signal while the writer waits for the pipe.
        std::string received;
        char buffer[65536];
        while (received.size() < 100000) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
            else
                usleep(1000);
        }
        kill(pid, c.signal);
        usleep(100000);
        fcntl(reader, F_SETFL, 0);
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
        close(reader);
        Result r = Finish(pid);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find("已停止"), std::string::npos);
        EXPECT_EQ(r.err.find("输出成功"), std::string::npos);
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received.substr(received.size() - 2), "\r\n");
        EXPECT_LT(received.size(), input.size());
    }
}

// Whether `signal` waits, sent to the process and not yet taken by it.
bool SignalPending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// With a memory limit far below the input, the runs on disk give the bytes of the job in
// memory; the temporary folder is left as it was found, also after a failure or a signal.
TEST_F(CliTest, MemoryLimitUsesRunsOnDiskAndCleansUp) {
    std::string input;
    for (int i = 60000; i > 0; --i)
        input += "u" + std::to_string(i % 45000) + "@example.com,N" + std::to_string(i) + "\n";
    WriteFile(Path("in.txt"), input);
    fs::create_directories(Path("tmp"));
    const std::vector<std::string> job = {"-q", "--dedupe", "--order", "ascending", "--layout",
                                          "address-name-contact", "in.txt"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = job;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    ASSERT_EQ(Run(with({"-o", "memory.txt"})).exitCode, 0);
    Result disk = Run(with({"--memory-limit", "16K", "--temp-dir", "tmp", "-o", "disk.txt"}));
    EXPECT_EQ(disk.exitCode, 0) << disk.err;
    EXPECT_EQ(ReadFile(Path("disk.txt")), ReadFile(Path("memory.txt")));
    EXPECT_TRUE(fs::is_empty(Path("tmp")));

    Result missing = Run(with({"--memory-limit", "16K", "--temp-dir", "nowhere", "-o", "x.txt"}));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("临时文件读写失败! nowhere: No such file or directory"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.err.find("输出成功"), std::string::npos);

    // A signal while the runs are merged into a pipe.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove(Path("out.txt"));
        ASSERT_EQ(mkfifo(Path("out.txt").c_str(), 0644), 0);
        const int reader = open(Path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        pid_t pid = Spawn(with({"--memory-limit", "16K", "--temp-dir", "tmp", "-o", "out.txt"}));
        std::string received;
        char buffer[4096];
        while (received.empty()) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
            else
                usleep(1000);
        }
        kill(pid, signal);
        // The job, held up by the full pipe, cannot end before the program has taken the signal.
        while (SignalPending(pid, signal)) usleep(1000);
        fcntl(reader, F_SETFL, 0);
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
        close(reader);
        Result r = Finish(pid);
        EXPECT_EQ(r.exitCode, 128 + signal);
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
    }
}


// A job stuck writing into a pipe that nobody reads ends at a second Ctrl-C, and its runs on
// disk go with it.
TEST_F(CliTest, SecondSignalEndsAtOnceAndRemovesTheRuns) {
    std::string input;
    for (int i = 60000; i > 0; --i) input += "u" + std::to_string(i) + "@example.com\n";
    WriteFile(Path("in.txt"), input);
    fs::create_directories(Path("tmp"));
    ASSERT_EQ(mkfifo(Path("out.txt").c_str(), 0644), 0);
    const int reader = open(Path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    pid_t pid = Spawn({"-q", "--order", "ascending", "--memory-limit", "16K", "--temp-dir", "tmp",
                       "-o", "out.txt", "in.txt"});
    // The merge has filled the pipe: the writer waits in a write that never returns.
    for (int queued = 0; queued < capacity;) {
        usleep(1000);
        ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
    }
    ASSERT_FALSE(fs::is_empty(Path("tmp")));
    kill(pid, SIGINT);
    while (SignalPending(pid, SIGINT)) usleep(1000);  // taken: the job is asked to stop
    kill(pid, SIGINT);
    Result r = Finish(pid);
    close(reader);
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

// As if the process had let SIGPIPE end it, after the message and the clean-up.
TEST_F(CliTest, OutputPipeClosedByItsReaderIsAWriteFailure) {
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "someone" + std::to_string(i) + "@example.com\n";
    WriteFile(Path("in.txt"), input);
    ASSERT_EQ(mkfifo(Path("out.txt").c_str(), 0644), 0);
    const int reader = open(Path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    pid_t pid = Spawn({"-q", "-o", "out.txt", "in.txt"});
    char buffer[4096];
    while (read(reader, buffer, sizeof buffer) <= 0) usleep(1000);
    close(reader);  // like "| head -c 4096"
    Result r = Finish(pid);
    EXPECT_EQ(r.exitCode, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "写入文件失败! out.txt: Broken pipe\n");
}

TEST_F(CliTest, StopIsNotHeldUpByAnInputPipeWithoutData) {
    ASSERT_EQ(mkfifo(Path("in.txt").c_str(), 0644), 0);
    pid_t pid = Spawn({"-q", "-o", "out.txt", "in.txt"});
    // A writer that keeps the pipe open and sends nothing.
    const int writer = open(Path("in.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    usleep(200000);
    kill(pid, SIGTERM);
    Result r = Finish(pid);
    close(writer);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
    EXPECT_EQ(r.err, "已停止\n");
}

// An input that cannot be read to its end is left out: the job goes on with the others, says
// which and why, and ends with 3 instead of 0.
TEST_F(CliTest, LeftOutInputsExitWithThree) {
    WriteFile(Path("a.txt"), "a@x\n");
    WriteFile(Path("b.txt"), "b@x\n");
    fs::create_directories(Path("folder"));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
        std::string out;
    } cases[] = {
        {{"a.txt", "b.txt"}, 0, "输出成功\n", "a@x\r\nb@x\r\n"},
        {{"a.txt", "missing.txt", "b.txt"},
         3,
         "打开数据文件失败! missing.txt: No such file or directory\n输出成功\n",
         "a@x\r\nb@x\r\n"},
        {{"folder", "b.txt"}, 3, "打开数据文件失败! folder: Is a directory\n输出成功\n",
         "b@x\r\n"},
        // A line past the bound (an input that never ends its line) ends its file there.
        {{"--memory-limit", "16K", "a.txt", "/dev/zero", "b.txt"},
         3,
         "读取数据文件失败! /dev/zero: File too large\n输出成功\n",
         "a@x\r\nb@x\r\n"},
        // Nothing read at all: no output, a failure.
        {{"missing.txt"}, 1, "打开数据文件失败! missing.txt: No such file or directory\n邮址全部被排除!!\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove(Path("out.txt"));
        std::vector<std::string> args = {"-q", "-o", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile(Path("out.txt")), c.out);
    }
}

// No output, and no split file, may be the exclusion file, whatever name leads to it.
TEST_F(CliTest, ExclusionFileIsNeverAnOutput) {
    WriteFile(Path("in.txt"), "a@x\nb@x\nc@x\n");
    const std::string exclusion = "b@x\n";
    WriteFile(Path("ex.txt"), exclusion);
    fs::create_hard_link(Path("ex.txt"), Path("hard.txt"));
    fs::create_symlink("ex.txt", Path("soft.txt"));
    fs::create_hard_link(Path("ex.txt"), Path("list2.txt"));
    struct Case {
        std::vector<std::string> args;
        std::string refused;
    } cases[] = {
        {{"-o", "ex.txt"}, "ex.txt"},
        {{"-o", "hard.txt"}, "hard.txt"},
        {{"-o", "soft.txt"}, "soft.txt"},
        {{"-o", "./ex.txt", "--split", "1"}, "./ex.txt"},
        {{"-o", "list", "--split", "1"}, "list2.txt"},
        {{"-o", "list.txt", "--split", "1"}, "list2.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-q", "--exclude", "ex.txt", "in.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "打开文件失败! " + c.refused + ": is the exclusion file\n");
        EXPECT_EQ(ReadFile(Path("ex.txt")), exclusion);
        EXPECT_FALSE(fs::exists(Path("list")));
        EXPECT_FALSE(fs::exists(Path("list.txt")));
    }
    // Standard output that leads to the exclusion file, and the exclusion list read from
    // standard input that is the output file.
    Result out = Run({"-q", "--exclude", "stdout", "-o", "-", "in.txt"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.err, "打开文件失败! -: is the exclusion file\n");
    stdin_ = Path("ex.txt");
    Result in = Run({"-q", "--exclude", "-", "-o", "hard.txt", "in.txt"});
    EXPECT_EQ(in.exitCode, 1);
    EXPECT_EQ(in.err, "打开文件失败! hard.txt: is the exclusion file\n");
    EXPECT_EQ(ReadFile(Path("ex.txt")), exclusion);
    // With the split files elsewhere, the job runs.
    Result other = Run({"-q", "--exclude", "ex.txt", "--split", "2", "-o", "other.txt", "in.txt"});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(ReadFile(Path("other.txt")), "a@x\r\nc@x\r\n");
}

// The further split files take the name up to its first dot, or all of it when there is none
// (a leading dot belongs to the name); never a bare number that could be another list.
TEST_F(CliTest, SplitFileNames) {
    WriteFile(Path("1.txt"), "a@x\nb@x\nc@x\n");
    struct Case {
        std::string output;
        std::vector<std::string> files;
    } cases[] = {
        {"list", {"list", "list1.txt", "list2.txt"}},
        {"list.txt", {"list.txt", "list1.txt", "list2.txt"}},
        {"a.b.csv", {"a.b.csv", "a1.txt", "a2.txt"}},
        {".hidden.txt", {".hidden.txt", ".hidden1.txt", ".hidden2.txt"}},
        {".hidden", {".hidden", ".hidden1.txt", ".hidden2.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Result r = Run({"-q", "--split", "1", "-o", c.output, "1.txt"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected = c.files;
        expected.push_back("1.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(), expected);
        EXPECT_EQ(ReadFile(Path(c.files[2])), "c@x\r\n");
        EXPECT_EQ(ReadFile(Path("1.txt")), "a@x\nb@x\nc@x\n");
        for (const std::string& file : c.files) fs::remove(Path(file));
    }
}

// --no-clobber refuses before anything is written, split files included.
TEST_F(CliTest, NoClobberRefusesExistingOutputs) {
    WriteFile(Path("in.txt"), "a@x\nb@x\n");
    const std::string old = "old\n";
    struct Case {
        std::vector<std::string> existing;
        std::vector<std::string> args;
        std::string refused;  // empty: the job runs
    } cases[] = {
        {{"out.txt"}, {}, "out.txt"},
        {{"out.txt"}, {"--split", "1"}, "out.txt"},
        {{"out7.txt", "out3.txt"}, {"--split", "1"}, "out3.txt"},
        {{"out03.txt", "outer1.txt", "out1.csv"}, {"--split", "1"}, ""},
        {{}, {"--split", "1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.existing) + ::testing::PrintToString(c.args));
        for (const std::string& name : c.existing) WriteFile(Path(name), old);
        std::vector<std::string> args = {"-q", "--no-clobber", "-o", "out.txt", "in.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        if (c.refused.empty()) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(ReadFile(Path("out.txt")), "a@x\r\n");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "打开文件失败! " + c.refused + ": File exists\n");
            EXPECT_EQ(ReadFile(Path(c.refused)), old);
        }
        for (const std::string& name : Files())
            if (name != "in.txt") fs::remove(Path(name));
    }
    // Standard output is never refused.
    EXPECT_EQ(Run({"-q", "--no-clobber", "-o", "-", "in.txt"}).exitCode, 0);
}


// Every file a job writes (the output, a split file, the removed-records file) is refused when
// it is the exclusion file or another file the job writes, whatever way of naming leads there,
// before anything is written. An input may be written: it is replaced at the job's end.
TEST_F(CliTest, NoFileWrittenIsAnotherFileOfTheJob) {
    enum class Way { Same, Dot, Absolute, DotDot, Symlink, HardLink };
    const Way ways[] = {Way::Same, Way::Dot, Way::Absolute, Way::DotDot, Way::Symlink,
                        Way::HardLink};
    // A name for `file` made the way asked for; the links are made beside it.
    auto name = [&](Way way, const std::string& file) -> std::string {
        switch (way) {
            case Way::Same:
                return file;
            case Way::Dot:
                return "./" + file;
            case Way::Absolute:
                return Path(file).string();
            case Way::DotDot:
                return "sub/../" + file;
            case Way::Symlink:
                fs::create_symlink(file, Path("soft-" + file));
                return "soft-" + file;
            case Way::HardLink:
                fs::create_hard_link(Path(file), Path("hard-" + file));
                return "hard-" + file;
        }
        return file;
    };
    const std::string input = "a@x\nb@x\na@x\nc@x\n";
    using Args = std::vector<std::string>;
    struct Pair {
        const char* roles;
        std::string file;  // the file both roles name, as the second names it
        bool made;         // it exists before the job (else only the ways without links)
        std::function<Args(const std::string& named)> args;
        std::function<std::string(const std::string& named)> refused;  // "": the job runs
        std::string reason;
    } pairs[] = {
        {"output, removed", "out.txt", true,
         [](const std::string& n) { return Args{"--removed", n, "-o", "out.txt", "in.txt"}; },
         [](const std::string& n) { return n; }, "is the output file"},
        {"split file, removed", "out2.txt", true,
         [](const std::string& n) {
             return Args{"--split", "1", "--removed", n, "-o", "out.txt", "in.txt"};
         },
         [](const std::string& n) { return n; }, "is a split file of the output"},
        {"split file not made yet, removed", "out2.txt", false,
         [](const std::string& n) {
             return Args{"--split", "1", "--removed", n, "-o", "out.txt", "in.txt"};
         },
         [](const std::string& n) { return n; }, "is a split file of the output"},
        {"exclusion, output", "ex.txt", true,
         [](const std::string& n) { return Args{"--exclude", "ex.txt", "-o", n, "in.txt"}; },
         [](const std::string& n) { return n; }, "is the exclusion file"},
        {"exclusion, split file", "out1.txt", true,
         [](const std::string& n) {
             return Args{"--exclude", n, "--split", "1", "-o", "out.txt", "in.txt"};
         },
         [](const std::string&) { return std::string("out1.txt"); }, "is the exclusion file"},
        {"exclusion, removed", "ex.txt", true,
         [](const std::string& n) {
             return Args{"--exclude", "ex.txt", "--removed", n, "-o", "out.txt", "in.txt"};
         },
         [](const std::string& n) { return n; }, "is the exclusion file"},
        {"input, output", "in.txt", true,
         [](const std::string& n) { return Args{"--dedupe", "-o", n, "in.txt"}; },
         [](const std::string&) { return std::string(); }, ""},
        {"input, split file", "out1.txt", true,
         [](const std::string& n) {
             return Args{"--dedupe", "--split", "2", "-o", "out.txt", n};
         },
         [](const std::string&) { return std::string(); }, ""},
        {"input, removed", "in.txt", true,
         [](const std::string& n) {
             return Args{"--dedupe", "--removed", n, "-o", "out.txt", "in.txt"};
         },
         [](const std::string&) { return std::string(); }, ""},
    };
    // The folder's names and bytes, links as links.
    auto snapshot = [&] {
        std::vector<std::string> files;
        for (const std::string& file : Files()) {
            const fs::path path = Path(file);
            files.push_back(file + "=" +
                            (fs::is_symlink(path) ? "->" + fs::read_symlink(path).string()
                             : fs::is_regular_file(path) ? ReadFile(path)
                                                         : std::string("/")));
        }
        return files;
    };
    for (const Pair& pair : pairs) {
        for (const Way way : ways) {
            if (!pair.made && (way == Way::Symlink || way == Way::HardLink)) continue;
            SCOPED_TRACE(std::string(pair.roles) + ", way " + std::to_string(int(way)));
            for (const std::string& file : Files()) fs::remove_all(Path(file));
            fs::create_directories(Path("sub"));
            WriteFile(Path("in.txt"), input);
            WriteFile(Path("ex.txt"), "zz@x\n");
            if (pair.made && !fs::exists(Path(pair.file))) WriteFile(Path(pair.file), input);
            const std::string named = name(way, pair.file);
            Args args = {"-q"};
            for (std::string& arg : pair.args(named)) args.push_back(std::move(arg));
            const std::vector<std::string> before = snapshot();
            const Result r = Run(args);
            const std::string refused = pair.refused(named);
            if (!refused.empty()) {
                if (way == Way::Same && std::string(pair.roles) == "output, removed") {
                    // Named alike on the command line: a usage error, as always.
                    EXPECT_EQ(r.exitCode, 2);
                    EXPECT_EQ(r.err, "sortwell-cli: --removed names the output file\n");
                } else {
                    EXPECT_EQ(r.exitCode, 1);
                    EXPECT_EQ(r.err, "打开文件失败! " + refused + ": " + pair.reason + "\n");
                }
                EXPECT_EQ(snapshot(), before);
                continue;
            }
            // An input written: the job ran and its files hold what it wrote.
            EXPECT_EQ(r.exitCode, 0) << r.err;
            if (std::string(pair.roles) == "input, output") {
                EXPECT_EQ(ReadFile(Path("sub") / ".." / named), "a@x\r\nb@x\r\nc@x\r\n");
            }
            if (std::string(pair.roles) == "input, split file") {
                EXPECT_EQ(ReadFile(Path("out.txt")), "a@x\r\nb@x\r\n");
                EXPECT_EQ(ReadFile(Path("out1.txt")), "c@x\r\n");
            }
            if (std::string(pair.roles) == "input, removed") {
                EXPECT_EQ(ReadFile(Path("out.txt")), "a@x\r\nb@x\r\nc@x\r\n");
                EXPECT_EQ(ReadFile(Path("sub") / ".." / named), "a@x,repeat:in.txt:1\r\n");
            }
        }
    }

    // The output and its split files among themselves: only links can make two of them one.
    struct Linked {
        const char* link;
        std::function<void()> make;
        std::string refused;
        std::string reason;
    } linked[] = {
        {"split file, symbolic link to the output",
         [&] { fs::create_symlink("out.txt", Path("out1.txt")); }, "out1.txt",
         "is the output file"},
        {"split file, hard link to the output",
         [&] { fs::create_hard_link(Path("out.txt"), Path("out1.txt")); }, "out1.txt",
         "is the output file"},
        {"two split files, one a symbolic link to the other",
         [&] {
             WriteFile(Path("out1.txt"), "old\n");
             fs::create_symlink("out1.txt", Path("out2.txt"));
         },
         "out2.txt", "is the same file as out1.txt"},
        {"two split files, hard links",
         [&] {
             WriteFile(Path("out1.txt"), "old\n");
             fs::create_hard_link(Path("out1.txt"), Path("out2.txt"));
         },
         "out2.txt", "is the same file as out1.txt"},
        {"the output, a symbolic link to a split file's name",
         [&] {
             fs::remove(Path("out.txt"));
             fs::create_symlink("sub/../out1.txt", Path("out.txt"));
             WriteFile(Path("out1.txt"), "old\n");
         },
         "out1.txt", "is the output file"},
    };
    for (const Linked& c : linked) {
        SCOPED_TRACE(c.link);
        for (const std::string& file : Files()) fs::remove_all(Path(file));
        fs::create_directories(Path("sub"));
        WriteFile(Path("in.txt"), input);
        WriteFile(Path("out.txt"), "old\n");
        c.make();
        const std::vector<std::string> before = snapshot();
        const Result r = Run({"-q", "--split", "1", "-o", "out.txt", "in.txt"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "打开文件失败! " + c.refused + ": " + c.reason + "\n");
        EXPECT_EQ(snapshot(), before);
    }
}

// Every stop signal ends the job in every phase with 128 + its number: the temporary files are
// gone and nothing half-written stands under a final name. A pipe as the input, kept open by
// the test, holds the job in its phase.
TEST_F(CliTest, EverySignalEndsEveryPhase) {
    ::signal(SIGPIPE, SIG_IGN);  // a job that ends closes the pipe this test writes into
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                           SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGPIPE};
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "u" + std::to_string(i) + "@example.com\n";
    WriteFile(Path("in.txt"), "b@x\na@x\nb@x\n");
    // Large enough that the removed records take a while to sort after the job.
    std::string big;
    for (int i = 0; i < 150000; ++i) big += "b" + std::to_string(i % 100000) + "@example.com\n";
    WriteFile(Path("big.txt"), big);
    fs::create_directories(Path("tmp"));
    struct Phase {
        const char* name;
        std::vector<std::string> args;
        std::string pipe;  // the input the test holds open
        std::function<void(int& writer, pid_t pid)> hold;
    } phases[] = {
        {"reading and writing",
         {"--dedupe", "--removed", "rem.txt", "-o", "out.txt", "pipe.txt", "in.txt"},
         "pipe.txt",
         [&](int& writer, pid_t pid) {
             ASSERT_GT(write(writer, "a@x\n", 4), 0);
             WaitUntil([&] { return JobStarted(pid) && HoldsOpen(pid, Path("pipe.txt")); });
         }},
        {"loading the exclusion list",
         {"--exclude", "pipe.txt", "--removed", "rem.txt", "-o", "out.txt", "in.txt"},
         "pipe.txt",
         [&](int&, pid_t pid) {
             WaitUntil([&] { return JobStarted(pid) && HoldsOpen(pid, Path("pipe.txt")); });
         }},
        {"sorting runs on disk",
         {"--order", "ascending", "--memory-limit", "16K", "--temp-dir", "tmp", "--removed",
          "rem.txt", "-o", "out.txt", "pipe.txt"},
         "pipe.txt",
         [&](int& writer, pid_t pid) {
             ASSERT_EQ(write(writer, many.data(), many.size()), ssize_t(many.size()));
             WaitUntil([&] { return HoldsOpen(pid, Path("pipe.txt")) && !fs::is_empty(Path("tmp")); });
         }},
        {"writing the removed-records file",
         {"--dedupe", "--order", "ascending", "--exclude", "pipe.txt", "--removed", "rem.txt",
          "-o", "out.txt", "big.txt", "big.txt"},
         "pipe.txt",
         [&](int& writer, pid_t pid) {
             // The first opening may be the check's, which reads nothing and may be gone already.
             close(std::exchange(writer, -1));
             // Each opening of the exclusion file (its check, the job's reading) gets a line and
             // its end, until the removed records' file is begun beside its name: the job has
             // ended, and its inputs (as read) are being sorted into the report.
             auto begun = [&] {
                 for (const std::string& file : Files())
                     if (file.starts_with(".rem.txt.")) return true;
                 return false;
             };
             WaitUntil([&] {
                 if (Ended(pid) || begun()) return true;
                 const int fd = open(Path("pipe.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                 if (fd < 0) return false;
                 // A reader that has gone meanwhile takes nothing, and needs nothing.
                 if (write(fd, "a@x\n", 4) < 0) {}
                 close(fd);
                 return false;
             });
             ASSERT_FALSE(Ended(pid)) << "the job ended before the removed records were begun";
         }},
    };
    for (const Phase& phase : phases) {
        for (const int signal : signals) {
            SCOPED_TRACE(std::string(phase.name) + ", signal " + std::to_string(signal));
            for (const std::string& file : Files())
                if (file != "in.txt" && file != "big.txt" && file != "tmp")
                    fs::remove_all(Path(file));
            ASSERT_EQ(mkfifo(Path(phase.pipe).c_str(), 0644), 0);
            std::vector<std::string> args = {"-q"};
            args.insert(args.end(), phase.args.begin(), phase.args.end());
            const pid_t pid = Spawn(args);
            int writer = open(Path(phase.pipe).c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            phase.hold(writer, pid);
            kill(pid, signal);
            const Result r = Finish(pid);
            if (writer >= 0) close(writer);
            EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
            EXPECT_NE(r.err.find("已停止\n"), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_empty(Path("tmp")));
            EXPECT_FALSE(fs::exists(Path("rem.txt")));
            for (const std::string& file : Files()) {
                EXPECT_FALSE(file.starts_with(".")) << file;  // nothing left beside a name
                // What stands under the output's name holds whole lines only.
                if (file == "out.txt") {
                    const std::string out = ReadFile(Path(file));
                    EXPECT_TRUE(out.empty() || out.ends_with("\r\n")) << out;
                }
            }
        }
    }
}

// With --no-clobber nothing is replaced, also a file made while the job runs, up to the very
// rename: the new file goes, and what appeared stays as it was. A link that leads nowhere
// counts as a file.
TEST_F(CliTest, NoClobberHoldsWhileTheJobRuns) {
    ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string appears;  // the name made while the job runs
        std::string waitFor;  // the job's own file beside that name, or "" for none
        bool link;            // a link that leads nowhere, instead of a file
        std::string err;
    } cases[] = {
        {"output", {"-o", "out.txt"}, "out.txt", ".out.txt.sortwell-", false,
         "写入文件失败! out.txt: File exists\n"},
        {"output, a link", {"-o", "out.txt"}, "out.txt", ".out.txt.sortwell-", true,
         "写入文件失败! out.txt: File exists\n"},
        {"split file", {"--split", "2", "-o", "out.txt"}, "out1.txt", ".out1.txt.sortwell-",
         false, "写入文件失败! out1.txt: File exists\n"},
        {"removed-records file", {"--dedupe", "--removed", "rem.txt", "-o", "out.txt"},
         "rem.txt", "", false, "sortwell-cli: cannot write rem.txt: File exists\n"},
        {"removed-records file, a link", {"--dedupe", "--removed", "rem.txt", "-o", "out.txt"},
         "rem.txt", "", true, "sortwell-cli: cannot write rem.txt: File exists\n"},
    };
    auto besideNamed = [&](const std::string& prefix) {
        for (const std::string& file : Files())
            if (file.starts_with(prefix)) return true;
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& file : Files()) fs::remove_all(Path(file));
        ASSERT_EQ(mkfifo(Path("in.txt").c_str(), 0644), 0);
        std::vector<std::string> args = {"-q", "--no-clobber"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("in.txt");
        const pid_t pid = Spawn(args);
        const int writer = open(Path("in.txt").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "a@x\na@x\n", 8), 8);
        if (!c.waitFor.empty()) {
            if (c.appears == "out1.txt") {
                // The first file is done at its two lines; the second waits for a record.
                WaitUntil([&] { return fs::exists(Path("out.txt")); });
                ASSERT_EQ(write(writer, "b@x\n", 4), 4);
            }
            WaitUntil([&] { return besideNamed(c.waitFor); });
        }
        if (c.link) {
            fs::create_symlink("nowhere", Path(c.appears));
        } else {
            WriteFile(Path(c.appears), "precious\n");
        }
        close(writer);
        const Result r = Finish(pid);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.link) {
            EXPECT_EQ(fs::read_symlink(Path(c.appears)), "nowhere");
        } else {
            EXPECT_EQ(ReadFile(Path(c.appears)), "precious\n");
        }
        EXPECT_FALSE(besideNamed(".")) << ::testing::PrintToString(Files());
    }
    // A link that leads nowhere, there before the job, is refused before anything is written.
    for (const std::string& file : Files()) fs::remove_all(Path(file));
    WriteFile(Path("in.txt"), "a@x\n");
    fs::create_symlink("nowhere", Path("out.txt"));
    const Result r = Run({"-q", "--no-clobber", "-o", "out.txt", "in.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "打开文件失败! out.txt: File exists\n");
    EXPECT_EQ(fs::read_symlink(Path("out.txt")), "nowhere");
}

// A file written in place (its folder takes no new file) is locked while a job writes it: a
// second job gets a clear error and leaves the first one's bytes alone. Run as a user other
// than root, for whom the folder is not writable.
TEST_F(CliTest, TwoJobsNeverWriteOneFileInPlace) {
    ::signal(SIGPIPE, SIG_IGN);
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    auto spawnAs = [&](const std::vector<std::string>& args, const std::string& err) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int error = open(Path(err).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(error, 2);
            if (chdir(dir_.c_str()) != 0 || (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                                                                setgid(group) != 0 ||
                                                                setuid(user) != 0)))
                _exit(120);
            std::vector<std::string> words = {SORTWELL_CLI_PATH};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            char env[] = "LC_ALL=C";
            char* envp[] = {env, nullptr};
            execve(argv[0], argv.data(), envp);
            _exit(121);
        }
        return pid;
    };
    auto finish = [&](pid_t pid, const std::string& err) {
        int status = 0;
        waitpid(pid, &status, 0);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                              ReadFile(Path(err)));
    };
    fs::create_directories(Path("locked"));
    const std::string old = "old bytes of a longer file\r\n";
    WriteFile(Path("locked/out.txt"), old);
    fs::permissions(Path("locked/out.txt"), fs::perms::all & ~fs::perms::others_exec &
                                                ~fs::perms::group_exec & ~fs::perms::owner_exec);
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    if (user == geteuid() && access(Path("locked").c_str(), W_OK) == 0)
        GTEST_SKIP() << "this user may write every folder";
    WriteFile(Path("second.txt"), "z@x\n");
    ASSERT_EQ(mkfifo(Path("in.txt").c_str(), 0666), 0);

    const pid_t first = spawnAs({"-q", "-o", "locked/out.txt", "in.txt"}, "first.err");
    const int writer = open(Path("in.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "a@x\n", 4), 4);
    // The first job has the file: locked, then emptied.
    WaitUntil([&] { return fs::file_size(Path("locked/out.txt")) != old.size() || Ended(first); });
    ASSERT_FALSE(Ended(first)) << ReadFile(Path("first.err"));

    const auto [secondStatus, secondErr] =
        finish(spawnAs({"-q", "-o", "locked/out.txt", "second.txt"}, "second.err"), "second.err");
    EXPECT_EQ(secondStatus, 1);
    EXPECT_EQ(secondErr, "打开文件失败! locked/out.txt: being written by another job\n");

    ASSERT_EQ(write(writer, "b@x\n", 4), 4);
    close(writer);
    const auto [firstStatus, firstErr] = finish(first, "first.err");
    EXPECT_EQ(firstStatus, 0) << firstErr;
    EXPECT_EQ(ReadFile(Path("locked/out.txt")), "a@x\r\nb@x\r\n");
    // Once it is done, the next job writes the file.
    const auto [thirdStatus, thirdErr] =
        finish(spawnAs({"-q", "-o", "locked/out.txt", "second.txt"}, "second.err"), "second.err");
    EXPECT_EQ(thirdStatus, 0) << thirdErr;
    EXPECT_EQ(ReadFile(Path("locked/out.txt")), "z@x\r\n");
    fs::permissions(Path("locked"), fs::perms::all);
}

// Control characters in a name are printed escaped, in messages and status lines alike.
TEST_F(CliTest, NamesArePrintedEscaped) {
    const std::string name = "x\n输出成功\x1b[2J\t.txt";
    const std::string shown = "x\\n输出成功\\x1b[2J\\t.txt";
    Result missing = Run({"-o", "out.txt", name});
    EXPECT_NE(missing.err.find("状态：正在解析文件: " + shown + "\n"), std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("打开数据文件失败! " + shown + ": No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
    WriteFile(Path("in.txt"), "a@x\n");
    EXPECT_EQ(Run({"-q", "--exclude", name, "-o", "out.txt", "in.txt"}).err,
              "打开排除文件失败! " + shown + ": No such file or directory\n排除文件不能为空!\n");
    EXPECT_EQ(Run({"-q", "-o", "no/" + name, "in.txt"}).err,
              "打开文件失败! no/" + shown + ": No such file or directory\n");
    // A word of the command line quoted in a usage error.
    EXPECT_EQ(Run({"--order", "up\x1b[2J", "-o", "out.txt", "in.txt"}).err,
              "--order: up\\x1b[2J not in {random,ascending}\nRun with --help for more "
              "information.\n");
}

// "-" reads standard input, "-o -" writes standard output; the JSON counts then go to
// standard error.
TEST_F(CliTest, DashIsStandardInputAndOutput) {
    WriteFile(Path("in.txt"), "a@x\nb@x\n");
    WriteFile(Path("piped.txt"), "c@x\na@x\n");
    stdin_ = Path("piped.txt");
    Result r = Run({"-q", "--dedupe", "--stats=json", "-o", "-", "in.txt", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "a@x\r\nb@x\r\nc@x\r\n");
    EXPECT_EQ(r.err,
              "输出成功\n"
              R"({"lines_read":4,"records_kept":3,"duplicates_removed":1,"excluded":0,"suffix_dropped":0,"test_lines":0,"lines_written":3,"files_written":1,"outcome":"succeeded"})"
              "\n");
    // Standard input as the only input, and as the exclusion list.
    EXPECT_EQ(Run({"-q", "-o", "out.txt", "-"}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("out.txt")), "c@x\r\na@x\r\n");
    Result excluded = Run({"-q", "--exclude", "-", "-o", "-", "in.txt"});
    EXPECT_EQ(excluded.out, "b@x\r\n");
}

// --seed makes a shuffle repeatable, for a job in memory and for one held on disk, and the two
// give the same order: also where an exclusion list that the tiny budget cannot hold is joined
// on disk (an excluded record is then held whole, not by its address alone).
TEST_F(CliTest, SeedRepeatsTheShuffle) {
    std::string input, excluded;
    for (int i = 0; i < 20000; ++i) {
        input += "u" + std::to_string(i) + "@example.com,Name" + std::to_string(i) + "\n";
        if (i % 7 == 0) excluded += "u" + std::to_string(i) + "@example.com\n";
    }
    WriteFile(Path("in.txt"), input);
    WriteFile(Path("ex.txt"), excluded);
    fs::create_directories(Path("tmp"));
    auto shuffled = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"-q", "--order", "random", "--layout",
                                         "address-name-contact", "-o", "out.txt", "in.txt",
                                         "--temp-dir", "tmp"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(Path("out.txt"));
    };
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{}, std::vector<std::string>{"--exclude", "ex.txt"},
          std::vector<std::string>{"--exclude", "ex.txt", "--dedupe"}}) {
        std::string inMemory;
        for (const std::vector<std::string>& where :
             {std::vector<std::string>{}, std::vector<std::string>{"--memory-limit", "16K"}}) {
            SCOPED_TRACE(::testing::PrintToString(job) + ::testing::PrintToString(where));
            auto with = [&](std::vector<std::string> seed) {
                seed.insert(seed.end(), where.begin(), where.end());
                seed.insert(seed.end(), job.begin(), job.end());
                return shuffled(seed);
            };
            const std::string first = with({"--seed", "42"});
            const size_t kept = job.empty() ? 20000 : 20000 - 20000 / 7 - 1;
            EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), static_cast<long>(kept));
            EXPECT_EQ(with({"--seed", "42"}), first);
            EXPECT_NE(with({"--seed", "43"}), first);
            EXPECT_NE(with({}), with({}));  // a new seed every job
            if (where.empty()) {
                inMemory = first;
            } else {
                EXPECT_EQ(first, inMemory);
            }
        }
    }
}

// A pipe that the program writes into, opened for reading by the test without waiting.
class OutputPipe {
  public:
    explicit OutputPipe(const fs::path& path) {
        fs::remove(path);
        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~OutputPipe() { Close(); }
    // Waits until the writer has filled the pipe: it is held in a write.
    void WaitUntilFull() const {
        const int capacity = fcntl(fd_, F_GETPIPE_SZ);
        for (int queued = 0; queued < capacity;) {
            usleep(1000);
            ASSERT_EQ(ioctl(fd_, FIONREAD, &queued), 0);
        }
    }
    // Reads until the writer has closed its end.
    void Drain() const {
        fcntl(fd_, F_SETFL, 0);
        char buffer[65536];
        while (read(fd_, buffer, sizeof buffer) > 0) {
        }
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// An input changed by another program while the job reads it is left out like an unreadable
// one. The job is held part-way through the file by an output pipe that nobody reads yet.
TEST_F(CliTest, InputChangedWhileReadIsLeftOut) {
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "someone" + std::to_string(i) + "@example.com\n";
    struct Case {
        const char* change;
        std::function<void()> apply;
    } cases[] = {
        {"grown", [&] { std::ofstream(Path("in.txt"), std::ios::app) << "late@example.com\n"; }},
        {"cut short", [&] { fs::resize_file(Path("in.txt"), input.size() / 2); }},
        {"replaced",
         [&] {
             WriteFile(Path("new.txt"), input);
             fs::rename(Path("new.txt"), Path("in.txt"));
         }},
        {"touched",
         [&] {
             fs::last_write_time(Path("in.txt"),
                                 fs::last_write_time(Path("in.txt")) - std::chrono::hours(1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        WriteFile(Path("in.txt"), input);
        OutputPipe out(Path("out.txt"));
        // A small memory limit reads in small blocks: the job waits with most of the file unread.
        pid_t pid = Spawn({"-q", "--memory-limit", "16K", "-o", "out.txt", "in.txt"});
        out.WaitUntilFull();
        c.apply();
        out.Drain();
        Result r = Finish(pid);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, "读取数据文件失败! in.txt: file changed while read\n输出成功\n");
    }
}

// Every signal that ends the program, and a pipe closed under it, first removes the job's
// temporary folder and the output written beside the input it replaces; the exit status is
// 128 + the signal's number. The job is held on disk and in a write: its output replaces its
// input in.txt, and the second split file is a pipe that the test stops reading.
TEST_F(CliTest, EveryWayOutRemovesTheJobsFiles) {
    std::string input;
    for (int i = 130000; i > 0; --i) input += "someone" + std::to_string(i) + "@example.com\n";
    WriteFile(Path("in.txt"), input);
    fs::create_directories(Path("tmp"));
    struct Case {
        int signal;  // 0: the test closes the pipe instead
        int exitCode;
    } cases[] = {
        {SIGHUP, 129},  {SIGINT, 130},  {SIGQUIT, 131}, {SIGTERM, 143}, {SIGALRM, 142},
        {SIGUSR1, 138}, {SIGUSR2, 140}, {SIGXCPU, 152}, {SIGXFSZ, 153}, {SIGPIPE, 141},
        {0, 141},
    };
    auto hidden = [&] {
        std::vector<std::string> names;
        for (const std::string& name : Files())
            if (name.starts_with(".in.txt.")) names.push_back(name);
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        OutputPipe second(Path("in1.txt"));
        pid_t pid = Spawn({"-q", "--order", "ascending", "--memory-limit", "1M", "--temp-dir",
                           "tmp", "--split", "60000", "-o", "in.txt", "in.txt"});
        second.WaitUntilFull();
        ASSERT_FALSE(fs::is_empty(Path("tmp")));
        ASSERT_EQ(hidden().size(), 1u);
        if (c.signal != 0) {
            kill(pid, c.signal);
            // Taken: the job is asked to stop before the pipe lets its writer go on.
            while (SignalPending(pid, c.signal)) usleep(1000);
            second.Drain();
        } else {
            second.Close();
        }
        Result r = Finish(pid);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.signal != 0 ? "已停止\n" : "写入文件失败! in1.txt: Broken pipe\n");
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
        EXPECT_EQ(hidden(), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(Path("in.txt")), input);
    }
}

}  // namespace

namespace sortwell {
namespace {

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Under a memory limit the job keeps to it, whatever it does (its peak stays within the limit
// and a fixed allowance for the program itself), and writes what it writes in memory; an
// exclusion file larger than the limit works too.
TEST_F(CliTest, TheMemoryLimitIsKeptOnEveryPath) {
    std::string input, exclusion;
    uint64_t x = 1;
    for (int i = 0; i < 400000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        input += "u" + std::to_string((x >> 33) % 300000) + "@ex" + std::to_string(i % 40) +
                 ".com,Name " + std::to_string(i) + "," + std::to_string(x % 100000) + "\n";
    }
    for (int i = 0; i < 300000; i += 2)
        exclusion += "u" + std::to_string(i) + "@ex" + std::to_string(i % 40) + ".com\n";
    WriteFile(Path("in.txt"), input);
    WriteFile(Path("ex.txt"), exclusion);
    fs::create_directories(Path("tmp"));
    const std::vector<std::vector<std::string>> jobs = {
        {"--dedupe", "--order", "ascending"},
        {"--order", "random", "--seed", "5"},
        {"--dedupe"},
        {"--exclude", "ex.txt", "--dedupe", "--order", "ascending"},
        {"--exclude", "ex.txt", "--ignore-case", "--dedupe"},
        {"--exclude", "ex.txt"},
    };
    constexpr long kLimitKib = 16 << 10, kAllowanceKib = 32 << 10;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    for (const auto& job : jobs) {
        SCOPED_TRACE(::testing::PrintToString(job));
        std::vector<std::string> args = {"-q", "--layout", "address-name-contact"};
        args.insert(args.end(), job.begin(), job.end());
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> all = args;
            all.insert(all.end(), extra.begin(), extra.end());
            all.push_back("in.txt");
            return all;
        };
        long memoryPeak = 0, limitedPeak = 0;
        ASSERT_EQ(RunMeasured(with({"-o", "memory.txt"}), memoryPeak).exitCode, 0);
        Result r = RunMeasured(with({"--memory-limit", "16M", "--temp-dir", "tmp", "-o", "disk.txt"}),
                               limitedPeak);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // A sanitizer's shadow memory and quarantine are not the program's: only a plain build's
        // peak says whether the limit is kept.
        if (!kSanitized) {
            EXPECT_LE(limitedPeak, kLimitKib + kAllowanceKib);
        }
        if (std::find(job.begin(), job.end(), "random") != job.end()) {
            EXPECT_EQ(SortedLines(ReadFile(Path("disk.txt"))),
                      SortedLines(ReadFile(Path("memory.txt"))));
        } else {
            EXPECT_EQ(ReadFile(Path("disk.txt")), ReadFile(Path("memory.txt")));
        }
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
    }
}

// A line is read whatever the limit, up to a bound that only an input that never ends its line
// passes; an exclusion file that cannot be read whole stops the job before it writes.
TEST_F(CliTest, LongLinesAndUnreadableExclusionFiles) {
    const std::string longLine = "long@x.com," + std::string(70000, 'n');
    WriteFile(Path("in.txt"), "b@x.com\n" + longLine + "\na@x.com\n");
    Result r = Run({"-q", "--memory-limit", "16K", "--order", "ascending", "--layout",
                    "address-name-contact", "-o", "out.txt", "in.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.txt")), "a@x.com\r\nb@x.com\r\n" + longLine + "\r\n");

    r = Run({"-q", "--memory-limit", "16K", "--exclude", "/dev/zero", "-o", "x.txt", "in.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("打开排除文件失败! /dev/zero: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("输出成功"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("x.txt")));
}

}  // namespace
}  // namespace sortwell

// --- Delimited list files ------------------------------------------------------------------

// A spreadsheet export read and written back is unchanged where nothing was removed; headers
// go once to the top of every output file, in memory and with the jobs on disk.
TEST_F(CliTest, CsvExportsKeepTheirRecordsAndHeaders) {
    const std::string first =
        "email,name,contact\r\nz@x.com,\"Smith, John\",555\r\na@x.com,\"say \"\"hi\"\"\",1\r\n"
        "m@x.com,\"two\nlines\",2\r\n";
    WriteFile(Path("a.csv"), first);
    WriteFile(Path("b.csv"), "EMAIL,NAME\r\nb@x.com,Bob\r\n");
    for (const std::vector<std::string>& memory : {std::vector<std::string>{},
                                                   {"--memory-limit", "16K"}}) {
        SCOPED_TRACE(::testing::PrintToString(memory));
        std::vector<std::string> args = {"-q", "--csv", "--header", "--layout",
                                         "address-name-contact", "-o", "out.csv", "a.csv"};
        args.insert(args.end(), memory.begin(), memory.end());
        ASSERT_EQ(Run(args).exitCode, 0);
        EXPECT_EQ(ReadFile(Path("out.csv")), first);

        args = {"-q", "--csv", "--header", "--order", "ascending", "--dedupe", "--split", "2",
                "-o", "s.csv", "a.csv", "b.csv", "a.csv"};
        args.insert(args.end(), memory.begin(), memory.end());
        ASSERT_EQ(Run(args).exitCode, 0);
        EXPECT_EQ(ReadFile(Path("s.csv")), "email\r\na@x.com\r\nb@x.com\r\n");
        EXPECT_EQ(ReadFile(Path("s1.txt")), "email\r\nm@x.com\r\nz@x.com\r\n");
        EXPECT_FALSE(fs::exists(Path("s2.txt")));
    }
    // Test lines count records as without a header.
    ASSERT_EQ(Run({"-q", "--header", "--test-address", "t@t", "--interval", "2", "-o", "t.txt",
                   "b.csv", "a.csv"})
                  .exitCode,
              0);
    EXPECT_EQ(ReadFile(Path("t.txt")),
              "EMAIL\r\nb@x.com\r\nz@x.com\r\nt@t\r\na@x.com\r\nt@t\r\nm@x.com\r\nt@t\r\n"
              "lines\"\r\nt@t\r\n");
}

// The key column and delimiter decide what is compared and what each layout writes.
TEST_F(CliTest, KeyColumnAndDelimiter) {
    WriteFile(Path("semi.csv"), "1;b@x;\"B;b\";c1\n2;a@x;A;\n3;b@x;dup;c3\n");
    WriteFile(Path("tab.txt"), "n1\ta@x\tc\nn2\tA@X\td\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string output;
    } cases[] = {
        {{"--csv", "--delimiter", ";", "--key-column", "2", "--dedupe", "--layout",
          "address-name-contact"},
         "semi.csv", "1;b@x;\"B;b\";c1\r\n2;a@x;A;\r\n"},
        {{"--csv", "--delimiter", ";", "--key-column", "2", "--order", "ascending"},
         "semi.csv", "a@x\r\nb@x\r\nb@x\r\n"},
        {{"--csv", "--delimiter", ";", "--key-column", "2", "--layout", "address-contact"},
         "semi.csv", "b@x;c1\r\na@x\r\nb@x;c3\r\n"},
        {{"--delimiter", "\\t", "--key-column", "2", "--dedupe", "--ignore-case", "--layout",
          "address-contact"},
         "tab.txt", "a@x\r\n"},
        {{"--delimiter", "\\t", "--key-column", "3"}, "tab.txt", "c\r\nd\r\n"},
        {{"--key-column", "9"}, "tab.txt", "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-q", "-o", "out.txt", c.input};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        ASSERT_EQ(Run(args).exitCode, 0);
        EXPECT_EQ(ReadFile(Path("out.txt")), c.output);
    }
    // The exclusion file is read by the same rules: its first field is the key.
    WriteFile(Path("ex.csv"), "\"a@x\";unsubscribed\n");
    ASSERT_EQ(Run({"-q", "--csv", "--delimiter", ";", "--key-column", "2", "--exclude", "ex.csv",
                   "-o", "out.txt", "semi.csv"})
                  .exitCode,
              0);
    EXPECT_EQ(ReadFile(Path("out.txt")), "b@x\r\nb@x\r\n");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--key-column", "0"}, {"--key-column", "x"},
          {"--delimiter", "ab"}, {"--delimiter", "\""}, {"--removed", "-"},
          {"--removed", "out.txt"}}) {
        std::vector<std::string> args = {"-q", "-o", "out.txt", "tab.txt"};
        args.insert(args.begin(), bad.begin(), bad.end());
        EXPECT_EQ(Run(args).exitCode, 2) << ::testing::PrintToString(bad);
    }
}

// Malformed quoting is read as the plain line and named once per file; no line is lost.
TEST_F(CliTest, MalformedQuotingIsReadAsPlainLines) {
    WriteFile(Path("m.csv"), "ok@x,1\nbad\"x@y,2\nnext@x,3\n\"a\"b,4\n\"open@x,5\n");
    Result r = Run({"-q", "--csv", "-o", "out.txt", "m.csv"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(Path("out.txt")),
              "ok@x\r\n\"bad\"\"x@y\"\r\nnext@x\r\n\"\"\"a\"\"b\"\r\n\"\"\"open@x\"\r\n");
    EXPECT_EQ(r.err,
              "输出成功\nsortwell-cli: m.csv: line 2: malformed quoting; 3 records read as "
              "plain lines\n");
}

// Compressed inputs are read as the lists they hold; a damaged one is a read error.
TEST_F(CliTest, GzipInputs) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "u" + std::to_string(i) + "@x,n\n";
    WriteFile(Path("l.txt"), text);
    ASSERT_EQ(std::system(("gzip -kn " + Path("l.txt").string()).c_str()), 0);
    ASSERT_EQ(Run({"-q", "-o", "plain.txt", "l.txt"}).exitCode, 0);
    for (const std::vector<std::string>& memory : {std::vector<std::string>{},
                                                   {"--memory-limit", "16K", "--dedupe"}}) {
        std::vector<std::string> args = {"-q", "-o", "out.txt", "l.txt.gz"};
        args.insert(args.end(), memory.begin(), memory.end());
        ASSERT_EQ(Run(args).exitCode, 0);
        EXPECT_TRUE(ReadFile(Path("out.txt")) == ReadFile(Path("plain.txt")));
    }
    const std::string gz = ReadFile(Path("l.txt.gz"));
    WriteFile(Path("cut.gz"), gz.substr(0, gz.size() / 2));
    Result cut = Run({"-q", "-o", "out.txt", "cut.gz"});
    EXPECT_EQ(cut.exitCode, 3);
    EXPECT_NE(cut.err.find("cut.gz: gzip data cut short"), std::string::npos) << cut.err;
    WriteFile(Path("ex.gz"), "");
    Result exclusion = Run({"-q", "--exclude", "cut.gz", "-o", "out.txt", "l.txt"});
    EXPECT_EQ(exclusion.exitCode, 1);
    EXPECT_NE(exclusion.err.find("cut.gz: gzip data cut short"), std::string::npos);
}

// The removed-records file holds every record read and not written, in reading order, with its
// reason; its counts are those of --stats.
TEST_F(CliTest, RemovedRecordsMatchTheCounts) {
    WriteFile(Path("a.csv"), "email,name\nb@x,1\na@x,\"2,x\"\nB@X,3\nspam.y@x,4\nout@x,5\n");
    WriteFile(Path("b.csv"), "email,name\na@x,6\nout@x,7\n");
    WriteFile(Path("ex.txt"), "out@x\n");
    const std::string kAll = "address-name-contact";
    struct Case {
        std::vector<std::string> args;
        std::string removed;
    } cases[] = {
        {{"--dedupe", "--exclude", "ex.txt", "--delete-suffix", "pam", "--layout", kAll},
         "email,name,reason\r\nspam.y@x,4,suffix\r\nout@x,5,excluded\r\n"
         "a@x,6,repeat:a.csv:3\r\nout@x,7,repeat:a.csv:6\r\n"},
        {{"--dedupe", "--ignore-case", "--order", "ascending", "--memory-limit", "16K", "--layout",
          kAll},
         "email,name,reason\r\nB@X,3,repeat:a.csv:2\r\na@x,6,repeat:a.csv:3\r\n"
         "out@x,7,repeat:a.csv:6\r\n"},
        {{"--exclude", "ex.txt", "--layout", "address"},
         "email,reason\r\nout@x,excluded\r\nout@x,excluded\r\n"},
        {{"--layout", kAll}, "email,name,reason\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"-q", "--csv", "--header", "--stats=json", "--removed",
                                         "removed.csv", "-o", "out.csv", "a.csv", "b.csv"};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string removed = ReadFile(Path("removed.csv"));
        EXPECT_EQ(removed, c.removed);
        const auto count = [&](const std::string& key) {
            const size_t at = r.out.find("\"" + key + "\":");
            return std::stoul(r.out.substr(at + key.size() + 3));
        };
        const size_t lines = static_cast<size_t>(std::count(removed.begin(), removed.end(), '\n'));
        EXPECT_EQ(lines - 1,
                  count("duplicates_removed") + count("excluded") + count("suffix_dropped"));
        EXPECT_EQ(count("lines_read"), count("records_kept") + lines - 1);
    }
    // Plain lists too: the job's layout with a last field.
    WriteFile(Path("p.txt"), "a@x,n,c\nb@x\na@x,m\n");
    ASSERT_EQ(Run({"-q", "--dedupe", "--layout", "address-contact", "--removed", "r.txt", "-o",
                   "out.txt", "p.txt"})
                  .exitCode,
              0);
    EXPECT_EQ(ReadFile(Path("r.txt")), "a@x,repeat:p.txt:1\r\n");
}

// --drop-invalid drops at reading, before repeats and the exclusion list, in memory and on
// disk, and names each record it dropped in --removed.
TEST_F(CliTest, DropInvalidRemovesRecordsWithoutAMailboxForm) {
    // Each line with its verdict; the number that starts every copy keeps the verdict.
    const std::pair<const char*, bool> kLines[] = {
        {"ann@qq.com,Ann,1", true},         {"john.smith@gmail,John,2", false},
        {"ann@@qq.com,X,3", false},         {"bob @163.com,Bob,4", false},
        {"Zhang San,Z,5", false},            {"ANN@QQ.COM,Ann2,6", true},
        {"\xB0\x40@x.com,GBK,7", true},     {"tom@x.com,Tom,8", true},
    };
    constexpr int kCopies = 400;  // well past 16K of records
    std::string input, kept, removed;
    for (int i = 0; i < kCopies; ++i) {
        for (const auto& [line, valid] : kLines) {
            const std::string copy = std::to_string(i) + line;
            input += copy + "\n";
            (valid ? kept : removed) += copy + (valid ? "\r\n" : ",invalid\r\n");
        }
    }
    WriteFile(Path("in.txt"), input);
    WriteFile(Path("ex.txt"), "0john.smith@gmail\n0tom@x.com\n");
    const auto count = [](const std::string& json, const std::string& key) {
        const size_t at = json.find("\"" + key + "\":");
        return at == std::string::npos ? -1L : std::stol(json.substr(at + key.size() + 3));
    };
    std::string sortedOutput, sortedRemoved;
    for (const std::vector<std::string>& memory : {std::vector<std::string>{},
                                                   {"--memory-limit", "16K"}}) {
        SCOPED_TRACE(::testing::PrintToString(memory));
        std::vector<std::string> args = {"-q", "--drop-invalid", "--stats=json", "--layout",
                                         "address-name-contact", "--removed", "r.txt",
                                         "-o", "out.txt", "in.txt"};
        args.insert(args.end(), memory.begin(), memory.end());
        Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(Path("out.txt")), kept);
        EXPECT_EQ(ReadFile(Path("r.txt")), removed);
        EXPECT_EQ(count(r.out, "invalid"), 4 * kCopies);
        EXPECT_EQ(count(r.out, "records_kept"), 4 * kCopies);

        // Repeats, folded, and the exclusion list see only the records that were kept: the
        // excluded 0john.smith@gmail counts as invalid, not excluded.
        args = {"-q", "--drop-invalid", "--dedupe", "--ignore-case", "--order", "ascending",
                "--exclude", "ex.txt", "--stats=json", "--layout", "address-name-contact",
                "--removed", "r.txt", "-o", "out.txt", "in.txt"};
        args.insert(args.end(), memory.begin(), memory.end());
        r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(count(r.out, "invalid"), 4 * kCopies);
        EXPECT_EQ(count(r.out, "duplicates_removed"), kCopies);
        EXPECT_EQ(count(r.out, "excluded"), 1);
        EXPECT_EQ(count(r.out, "records_kept"), 3 * kCopies - 1);
        const std::string output = ReadFile(Path("out.txt"));
        EXPECT_TRUE(output.starts_with("0ann@qq.com,Ann,1\r\n")) << output.substr(0, 40);
        EXPECT_EQ(output.find("0ANN@QQ.COM"), std::string::npos);
        const std::string removedFile = ReadFile(Path("r.txt"));
        EXPECT_TRUE(removedFile.starts_with(
            "0john.smith@gmail,John,2,invalid\r\n0ann@@qq.com,X,3,invalid\r\n"));
        EXPECT_NE(removedFile.find("0ANN@QQ.COM,Ann2,6,repeat:in.txt:1\r\n"), std::string::npos);
        EXPECT_NE(removedFile.find("0tom@x.com,Tom,8,excluded\r\n"), std::string::npos);
        // The same bytes whether the records were sorted in memory or in runs on disk.
        if (sortedOutput.empty()) {
            sortedOutput = output;
            sortedRemoved = removedFile;
        } else {
            EXPECT_EQ(output, sortedOutput);
            EXPECT_EQ(removedFile, sortedRemoved);
        }
    }
    // An address that holds the suffix counts as dropped by suffix first.
    Result r = Run({"-q", "--drop-invalid", "--delete-suffix", "qq", "--stats=json", "-o",
                    "out.txt", "in.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, "suffix_dropped"), 3 * kCopies);
    EXPECT_EQ(count(r.out, "invalid"), 3 * kCopies);
    // Without the option the count is not shown at all.
    r = Run({"-q", "--stats=json", "-o", "out.txt", "in.txt"});
    EXPECT_EQ(count(r.out, "invalid"), -1);
    r = Run({"--drop-invalid", "--stats", "-o", "out.txt", "in.txt"});
    EXPECT_NE(r.err.find("\ninvalid: " + std::to_string(4 * kCopies) + "\n"), std::string::npos)
        << r.err;
}

// The key column is checked as read (a quoted comma included), and the code page decides what a
// character is.
TEST_F(CliTest, DropInvalidChecksTheKeyInTheListsCodePage) {
    const std::string csv = "name,email\r\nA,\"\"\"a,b\"\"@x.com\"\r\nB,bob@x\r\nC,c@x.com\r\n";
    WriteFile(Path("a.csv"), csv);
    for (const std::vector<std::string>& memory : {std::vector<std::string>{},
                                                   {"--memory-limit", "16K"}}) {
        SCOPED_TRACE(::testing::PrintToString(memory));
        std::vector<std::string> args = {"-q", "--drop-invalid", "--csv", "--header",
                                         "--key-column", "2", "--layout", "address-name-contact",
                                         "--removed", "r.csv", "-o", "out.csv", "a.csv"};
        args.insert(args.end(), memory.begin(), memory.end());
        ASSERT_EQ(Run(args).exitCode, 0);
        EXPECT_EQ(ReadFile(Path("out.csv")),
                  "name,email\r\nA,\"\"\"a,b\"\"@x.com\"\r\nC,c@x.com\r\n");
        EXPECT_EQ(ReadFile(Path("r.csv")), "name,email,reason\r\nB,bob@x,invalid\r\n");
    }
    // 用@x.com in UTF-8: read as GBK, its last byte and the @ make one character.
    WriteFile(Path("u.txt"), "\xE7\x94\xA8@x.com\nx@y.com\n");
    ASSERT_EQ(Run({"-q", "--drop-invalid", "-o", "auto.txt", "u.txt"}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("auto.txt")), "\xE7\x94\xA8@x.com\r\nx@y.com\r\n");
    ASSERT_EQ(Run({"-q", "--drop-invalid", "--encoding", "gbk", "-o", "gbk.txt", "u.txt"}).exitCode,
              0);
    EXPECT_EQ(ReadFile(Path("gbk.txt")), "x@y.com\r\n");
}

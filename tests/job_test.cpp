// Whole jobs through the controller: output bytes, status and progress reports, failures of
// every output step, and stopping in each phase.
#include "job/job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "job_fakes.h"
#include "messages.h"

namespace sortwell {
namespace {

using testing::MemoryFileSystem;
using testing::RecordingView;
using testing::TestSettings;
using testing::TypedFields;

// Runs complete jobs and checks what they leave behind: output bytes, reported texts and
// positions, outcome and counts. A test fills the file system and the typed fields, then starts a
// JobController whose reports go through a JobPresenter into RecordingView, or straight into
// EventLog. Hooks in the file system run inside the job, and latches in them hold it at a chosen
// point while the test stops it or starts another. Some tests use real files in a temporary
// folder. View and file system live as long as the test, so loops over cases reset or replace them
// where earlier results would count.
const std::string kPrefix = text::kStatusPrefix;

// Presenters are kept until the test ends, because the controller takes them by reference and a
// stopped job can still be running when the next one starts. They are declared after `host`, so
// they are destroyed before the view they were built on.
class JobTest : public ::testing::Test {
  protected:
    JobTest() : fs(std::make_shared<MemoryFileSystem>()) {}

    // Takes the file system that `fs` points to at this moment. A test that replaces `fs` must do
    // so before the call, or the job works on the old one. The typed fields are left to Start.
    JobSettings Request(std::vector<std::string> inputs, JobOptions options = {}) {
        return TestSettings(std::move(inputs), options, fs);
    }

    // Starts a job with the fields as typed so far; later changes reach it while it runs.
    void Start(JobController& controller, JobSettings settings) {
        settings.live = live.Parsed();
        // Ascending() has to be read here, before the settings are moved into the controller
        // below.
        presenters.push_back(std::make_unique<front::JobPresenter>(host, settings.Ascending()));
        // Set before the job starts, so that a field changed from a hook during the very first
        // write already reaches this controller.
        live.controller = &controller;
        controller.Start(std::move(settings), *presenters.back());
    }

    // Runs one job to its end on a controller of its own. Tests that stop a job, or ask the
    // controller something afterwards, use Start and keep the controller themselves.
    JobOutcome Run(JobSettings settings) {
        JobController controller;
        Start(controller, std::move(settings));
        const JobOutcome outcome = controller.Wait();
        // The controller is destroyed on return. With the pointer left in place, the next Set call
        // on `live` would use a dead object.
        live.controller = nullptr;
        return outcome;
    }

    // Output looks the path up with `at`, which throws when the file does not exist. Comparing
    // with an empty string thus also proves that the file was created; to ask whether a file
    // exists, use HasOutput.
    std::string Out(const std::string& path = "/out/list.txt") { return fs->Output(path); }

    RecordingView host;
    TypedFields live;
    std::vector<std::unique_ptr<front::JobPresenter>> presenters;
    std::shared_ptr<MemoryFileSystem> fs;
};

// Assigns all three flags, so -1 switches every layout off, whatever JobOptions starts with.
// Options that do not come from here keep their default, which writes the address alone.
JobOptions Layout(int which) {
    JobOptions o;
    o.layoutAddress = which == 0;
    o.layoutAddressNameContact = which == 1;
    o.layoutAddressContact = which == 2;
    return o;
}

TEST_F(JobTest, LayoutsLeaveOutEmptyFieldsWithTheirComma) {
    fs->inputs["/in/a.txt"] =
        "a@x.com,Ann,Li\nb@x.com,,Wang\nc@x.com\nd@x.com,Dan,\n,Eve,Zhou,extra\n";
    struct Case {
        int layout;
        std::string expected;
    } cases[] = {
        {0, "a@x.com\r\nb@x.com\r\nc@x.com\r\nd@x.com\r\n\r\n"},
        {1, "a@x.com,Ann,Li\r\nb@x.com,Wang\r\nc@x.com\r\nd@x.com,Dan\r\n,Eve,Zhou\r\n"},
        {2, "a@x.com,Li\r\nb@x.com,Wang\r\nc@x.com\r\nd@x.com\r\n,Zhou\r\n"},
        {-1, ""},  // no layout: nothing written for a record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(Run(Request({"/in/a.txt"}, Layout(c.layout))), JobOutcome::Succeeded);
        EXPECT_EQ(Out(), c.expected);
    }
}

TEST_F(JobTest, TestLinesFollowEveryNthLineAndCountAsLines) {
    fs->inputs["/in/a.txt"] = "1\n2\n3\n4\n5\n6\n7\n";
    struct Case {
        int layout;
        std::string interval;
        std::string expected;
    } cases[] = {
        {0, "3", "1\r\n2\r\n3\r\nT\r\n4\r\n5\r\nT\r\n6\r\n7\r\nT\r\n"},
        {0, "1", "1\r\nT\r\n2\r\nT\r\n3\r\nT\r\n4\r\nT\r\n5\r\nT\r\n6\r\nT\r\n7\r\nT\r\n"},
        {0, "-3", "1\r\n2\r\n3\r\nT\r\n4\r\n5\r\nT\r\n6\r\n7\r\nT\r\n"},  // typed during a job
        // No layout: the count moves only with test lines, so the first record gets one.
        {-1, "2", "T\r\n"},
        {-1, "1", "T\r\nT\r\nT\r\nT\r\nT\r\nT\r\nT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        JobOptions o = Layout(c.layout);
        // The loop changes the typed fields between jobs, which is possible because Run has
        // detached the previous controller by then.
        o.insertTestAddress = 1;
        live.SetTestAddress("T");
        live.SetIntervalText(c.interval);
        EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::Succeeded);
        EXPECT_EQ(Out(), c.expected);
    }
}

TEST_F(JobTest, SplitFilesHoldAtMostMLinesAndAreNamedAfterTheOutput) {
    struct Case {
        int records;
        std::string maxLines;
        bool testEvery3;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {5,
         "2",
         false,
         {{"/out/list.txt", "1\r\n2\r\n"},
          {"/out/list1.txt", "3\r\n4\r\n"},
          {"/out/list2.txt", "5\r\n"}}},
        {4, "2", false, {{"/out/list.txt", "1\r\n2\r\n"}, {"/out/list1.txt", "3\r\n4\r\n"}}},
        {5,
         "3",
         true,
         {{"/out/list.txt", "1\r\n2\r\n3\r\nT\r\n"}, {"/out/list1.txt", "4\r\n5\r\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        // The list of opened files grows with each job, so the comparison of its size below needs
        // a fresh file system per case.
        fs = std::make_shared<MemoryFileSystem>();
        std::string input;
        for (int i = 1; i <= c.records; ++i) input += std::to_string(i) + "\n";
        fs->inputs["/in/a.txt"] = input;
        JobOptions o;
        o.splitOutput = 1;
        o.insertTestAddress = c.testEvery3;
        live.SetMaxLinesText(c.maxLines);
        live.SetIntervalText("3");
        live.SetTestAddress("T");
        EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::Succeeded);
        // Catches an empty file at the end. Four records at two per file must open two files,
        // which means that the next file is opened when a further record arrives and not when the
        // last one is full.
        ASSERT_EQ(fs->opened.size(), c.files.size());
        for (const auto& [path, content] : c.files) EXPECT_EQ(fs->Output(path), content);
    }
    // The view is not reset between the cases, so the three jobs leave three messages.
    EXPECT_EQ(std::count(host.successes.begin(), host.successes.end(), "提示:输出成功"), 3);
}

TEST_F(JobTest, OutputOrders) {
    // "a" twice with "a0" between them in byte order: repeats stay next to their first.
    fs->inputs["/in/1.txt"] = "b,1\na,1\nB,1\n";
    // The order of the inputs matters: `a,1` is read before `a,2`, and duplicate removal keeps the
    // record that was read first.
    fs->inputs["/in/2.txt"] = "a0,1\na,2\nb,2\n";
    struct Case {
        int order;  // -1 input order, else OrderKind
        bool dedupe;
        // Upper and lower case are different addresses here: `B` is no repeat of `b`, and it sorts
        // before `a` because its byte value is smaller. Records with equal addresses stay in
        // reading order, so `a,1` comes before `a,2` even when sorted.
        std::string expected;
    } cases[] = {
        {-1, false, "b,1\r\na,1\r\nB,1\r\na0,1\r\na,2\r\nb,2\r\n"},
        {-1, true, "b,1\r\na,1\r\nB,1\r\na0,1\r\n"},
        {1, false, "B,1\r\na,1\r\na,2\r\na0,1\r\nb,1\r\nb,2\r\n"},
        {1, true, "B,1\r\na,1\r\na0,1\r\nb,1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.order) + (c.dedupe ? " dedupe" : ""));
        JobOptions o = Layout(1);
        o.removeDuplicates = c.dedupe;
        o.orderOutput = c.order >= 0;
        JobSettings r = Request({"/in/1.txt", "/in/2.txt"}, o);
        r.orderKind = static_cast<OrderKind>(c.order);
        EXPECT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
        EXPECT_EQ(Out(), c.expected);
    }
}

// Of the 5000 records, 2000 are second occurrences of an address. They must survive, as duplicate
// removal is off, so the check compares how often each address occurs and not just which ones do.
TEST_F(JobTest, RandomOrderWritesEveryRecordExactlyOnce) {
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string address = "user" + std::to_string(i % 3000) + "@x.com";  // repeats
        input += address + "\n";
        expected.push_back(address);
    }
    fs->inputs["/in/a.txt"] = input;
    JobOptions o;
    o.orderOutput = 1;
    std::vector<std::string> outputs;
    // Fixed seeds make both runs repeatable. The comparison after the loop needs two different
    // ones, to show that the seed decides the order.
    for (uint64_t seed : {1, 2}) {
        JobSettings r = Request({"/in/a.txt"}, o);
        r.orderKind = OrderKind::Random;
        r.randomSeed = seed;
        ASSERT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
        outputs.push_back(Out());
        std::vector<std::string> lines;
        std::istringstream stream(Out());
        // `getline` takes the LF away and leaves the CR of the line end, which the next line cuts
        // off.
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line.substr(0, line.size() - 1));
        std::vector<std::string> sortedExpected = expected;
        // Sorting both sides removes the random order from the comparison; a record that was lost,
        // doubled or damaged still makes the lists differ.
        std::sort(lines.begin(), lines.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(lines, sortedExpected);
    }
    EXPECT_NE(outputs[0], outputs[1]);
}

TEST_F(JobTest, ExclusionSkipsRecordsWithoutCountingThem) {
    // Excluded records neither reach the output nor bring a test line. With the interval 1, the
    // two records that are written give two test lines, although five lines were read.
    fs->inputs["/in/a.txt"] = "a@x.com\nA@x.com\nb@x.com\na@x.com\n\n";
    // Written straight from the input, and from the record list that duplicate removal keeps.
    // Straight from the input, the bar follows the bytes read; from the record list, only the
    // records written advance it.
    struct Case {
        int dedupe;
        std::vector<int> positions;
    } cases[] = {{0, {0, 100}}, {1, {0, 25, 50}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dedupe);
        host.Reset();
        JobOptions o;
        o.excludeListed = 1;
        o.insertTestAddress = 1;
        o.removeDuplicates = c.dedupe;
        live.SetIntervalText("1");
        live.SetTestAddress("T");
        JobSettings r = Request({"/in/a.txt"}, o);
        r.exclusionList = ExclusionList::FromBytes("a@x.com\r\nb@x.com \r\n\r\n");
        EXPECT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
        EXPECT_EQ(Out(), "A@x.com\r\nT\r\nb@x.com\r\nT\r\n");
        EXPECT_EQ(host.positions, c.positions);
        EXPECT_EQ(host.ended.at(0).counts.excluded, c.dedupe ? 2u : 3u);
    }
}

// A job whose records are all excluded differs from one that read no record at all:
// JobWithoutRecordsLeavesTheHostIdle expects NoRecords and no output file, this one success and an
// empty file.
TEST_F(JobTest, EveryRecordExcludedStillCreatesTheFileAndSucceeds) {
    fs->inputs["/in/a.txt"] = "a@x.com\n";
    JobOptions o;
    o.excludeListed = 1;
    JobSettings r = Request({"/in/a.txt"}, o);
    r.exclusionList = ExclusionList::FromBytes("a@x.com\n");
    EXPECT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(host.positions, (std::vector<int>{0, 100}));
    EXPECT_FALSE(host.progressVisible);
}

// Records in a list (here the one duplicate removal keeps) advance the bar one by one.
TEST_F(JobTest, ProgressMovesOnlyWhenTheWholePercentageChanges) {
    std::string input;
    // The addresses are all different, so duplicate removal drops none and the total stays at
    // 1000.
    for (int i = 0; i < 1000; ++i) input += "a" + std::to_string(i) + "\n";
    fs->inputs["/in/a.txt"] = input;
    JobOptions o;
    o.removeDuplicates = 1;
    EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::Succeeded);
    ASSERT_FALSE(host.positions.empty());
    EXPECT_EQ(host.positions.front(), 0);
    EXPECT_EQ(host.positions.back(), 100);
    // The search looks for a neighbour that is not larger than the one before it. Finding none
    // means that positions strictly rise, with no value reported twice.
    EXPECT_TRUE(std::adjacent_find(host.positions.begin(), host.positions.end(),
                                   std::greater_equal<int>()) == host.positions.end());
    // The values 0 to 100, once each. Ten records fall on each percentage, so none is skipped even
    // where a share is truncated.
    EXPECT_EQ(host.positions.size(), 101u);
}

TEST_F(JobTest, ProgressTruncatesTheShare) {
    std::string input;
    // With 100 records a percentage has a single record. A share that is truncated to the value
    // before it has no later record to make up for it, unlike in the test with 1000 records.
    for (int i = 0; i < 100; ++i) input += "a" + std::to_string(i) + "\n";
    fs->inputs["/in/a.txt"] = input;
    JobOptions o;
    o.removeDuplicates = 1;
    EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::Succeeded);
    // 29 of 100 is 28.999...: the bar shows 28 and moves on to 30.
    EXPECT_NE(std::find(host.positions.begin(), host.positions.end(), 28), host.positions.end());
    EXPECT_EQ(std::find(host.positions.begin(), host.positions.end(), 29), host.positions.end());
}

// Three records at two per file make two output files, which is why the writing text is expected
// twice.
TEST_F(JobTest, NormalJobReportsEachStageInOrder) {
    fs->inputs["/in/a.b.txt"] = "b\na\n";
    fs->inputs["/in/list"] = "c\n";
    JobOptions o;
    o.orderOutput = 1;
    o.splitOutput = 1;
    live.SetMaxLinesText("2");
    JobSettings r = Request({"/in/a.b.txt", "/in/list"}, o);
    r.orderKind = OrderKind::Ascending;
    EXPECT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
    // The name shown is the part before the first dot with `.txt` added: `a.b.txt` gives `a.txt`,
    // and `list`, which has no dot, gives just `.txt`.
    EXPECT_EQ(host.statuses, (std::vector<std::string>{
                                 kPrefix + "正在解析文件: a.txt", kPrefix + "正在解析文件: .txt",
                                 kPrefix + "正在升序排序...", kPrefix + "正在输出...",
                                 kPrefix + "正在输出...", kPrefix + "完成!"}));
    EXPECT_EQ(host.ended.size(), 1u);
    EXPECT_EQ(host.successes, (std::vector<std::string>{"提示:输出成功"}));
    EXPECT_FALSE(host.progressVisible);
    // The success message is the last report and comes after the end of the job has been reported,
    // so the window is idle by the time it appears.
    EXPECT_EQ(host.events.back(), "success:输出成功");
}

TEST_F(JobTest, JobWithoutRecordsLeavesTheHostIdle) {
    fs->inputs["/in/empty.txt"] = "";
    struct Case {
        int order;
        // An ascending job ends with one exclamation mark, the other two with two. The texts
        // differ by that alone, so a change to one of them is easy to overlook.
        std::string status;
    } cases[] = {{-1, "邮址全部被排除!!"}, {0, "邮址全部被排除!!"}, {1, "邮址全部被排除!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        host.Reset();
        JobOptions o;
        o.orderOutput = c.order >= 0;
        JobSettings r = Request({"/in/empty.txt", "/in/missing.txt"}, o);
        // For -1 the ordering is off and the kind does not matter; `max` keeps the value within
        // those of OrderKind.
        r.orderKind = static_cast<OrderKind>(std::max(c.order, 0));
        EXPECT_EQ(Run(std::move(r)), JobOutcome::NoRecords);
        EXPECT_EQ(host.statuses.back(), kPrefix + c.status);
        EXPECT_EQ(host.ended.size(), 1u);  // the window is idle again
        // The file system is shared by the three cases, so this covers the earlier jobs too:
        // without records no output may be opened, or an existing file would be emptied for
        // nothing.
        EXPECT_TRUE(fs->opened.empty());
    }
}

TEST_F(JobTest, OrderingWithoutAKindEndsAfterParsing) {
    fs->inputs["/in/a.txt"] = "a\n";
    JobOptions o;
    o.orderOutput = 1;
    JobSettings r = Request({"/in/a.txt"}, o);
    r.orderKind = OrderKind::None;
    // The input does hold a record, so the outcome comes from the missing kind and not from a lack
    // of records.
    EXPECT_EQ(Run(std::move(r)), JobOutcome::NoOrdering);
    EXPECT_EQ(host.ended.size(), 1u);  // the window is idle again
    EXPECT_TRUE(fs->opened.empty());
}

TEST_F(JobTest, UnreadableInputIsReportedAndTheOthersAreWritten) {
    fs->inputs["/in/1.txt"] = "a\n";
    fs->inputs["/in/3.txt"] = "c\n";
    // The unreadable file stands in the middle, so the test shows both that records read before it
    // are kept and that reading goes on after it. The problem is reported once and the job still
    // counts as succeeded.
    EXPECT_EQ(Run(Request({"/in/1.txt", "/in/2.txt", "/in/3.txt"})), JobOutcome::Succeeded);
    EXPECT_EQ(host.warnings, (std::vector<std::string>{"打开数据文件失败!"}));
    EXPECT_EQ(host.details, (std::vector<std::string>{"/in/2.txt: No such file or directory"}));
    EXPECT_EQ(Out(), "a\r\nc\r\n");
}

// Five records at two per file need three files, so a failure at the first or the second file
// leaves work that must not be done.
TEST_F(JobTest, OutputFailuresEndTheJobWithoutSuccess) {
    std::string input;
    for (int i = 1; i <= 5; ++i) input += std::to_string(i) + "\n";
    struct Case {
        const char* name;
        // Prepares one failure in a fresh file system. The limit of 4 bytes lies below the 6 bytes
        // of the first file, `1`, `2` and their line ends, so the write case fails there and names
        // list.txt.
        std::function<void(MemoryFileSystem&)> arrange;
        JobOutcome outcome;
        const char* warning;
        const char* detail;
    } cases[] = {
        {"first file", [](MemoryFileSystem& f) { f.failOpen.insert("/out/list.txt"); },
         JobOutcome::OpenFailed, "打开文件失败!", "/out/list.txt: Permission denied"},
        {"second split file", [](MemoryFileSystem& f) { f.failOpen.insert("/out/list1.txt"); },
         JobOutcome::OpenFailed, "打开文件失败!", "/out/list1.txt: Permission denied"},
        {"write", [](MemoryFileSystem& f) { f.failWritesAfterBytes = 4; }, JobOutcome::WriteFailed,
         "写入文件失败!", "/out/list.txt: No space left on device"},
        {"close", [](MemoryFileSystem& f) { f.failClose = true; }, JobOutcome::WriteFailed,
         "写入文件失败!", "/out/list.txt: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs = std::make_shared<MemoryFileSystem>();
        fs->inputs["/in/a.txt"] = input;
        c.arrange(*fs);
        host.Reset();
        JobOptions o;
        o.splitOutput = 1;
        live.SetMaxLinesText("2");
        EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), c.outcome);
        // Comparing the whole list also checks that one failure is reported once, and not again
        // when the file is closed or the job ends.
        EXPECT_EQ(host.warnings, (std::vector<std::string>{c.warning}));
        EXPECT_EQ(host.details, (std::vector<std::string>{c.detail}));
        EXPECT_TRUE(host.successes.empty());
        EXPECT_EQ(host.ended.size(), 1u);  // the window is idle again
        EXPECT_FALSE(host.progressVisible);
        EXPECT_FALSE(fs->HasOutput("/out/list2.txt"));  // no record goes past a failure
    }
}

TEST_F(JobTest, TypedTextsAreConvertedToTheJobsCodePage) {
    // "李" in GBK makes the lists GBK; the typed test address arrives in UTF-8.
    fs->inputs["/in/a.txt"] = "a@x.com,\xC0\xEE\n";
    JobOptions o;
    o.insertTestAddress = 1;
    live.SetIntervalText("1");
    live.SetTestAddress("测试@x.com");
    EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::Succeeded);
    // The text typed as six UTF-8 bytes before the `@` arrives as four GBK bytes. Written
    // unchanged, it would put two encodings into one file.
    EXPECT_EQ(Out(), "a@x.com\r\n\xB2\xE2\xCA\xD4@x.com\r\n");

    live.SetTestAddress("\xF0\x9F\x98\x80");  // an emoji: GBK cannot hold it
    // A text that the code page cannot hold ends the job with an outcome of its own, rather than a
    // test line with replaced or missing characters.
    EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::TextNotConvertible);
    EXPECT_EQ(host.warnings.back(), "测试邮址无法转换为GBK编码!");
    EXPECT_EQ(host.ended.back().outcome, JobOutcome::TextNotConvertible);
}

TEST_F(JobTest, CodePageIsDetectedFromTheInputsUnlessChosen) {
    fs->inputs["/in/utf8.txt"] = "a@x.com,李\n";
    fs->inputs["/in/gbk.txt"] = "a@x.com,\xC0\xEE\n";
    struct Case {
        // One file that is not valid UTF-8 makes the whole job GBK, because a job has a single
        // code page. A chosen encoding wins over the content, as the last case shows with GBK
        // bytes and the choice UTF-8.
        std::vector<std::string> files;
        EncodingChoice choice;
        CodePage expected;
    } cases[] = {
        {{"/in/utf8.txt"}, EncodingChoice::Auto, CodePage::Utf8},
        {{"/in/utf8.txt", "/in/gbk.txt"}, EncodingChoice::Auto, CodePage::Gbk},
        {{"/in/utf8.txt"}, EncodingChoice::Gbk, CodePage::Gbk},
        {{"/in/gbk.txt"}, EncodingChoice::Utf8, CodePage::Utf8},
    };
    for (const Case& c : cases) {
        JobOptions o;
        // Gives the job a reason to know its code page. As the plan tests show, a plain merge with
        // Auto does not detect one.
        o.deleteSuffix = 1;
        JobSettings r = Request(c.files, o);
        r.encoding = c.choice;
        // Run would destroy its controller on return, and the code page is asked from the finished
        // job through it.
        JobController controller;
        Start(controller, std::move(r));
        EXPECT_EQ(controller.Wait(), JobOutcome::Succeeded);
        EXPECT_EQ(controller.Current()->JobCodePage(), c.expected);
    }
}

TEST_F(JobTest, SuffixFilterDropsLinesWhileParsing) {
    fs->inputs["/in/a.txt"] = "a@QQ.com\nqq.com@x\nb@163.com\nqq.com.cn@qq.com.cn\n";
    JobOptions o;
    o.deleteSuffix = 1;
    live.SetSuffixText("qq.COM");
    EXPECT_EQ(Run(Request({"/in/a.txt"}, o)), JobOutcome::Succeeded);
    EXPECT_EQ(Out(), "qq.com@x\r\nb@163.com\r\n");
}

TEST_F(JobTest, ValuesTypedDuringTheJobTakeEffect) {
    std::string input;
    for (int i = 1; i <= 4; ++i) input += std::to_string(i) + "\n";
    fs->inputs["/in/a.txt"] = input;
    JobOptions o;
    o.insertTestAddress = 1;
    // Larger than the four lines of the job, so no test line can come before the change, and a `T`
    // in the output would be wrong.
    live.SetIntervalText("100");
    live.SetTestAddress("T");
    fs->onWrite = [this](size_t write) {
        // The hook runs before the bytes of the second line are stored, on the thread that writes.
        if (write == 2) {  // the user types while the second line is written
            live.SetIntervalText("1");
            live.SetTestAddress("U");
        }
    };
    JobSettings r = Request({"/in/a.txt"}, o);
    // With a larger buffer several lines would share one write, and the write with number 2 would
    // no longer be the second line.
    r.writeBufferSize = 1;  // every line reaches the file on its own
    EXPECT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
    // The test line after 2 shows that interval and address are looked up after a line has been
    // written, not once for the job: the change made during that write applies to it at once.
    EXPECT_EQ(Out(), "1\r\n2\r\nU\r\n3\r\nU\r\n4\r\nU\r\n");
}

TEST_F(JobTest, RealFileFailuresAreDetected) {
    // The process number keeps test programs that run at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sortwell-job-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // The input has three lines at two per file, so the job writes out.txt first and then needs
    // out1.txt, which cannot be opened as a file.
    std::filesystem::create_directories(dir / "out1.txt");  // a split name taken by a folder
    std::ofstream(dir / "in.txt") << "a\nb\nc\n";
    struct Case {
        // /dev/full can be opened but refuses each write for lack of space, so it reaches the
        // write failure. In the other cases a folder is missing, a file stands where a folder is
        // needed, or a folder has the name of the file.
        std::string output;
        JobOutcome outcome;
        const char* warning;
    };
    std::vector<Case> cases = {
        {"/dev/full", JobOutcome::WriteFailed, "写入文件失败!"},
        {(dir / "missing" / "out.txt").string(), JobOutcome::OpenFailed, "打开文件失败!"},
        {(dir / "in.txt" / "out.txt").string(), JobOutcome::OpenFailed, "打开文件失败!"},
        {(dir / "out.txt").string(), JobOutcome::OpenFailed, "打开文件失败!"},
    };
    // A folder without write permission stops only users other than root.
    std::filesystem::create_directories(dir / "locked");
    std::filesystem::permissions(
        dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root ignores the permission bits, so for root the job would succeed and the case would fail.
    if (geteuid() != 0) {
        cases.push_back(
            {(dir / "locked" / "out.txt").string(), JobOutcome::OpenFailed, "打开文件失败!"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        host.Reset();
        JobOptions o;
        o.splitOutput = 1;
        live.SetMaxLinesText("2");
        JobSettings r = Request({(dir / "in.txt").string()}, o);
        // Replaces the memory file system that Request has put in.
        r.fileSystem = PosixFileSystem();
        r.outputPath = c.output;
        EXPECT_EQ(Run(std::move(r)), c.outcome);
        EXPECT_EQ(host.warnings, (std::vector<std::string>{c.warning}));
        EXPECT_TRUE(host.successes.empty());
    }
    // The file written before the folder-named split file is complete.
    std::ifstream first(dir / "out.txt", std::ios::binary);
    // A later failure does not take back a finished split file: lines a and b stay, though the job
    // as a whole failed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "a\r\nb\r\n");
    std::filesystem::remove_all(dir);
}

TEST_F(JobTest, WritingOverAnInputFileKeepsItsLines) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sortwell-over-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The merged output is the input itself.
    std::ofstream(dir / "list.txt", std::ios::binary) << "a,1\nb,2\nc,3\n";
    // Layout 1 writes all the fields that the input has, so the new content differs from the old
    // in its line ends alone and a lost line is easy to see.
    JobSettings same = Request({(dir / "list.txt").string()}, Layout(1));
    same.fileSystem = PosixFileSystem();
    same.outputPath = (dir / "list.txt").string();
    EXPECT_EQ(Run(std::move(same)), JobOutcome::Succeeded);
    EXPECT_EQ(read(dir / "list.txt"), "a,1\r\nb,2\r\nc,3\r\n");

    // The second split file has the name of the second input.
    std::ofstream(dir / "in.txt", std::ios::binary) << "a\nb\n";
    // With one line per file, out1.txt receives `b` while its old lines `c` and `d` are still
    // needed for out2.txt and out3.txt. Had it been overwritten when it was opened, those two
    // would be lost.
    std::ofstream(dir / "out1.txt", std::ios::binary) << "c\nd\n";
    JobOptions o;
    o.splitOutput = 1;
    live.SetMaxLinesText("1");
    JobSettings split = Request({(dir / "in.txt").string(), (dir / "out1.txt").string()}, o);
    split.fileSystem = PosixFileSystem();
    split.outputPath = (dir / "out.txt").string();
    EXPECT_EQ(Run(std::move(split)), JobOutcome::Succeeded);
    EXPECT_EQ(read(dir / "out.txt"), "a\r\n");
    EXPECT_EQ(read(dir / "out1.txt"), "b\r\n");
    EXPECT_EQ(read(dir / "out2.txt"), "c\r\n");
    EXPECT_EQ(read(dir / "out3.txt"), "d\r\n");

    // Through a symbolic link, the file it leads to gets the output and the link stays.
    std::ofstream(dir / "real.txt", std::ios::binary) << "b\na\nb\n";
    // A mode that differs from the usual default for new files, so the check below shows that the
    // replacement takes over the mode of the file it replaces.
    std::filesystem::permissions(dir / "real.txt", std::filesystem::perms(0640));
    std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
    JobOptions dedupe;
    dedupe.removeDuplicates = true;
    JobSettings linked = Request({(dir / "real.txt").string()}, dedupe);
    linked.fileSystem = PosixFileSystem();
    // Input and output have different names but are the same file. The job has to see that by
    // identity, as comparing the paths would miss it.
    linked.outputPath = (dir / "link.txt").string();
    EXPECT_EQ(Run(std::move(linked)), JobOutcome::Succeeded);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read(dir / "real.txt"), "b\r\na\r\n");
    EXPECT_EQ(std::filesystem::status(dir / "real.txt").permissions(),
              std::filesystem::perms(0640));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    // The files are list.txt, in.txt, out.txt to out3.txt, real.txt and the link.
    EXPECT_EQ(files, 8u);  // no file written aside is left
    std::filesystem::remove_all(dir);
}

// An output over an input is written aside and put in the input's place only when complete:
// a failed write, a failed close or a stop leaves the input as it was, whatever the job's path.
TEST_F(JobTest, AnInputIsReplacedOnlyByACompleteOutput) {
    std::string input;
    // 7919 and 2000 have no common factor, so the 2000 addresses are all different and come in a
    // mixed order. Duplicate removal therefore drops nothing, and the ascending job has real
    // sorting to do.
    for (int i = 0; i < 2000; ++i) input += "user" + std::to_string(i * 7919 % 2000) + "@x.com\n";
    const std::string in = "/in/list.txt";
    struct Kind {
        const char* name;
        bool dedupe, ascending;
        // The input is close to 29 KB, more than the 16 KiB given to the last kind, so that job
        // has to put its runs on disk.
        std::optional<uint64_t> budget;
    } kinds[] = {{"merged while read", false, false, {}},
                 {"held in memory", true, false, {}},
                 {"merged from runs", true, true, 16 << 10}};
    enum class Ending { WriteFails, CloseFails, Stopped, Succeeds };
    for (const Kind& kind : kinds) {
        for (Ending ending :
             {Ending::WriteFails, Ending::CloseFails, Ending::Stopped, Ending::Succeeds}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(int(ending)));
            fs = std::make_shared<MemoryFileSystem>();
            fs->inputs[in] = input;
            host.Reset();
            // Written by the test and read by the hook inside the job, hence atomic. The hook does
            // nothing until it is set.
            std::atomic<JobController*> running{nullptr};
            fs->failWritesPath = in;  // the runs on disk do not fail
            // Several writes of the 64-byte buffer succeed before the limit, so the output is
            // partly written when the failure comes.
            if (ending == Ending::WriteFails) fs->failWritesAfterBytes = 200;
            if (ending == Ending::CloseFails) fs->failClose = true;
            if (ending == Ending::Stopped) {
                fs->onWriteTo = [&](const std::string& path) {
                    // Stop is called from inside the job's own write, so it must return without
                    // waiting for the job to end.
                    if (path == in && running.load()) running.load()->Stop();
                };
            }
            JobOptions o;
            o.removeDuplicates = kind.dedupe;
            o.orderOutput = kind.ascending;
            JobSettings r = Request({in}, o);
            if (kind.ascending) r.orderKind = OrderKind::Ascending;
            r.outputPath = in;
            r.memoryBudget = kind.budget;
            r.writeBufferSize = 64;
            JobController controller;
            running = &controller;
            Start(controller, std::move(r));
            const JobOutcome outcome = controller.Wait();
            // The input was opened for replacement exactly once, and no run or other file was
            // opened that way.
            EXPECT_EQ(fs->replacements, std::vector<std::string>{in});
            if (ending == Ending::Succeeds) {
                EXPECT_EQ(outcome, JobOutcome::Succeeded);
                std::string written = fs->inputs[in];
                std::erase(written, '\r');
                // With the CRs gone the sizes must match in each of the three kinds, because
                // sorting moves lines without changing their total length.
                EXPECT_EQ(written.size(), input.size());
                EXPECT_EQ(fs->inputs[in], Out(in));
                continue;
            }
            // Holds after a failed write, a failed close and a stop alike: the new content is put
            // in place by Commit, which none of these endings may reach.
            EXPECT_EQ(fs->inputs[in], input);
            if (ending == Ending::Stopped) {
                EXPECT_EQ(outcome, JobOutcome::Stopped);
                continue;
            }
            EXPECT_EQ(outcome, JobOutcome::WriteFailed);
            ASSERT_EQ(host.details.size(), 1u);
            EXPECT_TRUE(host.details[0].starts_with(in + ": ")) << host.details[0];
        }
    }
}

// Split files that are inputs take their places only once every file is written: a failure
// or a stop on a later file leaves every input as it was, so no line is lost.
TEST_F(JobTest, SplitFilesOverInputsReplaceThemOnlyAtTheEnd) {
    // Thirty lines at five per file make six files, list.txt to list5.txt. Three of them are
    // inputs, and each holds lines that belong into later files.
    const std::vector<std::string> inputs = {"/out/list1.txt", "/out/list2.txt", "/out/list3.txt"};
    enum class Ending { WriteFails, Stopped, Succeeds };
    for (Ending ending : {Ending::WriteFails, Ending::Stopped, Ending::Succeeds}) {
        SCOPED_TRACE(int(ending));
        fs = std::make_shared<MemoryFileSystem>();
        std::map<std::string, std::string> before;
        for (size_t f = 0; f < inputs.size(); ++f) {
            // The lines are numbered through: list1.txt has 0 to 9, list2.txt 10 to 19 and
            // list3.txt 20 to 29.
            for (int i = 0; i < 10; ++i) before[inputs[f]] += std::to_string(f * 10 + i) + "\n";
        }
        fs->inputs = before;
        host.Reset();
        JobController controller;
        std::atomic<JobController*> running{nullptr};
        // The fourth file (list3.txt) fails, or sees the stop.
        fs->failWritesPath = "/out/list3.txt";
        // The limit counts writes to list3.txt alone, so the files before it are written in full
        // and the first write to this one fails.
        if (ending == Ending::WriteFails) fs->failWritesAfterBytes = 0;
        if (ending == Ending::Stopped) {
            fs->onWriteTo = [&](const std::string& path) {
                if (path == "/out/list3.txt" && running.load()) running.load()->Stop();
            };
        }
        JobOptions o;
        o.splitOutput = true;
        live.SetMaxLinesText("5");
        JobSettings r = Request(inputs, o);
        r.writeBufferSize = 16;
        running = &controller;
        Start(controller, std::move(r));
        const JobOutcome outcome = controller.Wait();
        if (ending != Ending::Succeeds) {
            EXPECT_NE(outcome, JobOutcome::Succeeded);
            // By then the new list1.txt and list2.txt were already written aside. Comparing the
            // whole map shows that neither of them has taken its place.
            EXPECT_EQ(fs->inputs, before);
            continue;
        }
        EXPECT_EQ(outcome, JobOutcome::Succeeded);
        EXPECT_EQ(fs->inputs["/out/list1.txt"], "5\r\n6\r\n7\r\n8\r\n9\r\n");
        EXPECT_EQ(fs->inputs["/out/list3.txt"], "15\r\n16\r\n17\r\n18\r\n19\r\n");
        // These are the last lines of the old list3.txt, whose new content was written two files
        // earlier. They can be right only if the old file stayed readable until the end.
        EXPECT_EQ(Out("/out/list5.txt"), "25\r\n26\r\n27\r\n28\r\n29\r\n");
    }
}

// On a real disk: the file written beside a failing output is removed and the input kept.
TEST_F(JobTest, FailedReplacementLeavesNothingBeside) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sortwell-beside-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string input;
    for (int i = 0; i < 5000; ++i) input += "b" + std::to_string(i) + "@x.com\n";
    std::ofstream(dir / "list.txt", std::ios::binary) << input;

    // The real file system, with writes to a replacing file failing after 4 KiB.
    class FailingDisk final : public FileSystemLayer {
      public:
        // Passes everything on to the real file system except OpenBeside, so the creation and
        // removal of the file beside the input are the real ones.
        FailingDisk() : FileSystemLayer(PosixFileSystem()) {}
        std::unique_ptr<IOutputFile> OpenBeside(const std::string& p, bool durable,
                                                int& e) override {
            class Failing final : public IOutputFile {
              public:
                explicit Failing(std::unique_ptr<IOutputFile> f) : file(std::move(f)) {}
                int Write(const char* data, size_t size) override {
                    // The size is added before the comparison, so after the first refusal all
                    // later writes are refused too, even small ones that would still fit.
                    if ((written += size) > 4096) return ENOSPC;
                    return file->Write(data, size);
                }
                int Close() override { return file->Close(); }
                int Commit() override { return file->Commit(); }
                // Has to be passed on: the real file removes what it has written beside the output
                // here, and the check of the folder below depends on it.
                void Discard() override { file->Discard(); }
                std::unique_ptr<IOutputFile> file;
                size_t written = 0;
            };
            auto file = Below().OpenBeside(p, durable, e);
            // A failed open stays a null pointer, with the error code already set by the layer
            // below.
            return file ? std::make_unique<Failing>(std::move(file)) : nullptr;
        }
    };
    JobOptions dedupe;
    dedupe.removeDuplicates = true;
    JobSettings r = Request({(dir / "list.txt").string()}, dedupe);
    r.fileSystem = std::make_shared<FailingDisk>();
    r.outputPath = (dir / "list.txt").string();
    // Smaller than the limit of 4 KiB, so part of the output lies on the disk when the failure
    // comes and there is something to clean up.
    r.writeBufferSize = 1024;
    EXPECT_EQ(Run(std::move(r)), JobOutcome::WriteFailed);
    std::ifstream in(dir / "list.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), input);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The folder must hold the input and nothing else; a leftover file would appear here under its
    // own name.
    EXPECT_EQ(names, std::vector<std::string>{"list.txt"});
    std::filesystem::remove_all(dir);
}

// Blocks smaller than a line, read and worked on by several threads, still give the lines in
// reading order: merged, with repeats removed, and with CR LF, lone CR and a last line without
// its end.
TEST_F(JobTest, SmallBlocksKeepReadingOrder) {
    std::string input, merged, unique;
    std::set<std::string> seen;
    for (int i = 0; i < 1200; ++i) {
        // The number of `x` depends on `i % 5`, and 250 is a multiple of 5, so equal numbers give
        // equal addresses. Lengths run from 2 to 40 bytes, which puts lines on both sides of the
        // 37-byte block.
        const std::string address = "u" + std::to_string(i % 250) + std::string(i % 5 * 9, 'x');
        // The third ending leaves one CR in the line after its CR LF is taken off. As 250 is no
        // multiple of 3, an address returns with another ending: u0 has CR LF at 0, LF at 250 and
        // the additional CR at 500. The first two are repeats of each other, the third is a line
        // of its own.
        input += address + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r\r\n");
        const std::string line = address + (i % 3 == 2 ? "\r" : "");
        merged += line + "\r\n";
        // A lone CR is part of the line, and so of the address.
        if (seen.insert(line).second) unique += line + "\r\n";
    }
    input += "last";
    merged += "last\r\n";
    unique += "last\r\n";
    fs->inputs["/in/a.txt"] = input;
    for (const int dedupe : {0, 1}) {
        // A block of 1 byte separates each CR from its LF and 37 bytes cut lines at changing
        // places, while 4096 bytes hold many whole lines.
        for (const size_t block : {size_t{1}, size_t{37}, size_t{4096}}) {
            SCOPED_TRACE(std::to_string(dedupe) + " " + std::to_string(block));
            JobOptions o;
            o.removeDuplicates = dedupe;
            JobSettings r = Request({"/in/a.txt"}, o);
            r.readBlockSize = block;
            ASSERT_EQ(Run(std::move(r)), JobOutcome::Succeeded);
            const std::string out = Out(), expected = dedupe ? unique : merged;
            // Finds the first differing byte, so a failure prints a position instead of two texts
            // of many thousand characters.
            const auto diff = std::mismatch(out.begin(), out.end(), expected.begin(), expected.end());
            EXPECT_TRUE(diff.first == out.end() && diff.second == expected.end())
                << "first difference at byte " << (diff.first - out.begin()) << " of " << out.size()
                << "/" << expected.size();
        }
    }
}

// ---- Events ---------------------------------------------------------------------------------

// What a job reports, as it reports it.
class EventLog final : public IJobObserver {
  public:
    void OnPhase(const PhaseStarted& phase) override {
        // Indexed by the value of JobPhase, so the names must stand in the order of that enum.
        static const char* const kNames[] = {"reading", "filtering", "ordering", "writing"};
        Add(std::string(kNames[static_cast<int>(phase.phase)]) + " " + phase.path +
            (phase.phase == JobPhase::Writing ? " #" + std::to_string(phase.fileIndex) : ""));
    }
    void OnProgress(const JobProgress& progress) override {
        Add("progress " + std::to_string(progress.done) + "/" + std::to_string(progress.total));
    }
    void OnProblem(const JobProblem& problem) override {
        Add("problem " + std::to_string(static_cast<int>(problem.code)) +
            (problem.fatal ? " fatal " : " ") + problem.path + " " + std::to_string(problem.error));
    }
    void OnFinished(const JobSummary& summary) override {
        Add("finished " + std::to_string(static_cast<int>(summary.outcome)));
        // Taken after Add has released the same mutex; a `std::mutex` locked twice by one thread
        // would block or worse.
        std::lock_guard lock(mutex_);
        this->summary = summary;
    }
    // Returns a copy made under the lock, so a test may look at the log while the job is still
    // reporting.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Read by the tests without the lock, and so only after Wait has returned.
    JobSummary summary;

  private:
    void Add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST_F(JobTest, EventsOfASuccessfulJob) {
    fs->inputs["/in/1.txt"] = "b,x\na,y\nb,z\na.spam@x,w\nout@x\n";
    fs->inputs["/in/2.txt"] = "c\n";
    JobOptions o = Layout(1);
    // Nearly every option at once, so the test also fixes the order of the stages: suffixes go
    // while reading, repeats before the writing, excluded records during it.
    o.removeDuplicates = o.orderOutput = o.splitOutput = o.deleteSuffix = o.excludeListed = 1;
    o.insertTestAddress = 1;
    JobSettings r = Request({"/in/1.txt", "/in/missing.txt", "/in/2.txt"}, o);
    r.orderKind = OrderKind::Ascending;
    r.exclusionList = ExclusionList::FromBytes("out@x\n");
    // Set directly, because this test starts the controller without the fixture and its typed
    // fields. Both numbers are 2: a test line after two lines and a new file after two records.
    r.live = {"spam", "T", 2, 2};
    EventLog log;
    JobController controller;
    controller.Start(std::move(r), log);
    ASSERT_EQ(controller.Wait(), JobOutcome::Succeeded);
    // Four records in order: a, b, c and the excluded out@x, which never moves the bar.
    EXPECT_EQ(log.Events(),
              (std::vector<std::string>{
                  "reading /in/1.txt", "reading /in/missing.txt", "problem 0 /in/missing.txt 2",
                  "reading /in/2.txt", "filtering ", "ordering ", "writing /out/list.txt #0",
                  "progress 1/4", "progress 2/4", "writing /out/list1.txt #1", "progress 3/4",
                  "finished 1"}));
    // The test line follows the second record into the full first file. In the next file the count
    // starts again, so `c` brings none.
    EXPECT_EQ(Out(), "a,y\r\nb,x\r\nT\r\n");
    EXPECT_EQ(Out("/out/list1.txt"), "c\r\n");
    // Six lines are read; one is dropped for its suffix and `b,z` as a repeat, which leaves the
    // total of 4 in the progress events. One of these is excluded and three are written, and the
    // test line makes four lines.
    const JobCounts expected{.linesRead = 6,
                             .suffixDropped = 1,
                             .duplicatesRemoved = 1,
                             .excluded = 1,
                             .recordsWritten = 3,
                             .testLines = 1,
                             .linesWritten = 4,
                             .filesWritten = 2,
                             .invalid = std::nullopt};
    EXPECT_EQ(log.summary.counts, expected);
}

TEST_F(JobTest, EventsOfAFailedJob) {
    fs->inputs["/in/1.txt"] = "a\nb\n";
    fs->failWritesAfterBytes = 0;
    EventLog log;
    JobController controller;
    controller.Start(Request({"/in/1.txt"}), log);
    ASSERT_EQ(controller.Wait(), JobOutcome::WriteFailed);
    // A plain merge measures progress in bytes read, and the input has 4. The bar is full before
    // the failure because the lines wait in the buffer until the file is finished. 28 is the
    // system's number for a full disk.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"reading /in/1.txt",
                                                      "writing /out/list.txt #0", "progress 4/4",
                                                      "problem 3 fatal /out/list.txt 28",
                                                      "finished 5"}));
    // The file never took its name: nothing reached a file.
    EXPECT_EQ(log.summary.counts.filesWritten, 0u);
    EXPECT_EQ(log.summary.counts.linesWritten, 0u);
}

// ---- Stopping ------------------------------------------------------------------------------

class StopTest : public JobTest {
  protected:
    // Stops the job; nothing it does afterwards may reach the view.
    void Stop(JobController& controller) {
        // Stop comes before the count, because a report may still arrive until it returns. From
        // then on the number has to stay the same.
        controller.Stop();
        reportsAtStop = host.events.size();
    }
    // Call it after Wait, when a late report would have arrived. A stopped job does not even
    // report its end, so `ended` must be empty as well.
    void ExpectSilentAfterStop() {
        EXPECT_EQ(host.events.size(), reportsAtStop);
        EXPECT_TRUE(host.successes.empty());
        EXPECT_TRUE(host.ended.empty());
    }
    size_t reportsAtStop = 0;
};

TEST_F(StopTest, DuringParsing) {
    fs->inputs["/in/1.txt"] = "a\n";
    fs->inputs["/in/2.txt"] = "b\n";
    std::latch reading{1}, stopped{1};
    // The hook runs before the file system takes its lock, so a job held here does not block other
    // calls to it. `reading` tells the test that the job has arrived, and `stopped` keeps it there
    // until the stop has been made.
    fs->onRead = [&](const std::string& path) {
        if (path == "/in/2.txt") {
            reading.count_down();
            stopped.wait();
        }
    };
    // A job that removes repeats writes only once every input has been read. (A plain merge
    // writes while it reads: DuringWritingLeavesOnlyCompleteLines.)
    JobOptions o;
    o.removeDuplicates = 1;
    JobController controller;
    Start(controller, Request({"/in/1.txt", "/in/2.txt"}, o));
    reading.wait();
    // The job is still held in the hook, so Stop must return without waiting for it. The latch is
    // released afterwards, since Wait would otherwise not return.
    Stop(controller);
    stopped.count_down();
    EXPECT_EQ(controller.Wait(), JobOutcome::Stopped);
    ExpectSilentAfterStop();
    EXPECT_TRUE(fs->opened.empty());
}

// After the stop the observer hears nothing: no phase, no progress, no outcome.
TEST_F(StopTest, EventsOfAStoppedJobEndAtTheStop) {
    fs->inputs["/in/1.txt"] = "a\n";
    fs->inputs["/in/2.txt"] = "b\n";
    std::latch reading{1}, stopped{1};
    fs->onRead = [&](const std::string& path) {
        if (path == "/in/2.txt") {
            reading.count_down();
            stopped.wait();
        }
    };
    EventLog log;
    JobController controller;
    JobOptions o;
    o.removeDuplicates = 1;  // nothing is written before every input has been read
    controller.Start(Request({"/in/1.txt", "/in/2.txt"}, o), log);
    reading.wait();
    controller.Stop();
    // Taken while the job is still held, after Stop has returned. Anything added once the job runs
    // on would make the second reading of the log longer.
    const std::vector<std::string> atStop = log.Events();
    stopped.count_down();
    EXPECT_EQ(controller.Wait(), JobOutcome::Stopped);
    EXPECT_EQ(log.Events(), atStop);
    // The phase is reported before the file is opened, so the held file is already in the log.
    EXPECT_EQ(atStop.back(), "reading /in/2.txt");
}

TEST_F(StopTest, DuringOrdering) {
    std::string input;
    // So many records in mixed order keep the sort busy long enough for the stop to arrive during
    // it. The product exceeds 32 bits from about i = 271,000 on, hence the cast.
    for (int i = 0; i < 1500000; ++i)
        input += "u" + std::to_string((uint64_t(i) * 7919) % 1000003) + "@x.com\n";
    fs->inputs["/in/a.txt"] = input;
    std::latch ordering{1};
    // The hook just signals and does not wait, because the view's callback must not block. The
    // sort therefore runs on while the test calls Stop.
    host.onStatus = [&](const std::string& text) {
        if (text == kPrefix + "正在升序排序...") ordering.count_down();
    };
    JobOptions o;
    o.orderOutput = 1;
    JobSettings r = Request({"/in/a.txt"}, o);
    r.orderKind = OrderKind::Ascending;
    JobController controller;
    Start(controller, std::move(r));
    ordering.wait();
    Stop(controller);
    EXPECT_EQ(controller.Wait(), JobOutcome::Stopped);
    ExpectSilentAfterStop();
    // No output was opened, so the stop took effect before the writing began.
    EXPECT_TRUE(fs->opened.empty());
}

TEST_F(StopTest, DuringWritingLeavesOnlyCompleteLines) {
    std::string input;
    for (int i = 0; i < 1000; ++i) input += "address" + std::to_string(i) + "@x.com\n";
    for (int dedupe : {0, 1}) {  // from the input directly, and from the record list
        SCOPED_TRACE(dedupe);
        // Also starts the count of writes at zero, so that number 10 is the tenth of this job, and
        // drops the hook that refers to the latches of the previous turn.
        fs = std::make_shared<MemoryFileSystem>();
        fs->inputs["/in/a.txt"] = input;
        host.Reset();
        std::latch writing{1}, stopped{1};
        fs->onWrite = [&](size_t write) {
            if (write == 10) {
                writing.count_down();
                stopped.wait();
            }
        };
        JobOptions o;
        o.removeDuplicates = dedupe;
        JobSettings r = Request({"/in/a.txt"}, o);
        // Small buffers split the output into many writes, so at the tenth most of the thousand
        // lines are still to come.
        r.writeBufferSize = 64;
        r.readBlockSize = 64;
        JobController controller;
        Start(controller, std::move(r));
        writing.wait();
        Stop(controller);
        stopped.count_down();
        EXPECT_EQ(controller.Wait(), JobOutcome::Stopped);
        ExpectSilentAfterStop();
        std::string out = Out();
        ASSERT_FALSE(out.empty());
        // A stop may cut the output short, but between two lines and not inside one.
        EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
        std::erase(out, '\r');
        EXPECT_LT(out.size(), input.size());
        // Without its CRs the output must be a beginning of the input, shorter than the whole.
        // That rules out missing, doubled or exchanged lines before the cut.
        EXPECT_EQ(input.substr(0, out.size()), out);
    }
}

TEST_F(StopTest, NextStartIsSafeAtOnce) {
    fs->inputs["/in/1.txt"] = "a\n";
    std::latch reading{1}, release{1};
    // Lets just the first read wait. `exchange` makes the test and the change one step, as the
    // reads of both jobs may meet here.
    std::atomic<bool> first{true};
    fs->onRead = [&](const std::string&) {
        if (first.exchange(false)) {
            reading.count_down();
            release.wait();
        }
    };
    JobController controller;
    Start(controller, Request({"/in/1.txt"}));
    reading.wait();
    controller.Stop();
    // The stopped job is still inside its read; a new job starts and completes beside it.
    JobSettings second = Request({"/in/1.txt"});
    // Another file than the stopped job's, so the two have no output in common; the next test
    // covers the case where they do.
    second.outputPath = "/out/second.txt";
    // Starts while the first job is still held and released only on the next line, so a Start that
    // waited for the old job would hang here.
    Start(controller, std::move(second));
    release.count_down();
    EXPECT_EQ(controller.Wait(), JobOutcome::Succeeded);
    EXPECT_EQ(Out("/out/second.txt"), "a\r\n");
    // The stopped job had not begun to write, and its read that completes late must not lead to an
    // output file.
    EXPECT_FALSE(fs->HasOutput("/out/list.txt"));
}

TEST_F(StopTest, NextJobReplacesTheOutputOnlyAfterTheStoppedOneHasFlushed) {
    fs->inputs["/in/old.txt"] = "old\n";
    fs->inputs["/in/new.txt"] = "new\n";
    std::latch writing{1}, release{1};
    fs->onWrite = [&](size_t write) {
        // The file system counts writes across all files, so number 1 belongs to the old job, the
        // only one running at that point.
        if (write == 1) {  // the stopped job's last flush, held up
            writing.count_down();
            release.wait();
        }
    };
    {
        // Declared in a scope of its own and after the latches: its destructor ends the threads
        // while the latches their hook uses still exist.
        JobController controller;
        Start(controller, Request({"/in/old.txt"}));
        writing.wait();
        controller.Stop();
        Start(controller, Request({"/in/new.txt"}));  // the same output file
        // Give a new job that did not wait time to write its file before the old flush lands.
        for (int i = 0; i < 200 && fs->OpenedCount() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        release.count_down();
        EXPECT_EQ(controller.Wait(), JobOutcome::Succeeded);
    }  // both jobs' threads have ended
    // Had the old job's flush landed last, the file would hold its line `old`, though the newer
    // job had reported success.
    EXPECT_EQ(Out(), "new\r\n");
}

TEST_F(StopTest, AfterTheJobEndedChangesNothing) {
    fs->inputs["/in/1.txt"] = "a\n";
    JobController controller;
    Start(controller, Request({"/in/1.txt"}));
    EXPECT_EQ(controller.Wait(), JobOutcome::Succeeded);
    const size_t reports = host.events.size();
    // The job is already over, so this must neither change the outcome, which the second Wait
    // returns again, nor add a report or touch the finished file.
    controller.Stop();
    EXPECT_EQ(controller.Wait(), JobOutcome::Succeeded);
    EXPECT_EQ(host.events.size(), reports);
    EXPECT_EQ(Out(), "a\r\n");
}

}  // namespace
}  // namespace sortwell

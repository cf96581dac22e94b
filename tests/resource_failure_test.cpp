// Jobs that meet a failing resource: memory, the temporary folder, inputs and outputs. Each
// ends with a message that names the file or folder and the reason, never a crash, and leaves
// no temporary file behind.
#include <gtest/gtest.h>

#include <functional>

#include "job.h"
#include "job_fakes.h"
#include "messages.h"

namespace sortwell {
namespace {

using testing::MemoryFileSystem;
using testing::RecordingView;
using testing::TestSettings;

std::string Lines(int count, const std::string& domain) {
    std::string text;
    for (int i = count; i > 0; --i) text += "u" + std::to_string(i) + "@" + domain + ",n,c\n";
    return text;
}

struct FaultCase {
    std::string name;
    std::function<void(MemoryFileSystem&, JobSettings&)> inject;
    JobOutcome outcome;
    std::string warning;  // the message shown
    std::string detail;   // which file or folder, and why
};

class ResourceFailureTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ResourceFailureTest, EndsWithAMessageAndLeavesNoTemporaryFile) {
    const FaultCase& c = GetParam();
    auto fs = std::make_shared<MemoryFileSystem>();
    fs->inputs["/in/a.txt"] = Lines(3000, "a.com");
    fs->inputs["/in/b.txt"] = Lines(3000, "b.com");
    JobOptions o;
    o.orderOutput = 1;
    o.removeDuplicates = 1;
    JobSettings settings = TestSettings({"/in/a.txt", "/in/b.txt"}, o, fs);
    settings.orderKind = OrderKind::Ascending;
    settings.memoryBudget = 16 << 10;  // many runs on disk
    settings.tempParent = "/tmp";
    c.inject(*fs, settings);
    RecordingView view;
    front::JobPresenter presenter(view, true);
    JobOutcome outcome;
    {
        JobController controller;
        controller.Start(std::move(settings), presenter);
        outcome = controller.Wait();
    }
    EXPECT_EQ(outcome, c.outcome);
    ASSERT_FALSE(view.warnings.empty());
    EXPECT_EQ(view.warnings.front(), c.warning);
    EXPECT_EQ(view.details.front(), c.detail);
    EXPECT_EQ(fs->TempLeft(), std::vector<std::string>{});
    if (c.outcome != JobOutcome::Succeeded) {
        EXPECT_TRUE(view.successes.empty());
        EXPECT_EQ(view.ended.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResourceFailureTest,
    ::testing::Values(
        FaultCase{"MemoryRunsOut",
                  [](MemoryFileSystem& fs, JobSettings&) {
                      fs.onRead = [](const std::string& path) {
                          if (path == "/in/b.txt") throw std::bad_alloc();
                      };
                  },
                  JobOutcome::OutOfMemory, text::kOutOfMemory, ""},
        FaultCase{"TempFolderCannotBeMade",
                  [](MemoryFileSystem& fs, JobSettings&) { fs.tempFolderError = EACCES; },
                  JobOutcome::TempFailed, text::kTempFileFailed, "/tmp: Permission denied"},
        FaultCase{"TempFolderFull",
                  [](MemoryFileSystem& fs, JobSettings&) { fs.failWritesAfterBytes = 60000; },
                  JobOutcome::TempFailed, text::kTempFileFailed,
                  "/tmp/sortwell-1: No space left on device"},
        FaultCase{"InputMissing",
                  [](MemoryFileSystem&, JobSettings& s) {
                      s.inputFiles.insert(s.inputFiles.begin() + 1, "/in/missing.txt");
                  },
                  JobOutcome::Succeeded, text::kOpenInputFailed,
                  "/in/missing.txt: No such file or directory"},
        FaultCase{"InputNeverEndsItsLine",
                  [](MemoryFileSystem& fs, JobSettings& s) {
                      fs.inputs["/in/zero"] = std::string(size_t{1} << 16, '\0');
                      s.inputFiles.push_back("/in/zero");
                  },
                  JobOutcome::Succeeded, text::kReadInputFailed, "/in/zero: File too large"},
        FaultCase{"OutputCannotBeOpened",
                  [](MemoryFileSystem& fs, JobSettings&) { fs.failOpen.insert("/out/list.txt"); },
                  JobOutcome::OpenFailed, text::kOpenOutputFailed,
                  "/out/list.txt: Permission denied"},
        FaultCase{"OutputFullWhileMerging",
                  [](MemoryFileSystem& fs, JobSettings&) {
                      // The runs are written; the output's first write fails.
                      fs.onWriteTo = [&fs](const std::string& path) {
                          if (path == "/out/list.txt") fs.failWritesAfterBytes = 0;
                      };
                  },
                  JobOutcome::WriteFailed, text::kWriteOutputFailed,
                  "/out/list.txt: No space left on device"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A stop while the runs are merged into the output: the job ends and its runs go.
TEST(ExternalStopTest, StopDuringTheMergeRemovesTheRuns) {
    auto fs = std::make_shared<MemoryFileSystem>();
    fs->inputs["/in/a.txt"] = Lines(5000, "a.com");
    JobOptions o;
    o.orderOutput = 1;
    JobSettings settings = TestSettings({"/in/a.txt"}, o, fs);
    settings.orderKind = OrderKind::Ascending;
    settings.memoryBudget = 16 << 10;
    settings.writeBufferSize = 256;  // many writes to the output
    RecordingView view;
    front::JobPresenter presenter(view, true);
    JobController controller;
    std::atomic<int> outputWrites{0};
    fs->onWriteTo = [&](const std::string& path) {
        if (path == "/out/list.txt" && ++outputWrites == 3) controller.Stop();
    };
    controller.Start(std::move(settings), presenter);
    EXPECT_EQ(controller.Wait(), JobOutcome::Stopped);
    EXPECT_GE(outputWrites.load(), 3);
    EXPECT_TRUE(fs->TempLeft().empty());
    EXPECT_GT(fs->foldersMade, 0u);
}

}  // namespace
}  // namespace sortwell

// Jobs that meet a failing resource: memory, the temporary folder, inputs and outputs. Each
// ends with a message that names the file or folder and the reason, never a crash, and leaves
// no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "job/job.h"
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
    // Runs after the test has filled in the settings and before the job starts, so a case can
    // break the fake file system, change the settings, or both.
    std::function<void(MemoryFileSystem&, JobSettings&)> inject;
    JobOutcome outcome;
    std::string warning;  // the message shown
    std::string detail;   // which file or folder, and why
};

class ResourceFailureTest : public ::testing::TestWithParam<FaultCase> {};

// The file system is shared between the test and the settings, which are moved into the job. The
// test keeps its own pointer and can still ask for left-over temporary files once the job is over.
TEST_P(ResourceFailureTest, EndsWithAMessageAndLeavesNoTemporaryFile) {
    const FaultCase& c = GetParam();
    auto fs = std::make_shared<MemoryFileSystem>();
    // The two inputs come to about 94 KB, well past the 16 KiB budget set below, so the entries
    // have to go through the temporary folder.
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
        // The inner scope destroys the controller before the checks, so they look at what remains
        // once it is gone. The presenter and view are declared outside and outlive it.
        JobController controller;
        controller.Start(std::move(settings), presenter);
        outcome = controller.Wait();
    }
    EXPECT_EQ(outcome, c.outcome);
    // This has to be an ASSERT: front() on an empty vector below would be undefined behaviour.
    ASSERT_FALSE(view.warnings.empty());
    EXPECT_EQ(view.warnings.front(), c.warning);
    EXPECT_EQ(view.details.front(), c.detail);
    EXPECT_EQ(fs->TempLeft(), std::vector<std::string>{});
    // A skipped input gives a warning but still counts as success, so these checks apply to the
    // other outcomes: no success message, and the end reported once.
    if (c.outcome != JobOutcome::Succeeded) {
        EXPECT_TRUE(view.successes.empty());
        EXPECT_EQ(view.ended.size(), 1u);
    }
}

// The lambda at the end turns each case's name into the test's suffix, so names must be unique and
// made of characters that gtest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Faults, ResourceFailureTest,
    ::testing::Values(
        FaultCase{"MemoryRunsOut",
                  [](MemoryFileSystem& fs, JobSettings&) {
                      // The exception comes out of a read of the second input, so it strikes
                      // inside the running job and not while it is being set up. The expected
                      // detail is empty, as there is no file or folder to name.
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
                      // Placed between the two good inputs, giving a.txt, missing.txt, b.txt, so
                      // the job must carry on to a later input after the failure.
                      s.inputFiles.insert(s.inputFiles.begin() + 1, "/in/missing.txt");
                  },
                  JobOutcome::Succeeded, text::kOpenInputFailed,
                  "/in/missing.txt: No such file or directory"},
        FaultCase{"InputNeverEndsItsLine",
                  [](MemoryFileSystem& fs, JobSettings& s) {
                      // 65536 NUL bytes without a line feed, four times the 16384 bytes allowed
                      // for one line below, so the limit is passed well before the file ends.
                      fs.inputs["/in/zero"] = std::string(size_t{1} << 16, '\0');
                      s.inputFiles.push_back("/in/zero");
                      s.maxLineBytes = 1 << 14;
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
                          // Setting the limit here and not up front lets the runs be written in
                          // full first. The captured reference is to the test's own file system,
                          // which outlives the inject call.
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
    // 5000 lines of at least an eight-byte address and a line end fill far more than three buffers
    // of this size, so the stop comes with output still to write.
    settings.writeBufferSize = 256;  // many writes to the output
    RecordingView view;
    front::JobPresenter presenter(view, true);
    JobController controller;
    // Atomic because the hook may count on a thread of the job while the test's thread waits and
    // then reads the value.
    std::atomic<int> outputWrites{0};
    // Installed before Start so that no write is missed. Comparing with exactly 3 calls Stop once,
    // from inside a write, so Stop must return without waiting for the job to end.
    fs->onWriteTo = [&](const std::string& path) {
        if (path == "/out/list.txt" && ++outputWrites == 3) controller.Stop();
    };
    controller.Start(std::move(settings), presenter);
    EXPECT_EQ(controller.Wait(), JobOutcome::Stopped);
    // At least three, not exactly three: further writes may happen before the job notices the
    // stop.
    EXPECT_GE(outputWrites.load(), 3);
    EXPECT_TRUE(fs->TempLeft().empty());
    // Without this, the check for left-over files would also pass if the job had not used the
    // temporary folder at all.
    EXPECT_GT(fs->foldersMade, 0u);
}

// Inputs on the real file system that cannot be read as lists: each is reported with its path
// and the reason, and the job goes on with the other input.
TEST(RealInputTest, UnreadableInputsAreReportedAndSkipped) {
    // The process id keeps test processes that run at the same time apart; remove_all below clears
    // what an earlier process with the same id may have left.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sortwell-inputs-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "in.txt") << "a@x.com\nb@x.com\n";
    struct Case {
        std::string input;
        std::string warning;
        std::string detail;
    } cases[] = {
        {(dir / "folder").string(), text::kOpenInputFailed,
         (dir / "folder").string() + ": Is a directory"},
        {(dir / "missing.txt").string(), text::kOpenInputFailed,
         (dir / "missing.txt").string() + ": No such file or directory"},
        // An input that never ends a line is bounded.
        {"/dev/zero", text::kReadInputFailed, "/dev/zero: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        JobOptions o;
        o.removeDuplicates = 1;
        // The unreadable input comes first, so the lines of in.txt reach the output only if the
        // job goes on after the failure.
        JobSettings settings =
            TestSettings({c.input, (dir / "in.txt").string()}, o, PosixFileSystem());
        settings.outputPath = (dir / "out.txt").string();
        settings.memoryBudget = 64 << 10;
        settings.tempParent = dir.string();
        RecordingView view;
        front::JobPresenter presenter(view, false);
        JobController controller;
        controller.Start(std::move(settings), presenter);
        EXPECT_EQ(controller.Wait(), JobOutcome::Succeeded);
        // Comparing the whole vector also proves that there was just one warning.
        EXPECT_EQ(view.warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(view.details, std::vector<std::string>{c.detail});
        std::ifstream out(dir / "out.txt", std::ios::binary);
        // The input ends its lines with LF, the output with CR LF. The two addresses differ and no
        // ordering is asked for, so both come out in input order.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "a@x.com\r\nb@x.com\r\n");
    }
    std::filesystem::remove_all(dir);
}

// A file cut short while it is read gives the bytes it still has, then its end: no signal,
// no crash.
TEST(RealInputTest, FileCutShortWhileReadEndsEarly) {
    const std::string path = std::filesystem::temp_directory_path() /
                             ("sortwell-cut-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path) << std::string(size_t{1} << 20, 'a');
    int error = 0;
    auto file = PosixFileSystem()->OpenRead(path, error);
    ASSERT_TRUE(file);
    std::atomic<bool> stop{false};
    std::string buffer(4096, '\0');
    // One full buffer is read first, so the position is at byte 4096 when the file shrinks to
    // nothing. Touching a mapped page past the new end would raise SIGBUS here; a plain read
    // reports the end.
    EXPECT_EQ(file->Read(buffer.data(), buffer.size(), stop).bytes, buffer.size());
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    const IoResult after = file->Read(buffer.data(), buffer.size(), stop);
    EXPECT_EQ(after.bytes, 0u);
    // Zero bytes with error 0 is how the end of a file is told apart from a failed read.
    EXPECT_EQ(after.error, 0);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace sortwell

// The output writer on its own: file names, line ends, test lines, splitting, block writes and
// every file-system failure with the file's path and the system's reason.
#include "output/output_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "job_fakes.h"

namespace sortwell {
namespace {

using testing::MemoryFileSystem;

// Drives an OutputWriter against a file system in memory and checks the bytes left under each file
// name, the counts and the reported events. Make ties the writer's callbacks to the fixture's
// lists and gives it access to `live`, from which it takes the test line, the interval and the
// line limit. Records go in one at a time, in blocks or as skipped ones, and Finish must come
// before file contents and totals are read. The callbacks capture the fixture, so a writer must
// not outlive it.
class OutputWriterTest : public ::testing::Test {
  protected:
    // The default buffer of 1 << 20 bytes is far larger than the test data, so it never fills up
    // in the middle of a file; a test that needs early writes passes a small one.
    std::unique_ptr<OutputWriter> Make(bool split, bool testLines, size_t bufferSize = 1 << 20) {
        OutputWriter::Options options;
        // The two dots matter: the number of a later file replaces everything from the first dot
        // up to the extension, giving a1.txt and not a.b1.txt.
        options.outputPath = "/out/a.b.txt";
        options.splitOutput = split;
        options.insertTestAddress = testLines;
        options.bufferSize = bufferSize;
        OutputWriter::Events events;
        events.fileOpened = [this](uint64_t index, const std::string& path) {
            opened.push_back(std::to_string(index) + ":" + path);
        };
        events.failed = [this](const JobProblem& problem) { problems.push_back(problem); };
        // The explicit return type makes the lambda hand out the fixture's own `live`; a deduced
        // one would return a copy.
        return std::make_unique<OutputWriter>(*fs, options, events,
                                              [this]() -> const WriterLive& { return live; });
    }

    // Held by pointer so that a test can put a fresh file system in its place; no writer made on
    // the old one may still be in use then.
    std::unique_ptr<MemoryFileSystem> fs = std::make_unique<MemoryFileSystem>();
    // "T" is the text that comes out as the test line. Each test sets the limits it needs before
    // calling Make.
    WriterLive live{"T", 0, 0};
    std::vector<std::string> opened;
    std::vector<JobProblem> problems;
};

TEST_F(OutputWriterTest, SplitFilesAreNamedAfterTheFirstAndOpenedOnlyForARecord) {
    live.maxLines = 2;
    auto writer = Make(true, false);
    for (const char* line : {"1", "2", "3", "4"}) ASSERT_TRUE(writer->WriteRecord(line));
    ASSERT_TRUE(writer->Finish());
    // Four records in twos: no empty third file.
    EXPECT_EQ(opened, (std::vector<std::string>{"0:/out/a.b.txt", "1:/out/a1.txt"}));
    EXPECT_EQ(fs->Output("/out/a.b.txt"), "1\r\n2\r\n");
    EXPECT_EQ(fs->Output("/out/a1.txt"), "3\r\n4\r\n");
    EXPECT_EQ(writer->Counts().filesWritten, 2u);
    EXPECT_EQ(writer->Counts().linesWritten, 4u);
}

TEST_F(OutputWriterTest, AnExcludedRecordAfterAFullFileStillOpensTheNext) {
    live.maxLines = 1;
    auto writer = Make(true, false);
    ASSERT_TRUE(writer->WriteRecord("1"));
    // A skipped record writes nothing but still counts as the next record: the first file is full
    // at one line, so a1.txt is opened and stays empty.
    ASSERT_TRUE(writer->SkipRecord());
    ASSERT_TRUE(writer->Finish());
    EXPECT_EQ(fs->Output("/out/a1.txt"), "");
    EXPECT_EQ(writer->Counts().excluded, 1u);
    EXPECT_EQ(writer->Counts().filesWritten, 2u);
}

TEST_F(OutputWriterTest, BlocksOfLinesAreCutForTestLinesAndSplits) {
    live.interval = 2;
    live.maxLines = 3;
    auto writer = Make(true, true);
    // The block is cut twice. After 1 and 2 the interval puts in T, which counts towards the limit
    // of three lines and fills the first file, so 3 opens a1.txt. The interval runs on across
    // calls: 3 and the 4 of the next block together bring the second T.
    ASSERT_TRUE(writer->WriteRecords("1\r\n2\r\n3\r\n", 3));
    ASSERT_TRUE(writer->WriteRecords("4\r\n", 1));
    ASSERT_TRUE(writer->Finish());
    EXPECT_EQ(fs->Output("/out/a.b.txt"), "1\r\n2\r\nT\r\n");
    EXPECT_EQ(fs->Output("/out/a1.txt"), "3\r\n4\r\nT\r\n");
    EXPECT_EQ(writer->Counts().testLines, 2u);
    EXPECT_EQ(writer->Counts().recordsWritten, 4u);
}

// Each failure ends the writer with the file's path and the reason; nothing is written past it.
TEST_F(OutputWriterTest, FailuresNameTheFileAndTheReason) {
    struct Case {
        const char* name;
        std::function<void(MemoryFileSystem&)> arrange;
        // A record takes 3 bytes ("1\r\n"), so a buffer of 4 cannot hold two, and the write fails
        // while the first file is still being filled.
        size_t bufferSize;
        JobOutcome outcome;
        ProblemCode code;
        std::string path;
        int error;
        bool firstStands;  // the first file was whole before the failure and keeps its name
    } cases[] = {
        {"first file", [](MemoryFileSystem& f) { f.failOpen.insert("/out/a.b.txt"); }, 1 << 20,
         JobOutcome::OpenFailed, ProblemCode::OpenOutputFailed, "/out/a.b.txt", EACCES, false},
        {"later split file",
         [](MemoryFileSystem& f) {
             f.failOpen.insert("/out/a1.txt");
             // Another reason than the EACCES of the first case, which shows that the system's
             // error is passed on and not a fixed one.
             f.openError = ENOENT;
         },
         1 << 20, JobOutcome::OpenFailed, ProblemCode::OpenOutputFailed, "/out/a1.txt", ENOENT,
         true},
        {"short write while writing", [](MemoryFileSystem& f) { f.failWritesAfterBytes = 2; }, 4,
         JobOutcome::WriteFailed, ProblemCode::WriteOutputFailed, "/out/a.b.txt", ENOSPC, false},
        {"short write at the last flush", [](MemoryFileSystem& f) { f.failWritesAfterBytes = 8; },
         1 << 20, JobOutcome::WriteFailed, ProblemCode::WriteOutputFailed, "/out/a1.txt", ENOSPC,
         true},
        {"close", [](MemoryFileSystem& f) { f.failClose = true; }, 1 << 20,
         JobOutcome::WriteFailed, ProblemCode::WriteOutputFailed, "/out/a.b.txt", EIO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file system drops the files and the faults of the case before.
        fs = std::make_unique<MemoryFileSystem>();
        c.arrange(*fs);
        problems.clear();
        // Two lines make a full file of 6 bytes. With writes failing after 8 bytes in total,
        // a.b.txt gets through whole and a1.txt breaks off after 2, so that case expects the first
        // file to stand.
        live.maxLines = 2;
        auto writer = Make(true, false, c.bufferSize);
        bool ok = true;
        // Five records need three files, so without a failure a2.txt would exist.
        for (const char* line : {"1", "2", "3", "4", "5"}) {
            if (!(ok = writer->WriteRecord(line))) break;
        }
        // A failure may show up in a write or only in Finish, so Finish is called just when all
        // writes went through.
        if (ok) ok = writer->Finish();
        EXPECT_FALSE(ok);
        EXPECT_EQ(writer->Failure(), c.outcome);
        // ASSERT, because problems[0] is read next and must exist.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].code, c.code);
        EXPECT_TRUE(problems[0].fatal);
        EXPECT_EQ(problems[0].path, c.path);
        EXPECT_EQ(problems[0].error, c.error);
        // Nothing partial stands under a file's name; a file finished before the failure does.
        EXPECT_FALSE(fs->HasOutput("/out/a2.txt"));
        EXPECT_EQ(fs->HasOutput("/out/a.b.txt"), c.firstStands);
        if (c.firstStands) {
            EXPECT_EQ(fs->Output("/out/a.b.txt"), "1\r\n2\r\n");
        }
        if (c.path != "/out/a.b.txt") {
            EXPECT_FALSE(fs->HasOutput(c.path));
        }
        // Once failed, the writer takes nothing more.
        EXPECT_FALSE(writer->WriteRecord("6"));
        // The refused record must not report the failure a second time.
        EXPECT_EQ(problems.size(), 1u);
    }
}

}  // namespace
}  // namespace sortwell

// The output writer on its own: file names, line ends, test lines, splitting, block writes and
// every file-system failure with the file's path and the system's reason.
#include "output/output_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "job_fakes.h"
#include "text/mail_record.h"

namespace sortwell {
namespace {

using testing::MemoryFileSystem;

// Each test gets its own fixture: a file system in memory, the live settings, and lists of what
// the writer reported. The writers that Make builds call back into this fixture and work on its
// file system, so the fixture must outlive them.
class OutputWriterTest : public ::testing::Test {
  protected:
    // The default buffer of 1 MiB is far larger than anything written here, so tests that need
    // writes in mid-file pass a few bytes instead.
    std::unique_ptr<OutputWriter> Make(bool split, bool testLines, size_t bufferSize = 1 << 20) {
        OutputWriter::Options options;
        options.outputPath = "/out/a.b.txt";
        options.splitOutput = split;
        options.insertTestAddress = testLines;
        options.bufferSize = bufferSize;
        OutputWriter::Events events;
        // Index and path are joined into one string, so a single comparison checks numbering,
        // names and order of opening.
        events.fileOpened = [this](uint64_t index, const std::string& path) {
            opened.push_back(std::to_string(index) + ":" + path);
        };
        events.failed = [this](const JobProblem& problem) { problems.push_back(problem); };
        return std::make_unique<OutputWriter>(*fs, options, events,
                                              [this]() -> const WriterLive& { return live; });
    }

    // Held by pointer so that a test running several cases can start each with an empty file
    // system. A writer made earlier still refers to the old one, so it must be finished before the
    // swap.
    std::unique_ptr<MemoryFileSystem> fs = std::make_unique<MemoryFileSystem>();
    // "T" is the text of a test line. Tests set maxLines before they ask Make for splitting, and
    // interval before they ask for test lines.
    WriterLive live{"T", 0, 0};
    std::vector<std::string> opened;
    std::vector<JobProblem> problems;
};

// The later name keeps the "a" and the ".txt" of "a.b.txt" but loses the middle ".b", giving
// "a1.txt".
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

// Unlike the end of the input, a skipped record does open the next file: "1" fills the first file,
// and the excluded record then leaves an empty a1.txt that counts as written.
TEST_F(OutputWriterTest, AnExcludedRecordAfterAFullFileStillOpensTheNext) {
    live.maxLines = 1;
    auto writer = Make(true, false);
    ASSERT_TRUE(writer->WriteRecord("1"));
    ASSERT_TRUE(writer->SkipRecord());
    ASSERT_TRUE(writer->Finish());
    // Output throws for a path that was never committed, so this also proves that the empty file
    // exists.
    EXPECT_EQ(fs->Output("/out/a1.txt"), "");
    EXPECT_EQ(writer->Counts().excluded, 1u);
    EXPECT_EQ(writer->Counts().filesWritten, 2u);
}

// A test line counts towards maxLines: "1", "2" and "T" fill the first file, so the first block is
// cut after its second record and "3" goes to a1.txt.
TEST_F(OutputWriterTest, BlocksOfLinesAreCutForTestLinesAndSplits) {
    live.interval = 2;
    live.maxLines = 3;
    auto writer = Make(true, true);
    ASSERT_TRUE(writer->WriteRecords("1\r\n2\r\n3\r\n", 3));
    // The second argument is the number of records in the block. "4" joins "3" from the previous
    // call, so the interval and the line count carry over between blocks.
    ASSERT_TRUE(writer->WriteRecords("4\r\n", 1));
    ASSERT_TRUE(writer->Finish());
    EXPECT_EQ(fs->Output("/out/a.b.txt"), "1\r\n2\r\nT\r\n");
    EXPECT_EQ(fs->Output("/out/a1.txt"), "3\r\n4\r\nT\r\n");
    EXPECT_EQ(writer->Counts().testLines, 2u);
    EXPECT_EQ(writer->Counts().recordsWritten, 4u);
}

// Writing record by record serves as the reference, so the expected files need not be spelled out
// for each combination.
TEST_F(OutputWriterTest, BlocksWriteWhatTheirRecordsWrittenOneByOneWrite) {
    struct Case {
        int interval, maxLines;
        size_t bufferSize;
        size_t blockRecords;
    };
    // A zero interval or maxLines turns that feature off. The small buffers force writes inside a
    // block: the first six records take 32 bytes against a buffer of 16.
    const Case cases[] = {
        {0, 0, 1 << 20, 7},  {3, 0, 1 << 20, 7}, {0, 4, 1 << 20, 7}, {3, 4, 1 << 20, 7},
        {2, 5, 1 << 20, 50}, {7, 7, 1 << 20, 1}, {1, 1, 1 << 20, 9}, {4, 10, 16, 6},
        {5, 3, 1, 4},        {100, 0, 30, 20},
    };
    std::vector<std::string> records;
    // The texts grow from "r0" to "r2220", so that buffer limits fall at different places within a
    // line.
    for (int i = 0; i < 61; ++i) records.push_back("r" + std::to_string(i * 37));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "interval " << c.interval << ", lines " << c.maxLines
                                        << ", buffer " << c.bufferSize << ", blocks of "
                                        << c.blockRecords);
        live.interval = c.interval;
        live.maxLines = c.maxLines;
        fs = std::make_unique<MemoryFileSystem>();
        auto single = Make(c.maxLines != 0, c.interval != 0, c.bufferSize);
        for (const std::string& r : records) ASSERT_TRUE(single->WriteRecord(r));
        ASSERT_TRUE(single->Finish());
        std::vector<std::string> expected;
        for (uint64_t f = 0; f < single->Counts().filesWritten; ++f)
            expected.push_back(fs->Output(OutputFileName("/out/a.b.txt", f)));

        // The reference contents were copied out above. From here only the counts of the first
        // writer are used.
        fs = std::make_unique<MemoryFileSystem>();
        auto blocks = Make(c.maxLines != 0, c.interval != 0, c.bufferSize);
        for (size_t at = 0; at < records.size(); at += c.blockRecords) {
            std::string block;
            // The last block may be short: 61 records in blocks of 7 leave 5, and end - at passes
            // that number.
            const size_t end = std::min(records.size(), at + c.blockRecords);
            for (size_t i = at; i < end; ++i) block += records[i] + "\r\n";
            ASSERT_TRUE(blocks->WriteRecords(block, end - at));
        }
        ASSERT_TRUE(blocks->Finish());
        std::vector<std::string> written;
        for (uint64_t f = 0; f < blocks->Counts().filesWritten; ++f)
            written.push_back(fs->Output(OutputFileName("/out/a.b.txt", f)));
        // Comparing whole lists also catches a differing number of files.
        EXPECT_EQ(written, expected);
        EXPECT_EQ(blocks->Counts().recordsWritten, single->Counts().recordsWritten);
        EXPECT_EQ(blocks->Counts().testLines, single->Counts().testLines);
        EXPECT_EQ(blocks->Counts().linesWritten, single->Counts().linesWritten);
    }
}

// Each failure ends the writer with the file's path and the reason; nothing is written past it.
TEST_F(OutputWriterTest, FailuresNameTheFileAndTheReason) {
    // With two lines a file, a full file holds 6 bytes. A limit of 8 bytes therefore lets a.b.txt
    // through and fails on a1.txt, while a limit of 2 with a 4-byte buffer already fails in the
    // first file.
    struct Case {
        const char* name;
        std::function<void(MemoryFileSystem&)> arrange;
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
             // The third record is the first to need this file, by which time a.b.txt is complete
             // with "1" and "2".
             f.failOpen.insert("/out/a1.txt");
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
        fs = std::make_unique<MemoryFileSystem>();
        c.arrange(*fs);
        // The list belongs to the fixture and outlasts a case; without this, the check for exactly
        // one problem would count those of earlier cases.
        problems.clear();
        live.maxLines = 2;
        auto writer = Make(true, false, c.bufferSize);
        bool ok = true;
        // Five records in twos would need a third file, a2.txt, which no case may reach.
        for (const char* line : {"1", "2", "3", "4", "5"}) {
            if (!(ok = writer->WriteRecord(line))) break;
        }
        // A failure may surface in a record or only at the end, so Finish is called only when
        // every record was accepted.
        if (ok) ok = writer->Finish();
        EXPECT_FALSE(ok);
        EXPECT_EQ(writer->Failure(), c.outcome);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].code, c.code);
        EXPECT_TRUE(problems[0].fatal);
        EXPECT_EQ(problems[0].path, c.path);
        EXPECT_EQ(problems[0].error, c.error);
        // Nothing partial stands under a file's name; a file finished before the failure does.
        EXPECT_FALSE(fs->HasOutput("/out/a2.txt"));
        // The file system lists a file opened beside its name only once it is committed, so a
        // missing entry means the commit never happened.
        EXPECT_EQ(fs->HasOutput("/out/a.b.txt"), c.firstStands);
        if (c.firstStands) {
            EXPECT_EQ(fs->Output("/out/a.b.txt"), "1\r\n2\r\n");
        }
        if (c.path != "/out/a.b.txt") {
            EXPECT_FALSE(fs->HasOutput(c.path));
        }
        // Once failed, the writer takes nothing more.
        EXPECT_FALSE(writer->WriteRecord("6"));
        // The refused record must not report the same failure a second time.
        EXPECT_EQ(problems.size(), 1u);
    }
}

}  // namespace
}  // namespace sortwell

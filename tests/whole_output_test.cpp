// Output files on a real disk appear whole: written beside their names and renamed into place
// once complete, so that a failure, a stop or a second writer never leaves a partial or mixed
// file under an output's name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_writer.h"

namespace sortwell {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The real file system, with writes failing once `failAfter` bytes went to files.
class FailingDisk final : public FileSystemLayer {
  public:
    FailingDisk() : FileSystemLayer(PosixFileSystem()) {}
    std::unique_ptr<IOutputFile> OpenWrite(const std::string& p, int& e) override {
        return Wrap(Below().OpenWrite(p, e));
    }
    std::unique_ptr<IOutputFile> OpenBeside(const std::string& p, bool durable, int& e) override {
        return Wrap(Below().OpenBeside(p, durable, e));
    }

    size_t failAfter = SIZE_MAX;

  private:
    std::unique_ptr<IOutputFile> Wrap(std::unique_ptr<IOutputFile> file) {
        class Failing final : public IOutputFile {
          public:
            Failing(std::unique_ptr<IOutputFile> f, FailingDisk& d) : file(std::move(f)), disk(d) {}
            int Write(const char* data, size_t size) override {
                if ((disk.written += size) > disk.failAfter) return ENOSPC;
                return file->Write(data, size);
            }
            int Close() override { return file->Close(); }
            int Commit() override { return file->Commit(); }
            void Discard() override { file->Discard(); }
            std::unique_ptr<IOutputFile> file;
            FailingDisk& disk;
        };
        return file ? std::make_unique<Failing>(std::move(file), *this) : nullptr;
    }
    size_t written = 0;
};

class WholeOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/sortwell-whole-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<OutputWriter> Make(IFileSystem& files, const fs::path& out, int maxLines = 0) {
        live.maxLines = maxLines;
        OutputWriter::Options options;
        options.outputPath = out.string();
        options.splitOutput = maxLines != 0;
        options.bufferSize = 4;  // every line reaches the file at once
        OutputWriter::Events events;
        events.failed = [this](const JobProblem& problem) { problems.push_back(problem); };
        return std::make_unique<OutputWriter>(files, options, events,
                                              [this]() -> const WriterLive& { return live; });
    }
    // Names in the folder other than `expected`: files left beside.
    std::vector<std::string> Others(std::initializer_list<std::string> expected) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                left.push_back(name);
        }
        return left;
    }

    fs::path dir;
    WriterLive live{"T", 0, 0};
    std::vector<JobProblem> problems;
};

// What stands under the name after each way a writer can end, with and without an earlier file
// of that name.
TEST_F(WholeOutputTest, OnlyWholeFilesStandUnderTheName) {
    enum class End { Finish, FailWrite, Stop, Vanish };
    struct Case {
        const char* name;
        End end;
        bool existed;
        std::string expected;  // "-": no file
    } cases[] = {
        {"finished, new", End::Finish, false, "1\r\n2\r\n3\r\n"},
        {"finished over an old file", End::Finish, true, "1\r\n2\r\n3\r\n"},
        {"write failed, new", End::FailWrite, false, "-"},
        {"write failed over an old file", End::FailWrite, true, "old\n"},
        {"stopped: the lines so far, whole", End::Stop, false, "1\r\n2\r\n"},
        {"neither finished nor stopped", End::Vanish, true, "old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out.txt";
        fs::remove(out);
        if (c.existed) std::ofstream(out, std::ios::binary) << "old\n";
        FailingDisk disk;
        if (c.end == End::FailWrite) disk.failAfter = 6;
        auto writer = Make(disk, out);
        bool ok = writer->WriteRecord("1") && writer->WriteRecord("2");
        // Until the end, the name shows the old file or nothing.
        EXPECT_EQ(fs::exists(out) ? Read(out) : "-", c.existed ? "old\n" : "-");
        if (c.end == End::Stop) {
            writer->Abandon();
        } else if (c.end != End::Vanish) {
            ok = ok && writer->WriteRecord("3") && writer->Finish();
            EXPECT_EQ(ok, c.end == End::Finish);
        }
        writer.reset();
        EXPECT_EQ(fs::exists(out) ? Read(out) : "-", c.expected);
        EXPECT_EQ(Others({"out.txt"}), std::vector<std::string>{});
    }
}

// Two jobs writing one name at the same time: the name ends with one job's whole file.
TEST_F(WholeOutputTest, TwoWritersOfOneNameLeaveOneWholeFile) {
    const fs::path out = dir / "out.txt";
    auto disk = PosixFileSystem();
    auto first = Make(*disk, out);
    auto second = Make(*disk, out);
    std::string a, b;
    for (int i = 0; i < 1000; ++i) {
        const std::string x = "a" + std::to_string(i), y = "b" + std::to_string(i);
        ASSERT_TRUE(first->WriteRecord(x));
        ASSERT_TRUE(second->WriteRecord(y));
        a += x + "\r\n";
        b += y + "\r\n";
    }
    ASSERT_TRUE(first->Finish());
    EXPECT_EQ(Read(out), a);
    ASSERT_TRUE(second->Finish());
    EXPECT_EQ(Read(out), b);
    EXPECT_EQ(Others({"out.txt"}), std::vector<std::string>{});
}

// Split files take their names one by one as each is complete; a failure in a later one keeps
// the earlier ones and leaves no part of the failed one.
TEST_F(WholeOutputTest, SplitFilesAppearAsEachIsComplete) {
    FailingDisk disk;
    disk.failAfter = 9;  // two files of 2 lines (6 bytes each) do not fit
    auto writer = Make(disk, dir / "list.txt", 2);
    ASSERT_TRUE(writer->WriteRecord("1"));
    ASSERT_TRUE(writer->WriteRecord("2"));
    EXPECT_EQ(Read(dir / "list.txt"), "1\r\n2\r\n");
    ASSERT_TRUE(writer->WriteRecord("3"));
    EXPECT_FALSE(writer->WriteRecord("4"));
    writer.reset();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, (dir / "list1.txt").string());
    EXPECT_EQ(problems[0].error, ENOSPC);
    EXPECT_EQ(Others({"list.txt"}), std::vector<std::string>{});
}

// A new file gets the permissions the creation mask allows; a replaced file keeps its own; a
// symbolic link stays a link to the new bytes; a device is written as it stands.
TEST_F(WholeOutputTest, NamesPermissionsAndLinksAreKept) {
    auto disk = PosixFileSystem();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto write = [&](const fs::path& out) {
        auto writer = Make(*disk, out);
        ASSERT_TRUE(writer->WriteRecord("x"));
        ASSERT_TRUE(writer->Finish());
    };
    write(dir / "new.txt");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    std::ofstream(dir / "kept.txt") << "old\n";
    ::chmod((dir / "kept.txt").c_str(), 0640);
    write(dir / "kept.txt");
    ASSERT_EQ(::stat((dir / "kept.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    fs::create_symlink("kept.txt", dir / "link.txt");
    auto writer = Make(*disk, dir / "link.txt");
    ASSERT_TRUE(writer->WriteRecord("y"));
    ASSERT_TRUE(writer->Finish());
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(Read(dir / "kept.txt"), "y\r\n");

    write("/dev/null");
    EXPECT_EQ(Others({"new.txt", "kept.txt", "link.txt"}), std::vector<std::string>{});
}

// With --no-clobber a file takes its name only if nothing stands there at that very moment: a
// file or a link that appears while it is written stays, and the new file goes.
TEST_F(WholeOutputTest, NoClobberHoldsAtTheRename) {
    auto disk = PosixFileSystem(WriteRules{.noClobber = true});
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> appear;
    } cases[] = {
        {"file", [](const fs::path& p) { std::ofstream(p) << "precious\n"; }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
        {"link to a file", [](const fs::path& p) { fs::create_symlink("other.txt", p); }},
    };
    std::ofstream(dir / "other.txt") << "other\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out.txt";
        problems.clear();
        auto writer = Make(*disk, out);
        ASSERT_TRUE(writer->WriteRecord("x"));
        c.appear(out);
        EXPECT_FALSE(writer->Finish());
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].code, ProblemCode::WriteOutputFailed);
        EXPECT_EQ(problems[0].error, EEXIST);
        EXPECT_EQ(Others({"out.txt", "other.txt"}), std::vector<std::string>{});
        EXPECT_EQ(Read(dir / "other.txt"), "other\n");
        // What stands there now is refused at the opening already.
        problems.clear();
        auto again = Make(*disk, out);
        EXPECT_FALSE(again->WriteRecord("y"));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].code, ProblemCode::OpenOutputFailed);
        EXPECT_EQ(problems[0].error, EEXIST);
        fs::remove(out);
    }
    // A name nothing stands under is taken as always.
    auto writer = Make(*disk, dir / "new.txt");
    ASSERT_TRUE(writer->WriteRecord("z"));
    ASSERT_TRUE(writer->Finish());
    EXPECT_EQ(Read(dir / "new.txt"), "z\r\n");
}

// A process that ends at once removes its temporary files and folders; a thread that has not
// seen the stop yet and makes one a moment later makes nothing, so that nothing outlives the
// process. Run in a child process: the removal is for the whole process and has no way back.
TEST_F(WholeOutputTest, NothingTemporaryIsMadeOnceTheProcessEndsAtOnce) {
    std::shared_ptr<IFileSystem> files = PosixFileSystem();
    int error = 0;
    std::unique_ptr<IOutputFile> before =
        files->OpenBeside((dir / "before.txt").string(), false, error);
    ASSERT_NE(before, nullptr);
    const std::optional<std::string> folder = files->MakePrivateFolder(dir.string(), error);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EXIT(
        {
            RemoveTemporaryFilesNow();
            int late = 0;
            int lateFolder = 0;
            const bool file =
                files->OpenBeside((dir / "late.txt").string(), false, late) != nullptr;
            const bool made = files->MakePrivateFolder(dir.string(), lateFolder).has_value();
            std::_Exit(!file && !made && late == ECANCELED && lateFolder == ECANCELED &&
                               fs::is_empty(dir)
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // What was made before went with the child's removal.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace sortwell

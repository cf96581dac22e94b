// Jobs whose records outgrow their memory budget: runs on disk, merged, must give the bytes
// the same job gives in memory, and leave nothing behind in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "job/job.h"
#include "job_fakes.h"
#include "messages.h"

namespace sortwell {
namespace {

using testing::MemoryFileSystem;
using testing::RecordingView;
using testing::TestSettings;

// Output files by path, and the job's end.
struct Result {
    JobOutcome outcome = JobOutcome::Running;
    std::map<std::string, std::string> files;
    JobCounts counts;
    size_t runs = 0;  // run files written
    std::vector<int> positions;  // of the progress bar
    std::vector<std::string> events;  // what the view was told, in order
    std::vector<std::string> tempLeft;
};

class ExternalJobTest : public ::testing::Test {
  protected:
    ExternalJobTest() {
        // Repeats within and across files, upper and lower case, names and contacts,
        // excluded addresses and addresses with the suffix.
        std::mt19937 rng(11);
        for (int f = 0; f < 3; ++f) {
            std::string text;
            for (int i = 0; i < 2000; ++i) {
                const int n = static_cast<int>(rng() % 2500);
                std::string address = (n % 7 == 0 ? "U" : "u") + std::to_string(n) +
                                      (n % 11 == 0 ? "@spam.cn" : "@x.com");
                if (n % 13 == 0) address += std::string(40, 'z');  // beyond the sort keys
                text += address + ",name" + std::to_string(i) + ",c" + std::to_string(f) + "\n";
            }
            inputs.push_back("/in/" + std::to_string(f) + ".txt");
            templateFs.inputs[inputs.back()] = text;
        }
        std::string excluded;
        for (int n = 0; n < 900; n += 5) excluded += "u" + std::to_string(n) + "@x.com\n";
        exclusion = ExclusionList::FromBytes(excluded);
    }

    // `exclusionFile`: the job reads this exclusion file itself instead of taking a list.
    Result Run(const JobOptions& options, OrderKind kind, std::optional<uint64_t> budget,
               uint64_t seed = 7, bool ignoreCase = false,
               const std::string* exclusionFile = nullptr) {
        auto fs = std::make_shared<MemoryFileSystem>();
        fs->inputs = templateFs.inputs;
        JobSettings settings = TestSettings(inputs, options, fs);
        settings.orderKind = kind;
        settings.randomSeed = seed;
        settings.ignoreCase = ignoreCase;
        settings.exclusionList = options.excludeListed ? exclusion : nullptr;
        if (exclusionFile) {
            fs->inputs["/ex.txt"] = *exclusionFile;
            settings.exclusionList = nullptr;
            settings.exclusionPath = "/ex.txt";
        }
        settings.live.suffix = "spam";
        settings.live.testAddress = "test@t.com";
        settings.live.interval = 97;
        settings.live.maxLines = 500;
        settings.memoryBudget = budget;
        if (storeLimit) settings.maxStoreBytes = *storeLimit;
        settings.tempParent = "/tmp";
        RecordingView view;
        front::JobPresenter presenter(view, settings.Ascending());
        Result result;
        {
            JobController controller;
            controller.Start(std::move(settings), presenter);
            result.outcome = controller.Wait();
        }
        for (const std::string& path : fs->opened) {
            if (path.starts_with("/out/")) {
                if (!fs->HasOutput(path)) continue;
                result.files[path] = fs->Output(path);
            } else {
                ++result.runs;
            }
        }
        if (!view.ended.empty()) result.counts = view.ended.back().counts;
        result.positions = view.positions;
        result.events = view.events;
        result.tempLeft = fs->TempLeft();
        return result;
    }

    MemoryFileSystem templateFs;
    std::optional<uint64_t> storeLimit;  // the job's maxStoreBytes, when set
    std::vector<std::string> inputs;
    std::shared_ptr<const ExclusionList> exclusion;
};


TEST_F(ExternalJobTest, ManyRunsGiveTheBytesOfTheJobInMemory) {
    constexpr uint64_t kTinyBudget = 16 << 10;
    for (int layout = 0; layout < 3; ++layout) {
        for (int order = -1; order <= 1; ++order) {
            for (int dedupe = 0; dedupe < 2; ++dedupe) {
                for (int extras = 0; extras < 4; ++extras) {  // bit 1: case ignored
                    JobOptions o;
                    o.layoutAddress = layout == 0;
                    o.layoutAddressNameContact = layout == 1;
                    o.layoutAddressContact = layout == 2;
                    o.orderOutput = order >= 0;
                    o.removeDuplicates = dedupe;
                    // Without dedupe or order, the suffix keeps the job from streaming.
                    const bool fold = extras & 2;
                    o.deleteSuffix = (extras & 1) || (!dedupe && order < 0);
                    o.excludeListed = extras & 1;
                    o.splitOutput = extras & 1;
                    o.insertTestAddress = extras & 1;
                    const OrderKind kind = order == 1 ? OrderKind::Ascending : OrderKind::Random;
                    SCOPED_TRACE("layout " + std::to_string(layout) + " order " +
                                 std::to_string(order) + " dedupe " + std::to_string(dedupe) +
                                 " extras " + std::to_string(extras));
                    const Result memory = Run(o, kind, std::nullopt, 7, fold);
                    const Result disk = Run(o, kind, kTinyBudget, 7, fold);
                    ASSERT_EQ(memory.outcome, JobOutcome::Succeeded);
                    ASSERT_EQ(disk.outcome, JobOutcome::Succeeded);
                    EXPECT_EQ(memory.runs, 0u);
                    EXPECT_GT(disk.runs, 8u);  // merged four at a time, in more than one pass
                    EXPECT_EQ(disk.counts, memory.counts);
                    EXPECT_TRUE(disk.tempLeft.empty());
                    // The bar covers the whole job: it shows while the inputs are read and
                    // runs written, only moves forward, through the merges, and ends full.
                    ASSERT_FALSE(disk.positions.empty());
                    EXPECT_EQ(disk.positions.back(), 100);
                    EXPECT_GT(disk.positions.size(), 5u);
                    EXPECT_TRUE(std::is_sorted(disk.positions.begin(), disk.positions.end()));
                    const auto shown = std::find(disk.events.begin(), disk.events.end(),
                                                 "progress:shown");
                    const auto writing = std::find_if(
                        disk.events.begin(), disk.events.end(), [](const std::string& e) {
                            return e.find(text::kStatusWriting) != std::string::npos;
                        });
                    ASSERT_NE(writing, disk.events.end());
                    EXPECT_LT(shown, writing);
                    // Shuffled too: one seed gives one permutation in memory and on disk.
                    EXPECT_EQ(disk.files, memory.files);
                }
            }
        }
    }
}


// However large its budget, a job holds no more line bytes than its records' offsets reach:
// beyond that, its records go to runs on disk, with the bytes of the job in memory.
TEST_F(ExternalJobTest, LinesBeyondTheStoresReachGoToDisk) {
    for (const OrderKind kind : {OrderKind::Ascending, OrderKind::Random}) {
        for (const bool dedupe : {false, true}) {
            SCOPED_TRACE(std::string(kind == OrderKind::Ascending ? "ascending" : "random") +
                         (dedupe ? ", dedupe" : ""));
            JobOptions o;
            o.layoutAddressNameContact = true;
            o.orderOutput = true;
            o.removeDuplicates = dedupe;
            o.excludeListed = true;
            storeLimit.reset();
            const Result memory = Run(o, kind, std::nullopt);
            storeLimit = 4096;
            const Result held = Run(o, kind, std::nullopt);
            storeLimit.reset();
            ASSERT_EQ(memory.outcome, JobOutcome::Succeeded);
            ASSERT_EQ(held.outcome, JobOutcome::Succeeded);
            EXPECT_EQ(memory.runs, 0u);
            EXPECT_GT(held.runs, 1u);  // a run for each block of lines
            EXPECT_EQ(held.counts, memory.counts);
            EXPECT_TRUE(held.files == memory.files);
            EXPECT_TRUE(held.tempLeft.empty());
        }
    }
}

// The job reads the exclusion file itself: a list that fits stays in memory, a larger one is
// sorted on disk and joined with the records by address. Either way the job leaves out what
// the same list loaded beforehand leaves out, in every order, with and without repeats
// removed and case ignored, and it leaves no file behind.
TEST_F(ExternalJobTest, AnExclusionFileReadByTheJobExcludesTheSameInMemoryAndOnDisk) {
    // More entries than the tiny budget holds: CR LF and LF, an empty line, repeats, a lone
    // CR, upper case, entries with a comma (never an address) and a NUL that ends an entry.
    std::string file;
    for (int n = 0; n < 2500; n += 3) {
        file += (n % 4 == 0 ? "U" : "u") + std::to_string(n) + "@x.com" +
                (n % 2 ? "\r\n" : "\n");
        if (n % 9 == 0) file += "u" + std::to_string(n) + "@x.com\n";
    }
    file += "\nu1@x.com\r\r\nu2@x.com,name\n";
    file += std::string("u4@x.com\0tail\n", 14);
    exclusion = ExclusionList::FromBytes(file);  // the same entries, loaded beforehand
    constexpr uint64_t kTinyBudget = 16 << 10;
    // Lines with names too: an excluded record is held by its address alone where the list is
    // known while reading, and whole where it is joined on disk; a shuffle must not notice.
    for (int order = -1; order <= 1; ++order) {
        for (int dedupe = 0; dedupe < 4; ++dedupe) {
            for (int fold = 0; fold < 2; ++fold) {
                JobOptions o;
                o.layoutAddress = !(dedupe & 2);
                o.layoutAddressNameContact = dedupe & 2;
                o.excludeListed = 1;
                o.orderOutput = order >= 0;
                o.removeDuplicates = dedupe & 1;
                o.splitOutput = 1;
                const OrderKind kind = order == 1 ? OrderKind::Ascending : OrderKind::Random;
                SCOPED_TRACE("order " + std::to_string(order) + " dedupe/names " +
                             std::to_string(dedupe) + " fold " + std::to_string(fold));
                const Result loaded = Run(o, kind, std::nullopt, 7, fold);
                const Result memory = Run(o, kind, std::nullopt, 7, fold, &file);
                const Result disk = Run(o, kind, kTinyBudget, 7, fold, &file);
                for (const Result* r : {&loaded, &memory, &disk}) {
                    ASSERT_EQ(r->outcome, JobOutcome::Succeeded);
                    EXPECT_TRUE(r->tempLeft.empty());
                }
                EXPECT_GT(loaded.counts.excluded, 100u);
                EXPECT_EQ(memory.counts, loaded.counts);
                EXPECT_EQ(disk.counts, loaded.counts);
                EXPECT_EQ(memory.files, loaded.files);
                EXPECT_EQ(disk.files, loaded.files);
            }
        }
    }
}

// The exclusion file cannot be read whole: the job does not run with part of it.
TEST_F(ExternalJobTest, AnExclusionFileThatCannotBeReadEndsTheJob) {
    JobOptions o;
    o.excludeListed = 1;
    auto fs = std::make_shared<MemoryFileSystem>();
    fs->inputs = templateFs.inputs;
    JobSettings settings = TestSettings(inputs, o, fs);
    settings.exclusionPath = "/missing.txt";
    RecordingView view;
    front::JobPresenter presenter(view, false);
    JobController controller;
    controller.Start(std::move(settings), presenter);
    EXPECT_EQ(controller.Wait(), JobOutcome::ExclusionFailed);
    ASSERT_EQ(view.warnings.size(), 1u);
    EXPECT_EQ(view.warnings[0], text::kOpenExclusionFailed);
    EXPECT_EQ(view.details[0], "/missing.txt: No such file or directory");
    EXPECT_FALSE(fs->HasOutput("/out/list.txt"));
}

TEST_F(ExternalJobTest, ShuffleOnDiskIsFreshPerSeed) {
    JobOptions o;
    o.orderOutput = 1;
    const Result a = Run(o, OrderKind::Random, 16 << 10, 1);
    const Result b = Run(o, OrderKind::Random, 16 << 10, 2);
    ASSERT_EQ(a.outcome, JobOutcome::Succeeded);
    ASSERT_EQ(b.outcome, JobOutcome::Succeeded);
    EXPECT_NE(a.files, b.files);
}

}  // namespace
}  // namespace sortwell

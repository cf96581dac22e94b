// What the job notes of the records it does not write, given back in reading order: records
// dropped at a place before the stored record there, and each repeat named by the earliest
// record of its address, however the repeats were paired where they were found (a run's own
// first, itself a repeat across runs). In memory and, with a tiny share, through runs on disk.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "job_fakes.h"
#include "records/record_fates.h"

namespace sortwell {
namespace {

struct Given {
    RecordFate fate;
    std::string line;
    std::string first;  // "input:line" for a repeat
};

std::vector<Given> Walk(RecordFates& fates) {
    std::vector<Given> out;
    EXPECT_TRUE(fates.Each([&](RecordFate fate, std::string_view line, const RecordOrigin* first) {
        out.push_back({fate, std::string(line),
                       first ? std::to_string(first->input) + ":" + std::to_string(first->line)
                             : ""});
        return true;
    }));
    return out;
}

TEST(RecordFatesTest, GivesTheNotesInReadingOrder) {
    for (const uint64_t budget : {uint64_t{1} << 20, uint64_t{0}}) {
        SCOPED_TRACE(budget);
        RecordFates fates(std::make_shared<testing::MemoryFileSystem>(), "/tmp", budget);
        // Places are the bytes of the stored lines before a record.
        fates.Stored(0, {0, 1});
        fates.Dropped(4, RecordFate::Suffix, "s1");
        fates.Dropped(4, RecordFate::Invalid, "i1");
        fates.Stored(4, {0, 4});
        fates.Stored(8, {1, 2});
        fates.Stored(12, {1, 3});
        fates.Dropped(16, RecordFate::Suffix, "s2");  // after the last stored record
        // Noted out of reading order, as the job decides them.
        fates.Excluded(4, "x@4");
        fates.Repeat(12, 8, "k", "r@12");  // a run's own first...
        fates.Repeat(8, 0, "k", "r@8");    // ...repeats an earlier record across runs
        const std::vector<Given> got = Walk(fates);
        const std::vector<std::pair<RecordFate, std::string>> want = {
            {RecordFate::Suffix, "s1"},  {RecordFate::Invalid, "i1"}, {RecordFate::Excluded, "x@4"},
            {RecordFate::Repeat, "r@8"}, {RecordFate::Repeat, "r@12"}, {RecordFate::Suffix, "s2"},
        };
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].fate, want[i].first) << i;
            EXPECT_EQ(got[i].line, want[i].second) << i;
        }
        EXPECT_EQ(got[3].first, "0:1");
        EXPECT_EQ(got[4].first, "0:1");
        EXPECT_EQ(fates.Count(RecordFate::Repeat), 2u);
    }
}

// Many records of a few addresses, their repeats paired with a first inside random runs and
// the runs' firsts with one another, as the merges do: each repeat names its address's first.
TEST(RecordFatesTest, EveryRepeatNamesTheFirstOfItsAddress) {
    std::mt19937 random(4);
    for (const uint64_t budget : {uint64_t{64} << 20, uint64_t{0}}) {
        SCOPED_TRACE(budget);
        RecordFates fates(std::make_shared<testing::MemoryFileSystem>(), "/tmp", budget);
        constexpr size_t kRecords = 3000, kRun = 400;
        std::vector<std::string> keys(kRecords);
        for (size_t i = 0; i < kRecords; ++i) {
            keys[i] = "k" + std::to_string(random() % 40);
            fates.Stored(i * 10, {i % 3, i + 1});
        }
        std::map<std::string, size_t> first;  // over the whole job
        for (size_t i = 0; i < kRecords; ++i) first.emplace(keys[i], i);
        // Within each run: the run's first of a key; across runs: each run's first after the
        // earliest one repeats the run's first before it.
        std::map<std::string, size_t> previousRunFirst;
        for (size_t start = 0; start < kRecords; start += kRun) {
            std::map<std::string, size_t> runFirst;
            for (size_t i = start; i < std::min(kRecords, start + kRun); ++i) {
                const auto [at, added] = runFirst.emplace(keys[i], i);
                if (!added) fates.Repeat(i * 10, at->second * 10, keys[i], "r" + std::to_string(i));
            }
            for (const auto& [key, i] : runFirst) {
                const auto [at, added] = previousRunFirst.emplace(key, i);
                if (!added) {
                    fates.Repeat(i * 10, at->second * 10, key, "r" + std::to_string(i));
                    at->second = i;
                }
            }
        }
        const std::vector<Given> got = Walk(fates);
        ASSERT_EQ(got.size(), kRecords - first.size());
        size_t last = 0;
        for (const Given& g : got) {
            const size_t i = std::stoul(g.line.substr(1));
            EXPECT_GT(i, last);  // reading order
            last = i;
            const size_t f = first.at(keys[i]);
            EXPECT_EQ(g.first, std::to_string(f % 3) + ":" + std::to_string(f + 1)) << i;
        }
    }
}

// Notes are taken on the job's threads: runs that cannot be made do not throw there (the job
// goes on and writes its output); the failure comes when the notes are walked.
TEST(RecordFatesTest, ARunThatFailsIsReportedWhenTheNotesAreWalked) {
    auto fs = std::make_shared<testing::MemoryFileSystem>();
    fs->tempFolderError = ENOSPC;
    RecordFates fates(fs, "/tmp", 0);
    for (uint64_t i = 0; i < 2000; ++i) fates.Excluded(i * 10, "x" + std::to_string(i));
    EXPECT_EQ(fates.Count(RecordFate::Excluded), 2000u);
    try {
        fates.Each([](RecordFate, std::string_view, const RecordOrigin*) { return true; });
        ADD_FAILURE() << "the failure was not reported";
    } catch (const RunFileFailure& failure) {
        EXPECT_EQ(failure.error, ENOSPC);
    }
}

}  // namespace
}  // namespace sortwell

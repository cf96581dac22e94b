// Runs on disk on their own: the entry format read back as written, a run cut short, a merge in
// several passes with a small fan-in, failures naming the folder; and the exclusion file read
// into memory or, past its share of the budget, into one sorted run on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filters/exclusion_stage.h"
#include "job_fakes.h"
#include "disk/run_set.h"

namespace sortwell {
namespace {

using testing::MemoryFileSystem;

const std::atomic<bool> kNoStop{false};

TEST(RunFilesTest, EntriesReadBackAsWritten) {
    MemoryFileSystem fs;
    struct Entry {
        uint64_t seq, key;
        bool excluded;
        std::string line;
        std::string address;
    } entries[] = {
        {1, 9, false, "b@x.com,name,contact", "b@x.com"},
        {2, 0, true, "A@X.com", "A@X.com"},
        {uint64_t{1} << 40, UINT64_MAX, false, "", ""},
        {3, 1, false, ",empty address", ""},
        {4, 2, true, std::string(70000, 'z'), std::string(70000, 'z')},  // longer than a buffer
        {0, 0, false, "c@x", "c@x"},  // a number and a key of no bytes
        {UINT64_MAX, 5, true, "d@x,\xB0\xA1", "d@x"},
    };
    RunSet set(fs, "/tmp", 16 << 10, kNoStop, CodePage::Gbk);
    RunWriter& out = set.BeginRun();
    for (const Entry& e : entries) out.Add(e.seq, e.key, e.excluded, e.line);
    set.EndRun();
    RunReader in(fs, set.RunPath(0), 4096, kNoStop, CodePage::Gbk);
    for (const Entry& e : entries) {
        ASSERT_TRUE(in.Next());
        const RunEntry& r = in.Current();
        EXPECT_EQ(r.seq, e.seq);
        EXPECT_EQ(r.key, e.key);
        EXPECT_EQ(r.excluded, e.excluded);
        EXPECT_EQ(r.line, e.line);
        EXPECT_EQ(r.Address(), e.address);
        std::string folded = e.address;
        std::transform(folded.begin(), folded.end(), folded.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
        EXPECT_EQ(r.matchKey, folded);
        // The head: the first eight bytes of the key, big-endian, zeros after it.
        uint64_t head = 0;
        for (size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < folded.size() ? static_cast<unsigned char>(folded[i]) : 0);
        EXPECT_EQ(r.head, head);
    }
    EXPECT_FALSE(in.Next());
}

// A run cut anywhere but between entries is a failure that names the runs' folder.
TEST(RunFilesTest, ARunCutShortIsAFailure) {
    // Cut in the second entry: after its flags, in its number, in its lengths, in its line.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{4}, size_t{10}}) {
        SCOPED_TRACE(cut);
        MemoryFileSystem fs;
        RunSet set(fs, "/tmp", 16 << 10, kNoStop);
        RunWriter& out = set.BeginRun();
        // A flag byte, 2 of number, 1 of length, 1 of the address's length, 7 of line.
        out.Add(1000, 0, false, "a@x.com");
        out.Add(2000, 0, false, "b@x.com");
        set.EndRun();
        ASSERT_EQ(fs.Output(set.RunPath(0)).size(), 24u);
        fs.Truncate(set.RunPath(0), 12 + cut);
        RunReader in(fs, set.RunPath(0), 4096, kNoStop);
        ASSERT_TRUE(in.Next());
        try {
            in.Next();
            ADD_FAILURE() << "no failure";
        } catch (const RunFileFailure& failure) {
            EXPECT_EQ(failure.path, set.Folder());
            EXPECT_EQ(failure.error, EIO);
        }
    }
}

TEST(RunFilesTest, AFullDiskIsAFailureThatNamesTheFolder) {
    MemoryFileSystem fs;
    fs.failWritesAfterBytes = 100;
    RunSet set(fs, "/tmp", 16 << 10, kNoStop);
    try {
        RunWriter& out = set.BeginRun();
        for (int i = 0; i < 100; ++i) out.Add(i, 0, false, "a@x.com");
        set.EndRun();
        ADD_FAILURE() << "no failure";
    } catch (const RunFileFailure& failure) {
        EXPECT_EQ(failure.path, "/tmp/sortwell-1");
        EXPECT_EQ(failure.error, ENOSPC);
    }
}

// Ten runs with a fan-in of four: merged in several passes, in order, the first of each
// address kept, the progress moving forward to its total, and nothing left on disk.
TEST(RunFilesTest, ManyRunsMergeInPassesKeepingTheFirstOfEachAddress) {
    MemoryFileSystem fs;
    std::mt19937 rng(3);
    std::vector<std::pair<std::string, uint64_t>> all;  // address, seq
    {
        RunSet set(fs, "/tmp", 16 << 10, kNoStop);
        uint64_t seq = 0;
        for (int run = 0; run < 10; ++run) {
            std::vector<std::pair<std::string, uint64_t>> entries;
            for (int i = 0; i < 50; ++i)
                entries.emplace_back(std::string("a").append(std::to_string(rng() % 200)), seq++);
            std::sort(entries.begin(), entries.end());
            RunWriter& out = set.BeginRun();
            for (const auto& [address, s] : entries) out.Add(s, 0, false, address + ",n");
            set.EndRun();
            all.insert(all.end(), entries.begin(), entries.end());
        }
        std::sort(all.begin(), all.end());
        std::vector<std::pair<std::string, uint64_t>> firsts;
        for (const auto& e : all) {
            if (firsts.empty() || firsts.back().first != e.first) firsts.push_back(e);
        }
        std::vector<std::pair<std::string, uint64_t>> merged;
        std::vector<uint64_t> taken;
        uint64_t removed = 0;
        const uint64_t work = set.MergeWork();
        EXPECT_GT(work, 500u);  // more than one pass
        ASSERT_TRUE(set.Merge(
            RunOrder::Address, true,
            [&](const RunEntry& e) {
                merged.emplace_back(std::string(e.Address()), e.seq);
                return true;
            },
            removed,
            [&](uint64_t done, uint64_t total) {
                EXPECT_EQ(total, work);
                taken.push_back(done);
            }));
        EXPECT_EQ(merged, firsts);
        EXPECT_EQ(removed, all.size() - firsts.size());
        EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
        EXPECT_EQ(taken.back(), work);
    }
    EXPECT_EQ(fs.TempLeft(), std::vector<std::string>{});
}

// The exclusion file within its share stays in memory; past it, its entries (folded when case
// is ignored, each once, none with a comma) wait sorted in one run, asked in ascending order.
TEST(ExclusionStageTest, ALargeListGoesToOneSortedRunOnDisk) {
    std::string file;
    std::vector<std::string> entries;
    // Names built by appending: GCC 12 warns wrongly about "literal" + std::string here.
    auto name = [](char first, int n) {
        return std::string(1, first).append(std::to_string(n)).append("@x.com");
    };
    for (int n = 0; n < 3000; n += 2) {
        file.append(name('U', n)).append("\r\n");
        entries.push_back(name('u', n));
    }
    file += "z@x.com,with comma\n\n";
    entries.push_back("");
    std::sort(entries.begin(), entries.end());
    for (const uint64_t budget : {uint64_t{1} << 30, uint64_t{16} << 10}) {
        SCOPED_TRACE(budget);
        MemoryFileSystem fs;
        fs.inputs["/ex.txt"] = file;
        {
            ExclusionStage stage(fs, fs, "/tmp", budget, 1024, kNoStop, CodePage::Gbk);
            ASSERT_TRUE(stage.Load("/ex.txt"));
            EXPECT_EQ(stage.OnDisk(), budget < 1 << 20);
            if (!stage.OnDisk()) {
                EXPECT_TRUE(stage.List()->Contains("u2@x.com"));
                EXPECT_TRUE(stage.List()->Contains(""));
                EXPECT_FALSE(stage.List()->Contains("U2@x.com"));
                continue;
            }
            auto cursor = stage.OpenCursor();
            ASSERT_NE(cursor, nullptr);
            std::vector<std::string> asked = entries;
            for (int n = 1; n < 3000; n += 50) asked.push_back(name('u', n));
            asked.push_back("z@x.com");
            std::sort(asked.begin(), asked.end());
            for (const std::string& key : asked) {
                const bool listed = std::binary_search(entries.begin(), entries.end(), key);
                EXPECT_EQ(cursor->Contains(key), listed) << key;
                EXPECT_EQ(cursor->Contains(key), listed) << key << " again";
            }
        }
        EXPECT_EQ(fs.TempLeft(), std::vector<std::string>{});
    }
}

TEST(ExclusionStageTest, FailuresAndAStopEndTheLoad) {
    MemoryFileSystem fs;
    ExclusionStage missing(fs, fs, "/tmp", 16 << 10, 1024, kNoStop, std::nullopt);
    EXPECT_FALSE(missing.Load("/none.txt"));
    ASSERT_TRUE(missing.LoadFailure());
    EXPECT_EQ(missing.LoadFailure()->path, "/none.txt");
    EXPECT_EQ(missing.LoadFailure()->error, ENOENT);

    fs.inputs["/ex.txt"] = std::string(100000, 'a') + "\n";
    const std::atomic<bool> stopped{true};
    ExclusionStage stop(fs, fs, "/tmp", 16 << 10, 1024, stopped, std::nullopt);
    EXPECT_FALSE(stop.Load("/ex.txt"));
    EXPECT_FALSE(stop.LoadFailure());
}

}  // namespace
}  // namespace sortwell

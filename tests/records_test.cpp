// The record store, duplicate removal and the two output orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/byte_hash.h"
#include "byte_text.h"
#include "filters/duplicates.h"
#include "text/mail_record.h"
#include "records/ordering.h"
#include "records/random_key.h"
#include "records/random_order.h"
#include "model/job_events.h"
#include "records/record_store.h"
#include "disk/run_set.h"
#include "records/stoppable_sort.h"
#include "records/two_threads.h"

namespace sortwell {
namespace {

using test_text::Escaped;

// Puts lines into a store as one block, the way a job does; `bucketed` for a job that sorts,
// `hashed` for one that finds repeats by hash. Lines are stored as they stand (the
// address-name-contact layout of a tidy line).
void Fill(RecordStore& store, const std::vector<std::string>& lines, bool bucketed,
          bool hashed = false) {
    std::string block;
    std::vector<Record> records;
    for (const std::string& line : lines) {
        const std::string_view address(line.data(), AddressLength(line));
        records.push_back(hashed ? Record::WithHash(HashBytes(address), block.size(), false)
                                 : Record::Make(address, block.size(), false));
        block += line + "\n";
    }
    store.AppendBlock(block.data(), block.size(), records.data(), records.size(), bucketed);
}

// The lines in the store's order, bucket after bucket.
std::vector<std::string> Lines(const RecordStore& store) {
    std::vector<std::string> out;
    for (const auto& bucket : store.buckets) {
        for (size_t i = 0; i < bucket.size(); ++i) out.emplace_back(store.Line(bucket[i]));
    }
    return out;
}

const std::atomic<bool> kNoStop{false};

// ---------------------------------------------------------------------------------------------
// Records

TEST(RecordTest, KeepsPrefixMarkAndOffset) {
    const uint64_t offsets[] = {0, 1, 0xFFFFu, 0x7FFFFFFEu, Record::kMaxOffset};
    for (const uint64_t offset : offsets) {
        for (const bool excluded : {false, true}) {
            SCOPED_TRACE(offset);
            Record r = Record::Make("abcdefghij", offset, excluded);
            EXPECT_EQ(r.Offset(), offset);
            EXPECT_EQ(r.Excluded(), excluded);
            EXPECT_EQ(r.Prefix(), 0x61626364u);
            EXPECT_EQ(Record::Make(0x6162636465666768u, offset, excluded).Prefix(), 0x61626364u);
        }
    }
    EXPECT_EQ(Record::Make("ab", 5, false).Prefix(), 0x61620000u);
    EXPECT_EQ(Record::Make("\xFF\x80", 5, false).Word() >> 48, 0xFF80u);
    Record moved = Record::Make("\xFF", 0x7FFFFFF0u, true);
    moved.Move(0xF);
    EXPECT_EQ(moved.Offset(), Record::kMaxOffset);
    EXPECT_TRUE(moved.Excluded());
}

// ---------------------------------------------------------------------------------------------
// Duplicate removal by hash (jobs that keep reading order or shuffle)

TEST(RemoveRepeatsTest, KeepsFirstOccurrenceOfEachExactAddress) {
    const std::vector<std::string> lines = {
        "x@qq.com,First,111", "y@qq.com,Y",     "x@qq.com,Second,222", "X@QQ.COM,Upper",
        " x@qq.com,Space",    "x@qq.com,Third", ",empty1",             "",
        ",empty2",            "z@qq.com",
        // A marker text that once flagged repeats is an ordinary part of an address.
        "a" + std::string(DUPLICATE_SEPARATOR) + "b@qq.com,One", "ab@qq.com,Two",
        "a" + std::string(DUPLICATE_SEPARATOR) + "b@qq.com,Three"};
    RecordStore store;
    Fill(store, lines, false, true);
    EXPECT_EQ(RemoveRepeatsByHash(store, kNoStop), 5u);
    EXPECT_EQ(Lines(store),
              (std::vector<std::string>{"x@qq.com,First,111", "y@qq.com,Y", "X@QQ.COM,Upper",
                                        " x@qq.com,Space", ",empty1", "z@qq.com", lines[10],
                                        "ab@qq.com,Two"}));
    EXPECT_EQ(store.Address(store.records[4]), "");
    // Each record kept holds its number among the lines given, for a shuffle.
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < store.records.size(); ++i) numbers.push_back(store.records[i].key);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 3, 4, 6, 9, 10, 11}));
}

// Many repeats: every address stays once, with its first line, whichever thread owns it.
TEST(RemoveRepeatsTest, AcrossManyLines) {
    constexpr int kDistinct = 1000;
    std::vector<std::string> lines;
    for (int i = 0; i < 50000; ++i) {
        lines.push_back("user" + std::to_string(i % kDistinct) + "@qq.com,line" +
                        std::to_string(i));
    }
    RecordStore store;
    Fill(store, lines, false, true);
    EXPECT_EQ(RemoveRepeatsByHash(store, kNoStop), 49000u);
    const std::vector<std::string> kept = Lines(store);
    EXPECT_EQ(kept, std::vector<std::string>(lines.begin(), lines.begin() + kDistinct));
}

TEST(RemoveRepeatsTest, RaisedStopEndsEarly) {
    RecordStore store;
    Fill(store, {"a,1", "a,2", "b"}, false, true);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(RemoveRepeatsByHash(store, stop), kStoppedCount);
}

// ---------------------------------------------------------------------------------------------
// Ascending order

bool AddressLess(std::string_view a, std::string_view b) { return CompareKeys(a, b) < 0; }

TEST(KeyOrderTest, ComparesUnsignedBytesAndPutsPrefixFirst) {
    EXPECT_TRUE(AddressLess("9", "A"));
    EXPECT_TRUE(AddressLess("Z", "a"));
    EXPECT_TRUE(AddressLess("z", "\x80"));
    EXPECT_TRUE(AddressLess("\x7F", "\xB0\xA1"));
    EXPECT_TRUE(AddressLess("ab", "abc"));
    EXPECT_TRUE(AddressLess("", "a"));
    EXPECT_FALSE(AddressLess("abc", "abc"));
    EXPECT_FALSE(AddressLess("\xB0", "z"));
}

// Keys read in place in stored lines (ended by a comma or the LF) order as the keys themselves.
TEST(KeyOrderTest, StoredKeysOrderAsTheirBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a@x\n", "a@x\n"},          {"a@x,n\n", "a@x\n"},     {"a@\n", "a@x\n"},
        {"ab,z\n", "abc,a\n"},       {"\x80\n", "z\n"},        {",\n", "a\n"},
        {"\xB0\xA1,1\n", "\xB0\xA2\n"}, {"\x01" "1\n", "\x01" "0,x\n"},
    };
    for (const auto& [x, y] : cases) {
        SCOPED_TRACE(x + " / " + y);
        const auto key = [](const std::string& line) {
            return std::string_view(line).substr(0, line.find_first_of(",\n"));
        };
        EXPECT_EQ(CompareStoredKeys(x.c_str(), y.c_str()), CompareKeys(key(x), key(y)));
        EXPECT_EQ(CompareStoredKeys(y.c_str(), x.c_str()), CompareKeys(key(y), key(x)));
    }
}

// What the sort must give: a stable sort by address, and with repeats removed the first line
// of each address.
std::vector<std::string> Expected(std::vector<std::string> lines, bool removeRepeats) {
    auto address = [](const std::string& line) {
        return std::string_view(line.data(), AddressLength(line));
    };
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        return AddressLess(address(a), address(b));
    });
    if (removeRepeats) {
        lines.erase(std::unique(lines.begin(), lines.end(),
                                [&](const std::string& a, const std::string& b) {
                                    return address(a) == address(b);
                                }),
                    lines.end());
    }
    return lines;
}

TEST(AscendingOrderTest, SortsByAddressStably) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<std::string> sorted;
    };
    const std::vector<Case> cases = {
        {"byte order",
         {"b", "a", "B", "A", "9", "0", "\xB0\xA1", "z", "\x80", "\x7F", "~"},
         {"0", "9", "A", "B", "a", "b", "z", "~", "\x7F", "\x80", "\xB0\xA1"}},
        {"prefix first", {"abc", "ab", "a", "abcd", ""}, {"", "a", "ab", "abc", "abcd"}},
        {"first seven bytes shared",
         {"abcdefg2", "abcdefg", "abcdefg10", "abcdefg1", "abcdefh", "abcdef", "abcdefg\xC0"},
         {"abcdef", "abcdefg", "abcdefg1", "abcdefg10", "abcdefg2", "abcdefg\xC0", "abcdefh"}},
        {"first 32 bytes shared",
         {std::string(32, 'k') + "b", std::string(32, 'k'), std::string(32, 'k') + "a,1",
          std::string(31, 'k'), std::string(32, 'k') + "a,0"},
         {std::string(31, 'k'), std::string(32, 'k'), std::string(32, 'k') + "a,1",
          std::string(32, 'k') + "a,0", std::string(32, 'k') + "b"}},
        {"only the address counts", {"b,a", "a!", "a,b", "ab,0"}, {"a,b", "a!", "ab,0", "b,a"}},
        {"equal addresses keep reading order",
         {"longaddress@x.com,c", "a@x,z", "12345678,q", "longaddress@x.com,b", "a@x,y",
          "12345678,p", "longaddress@x.com,a", "a@x,x"},
         {"12345678,q", "12345678,p", "a@x,z", "a@x,y", "a@x,x", "longaddress@x.com,c",
          "longaddress@x.com,b", "longaddress@x.com,a"}},
        // The store's room ends one page in: the last keys are read up to its end only.
        {"lines at the end of the store's room",
         {std::string(4083, 'm'), "c,1", "b", "c,0", "a"},
         {"a", "b", "c,1", "c,0", std::string(4083, 'm')}},
        {"empty store", {}, {}},
        {"single record", {"only@x.com"}, {"only@x.com"}},
    };
    for (const Case& c : cases) {
        for (const bool removeRepeats : {false, true}) {
            SCOPED_TRACE(c.name + (removeRepeats ? ", repeats removed" : ""));
            RecordStore store;
            Fill(store, c.lines, true);
            const uint64_t removed = SortAscending(store, removeRepeats, kNoStop);
            EXPECT_EQ(Lines(store), Expected(c.sorted, removeRepeats));
            EXPECT_EQ(removed, c.lines.size() - Lines(store).size());
        }
    }
}

// Addresses from a few shapes with many repeats and long shared beginnings.
std::vector<std::string> GeneratedLines(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string address;
        switch (rng() % 7) {
            case 0:
                address = "u" + std::to_string(rng() % 500) + "@x";
                break;
            case 1:
                address = "prefix12" + std::to_string(rng() % 3000);
                break;
            case 2:
                address = "prefix12";
                break;
            case 3:
                address = "\xD6\xD0" + std::to_string(rng() % 2000) + "@qq.com";
                break;
            case 4:  // sharing the sort key's 32 bytes
                address = "contact.department.of.sales@smart" + std::to_string(rng() % 50) + ".com";
                break;
            case 5:
                address = std::string(rng() % 40, 'a') + std::to_string(rng() % 3);
                break;
            default:
                address = std::to_string(rng()) + "@163.com";
                break;
        }
        lines.push_back(address + "," + std::to_string(i));
    }
    return lines;
}

// Phone-number addresses: all in the group of their first two bytes, big enough that its
// buckets are sorted on two threads, with repeats.
std::vector<std::string> OneBigGroup(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        lines.push_back("13" + std::to_string(rng() % (count * 3 / 4)) + "@qq.com," +
                        std::to_string(i));
    }
    return lines;
}

TEST(AscendingOrderTest, ManyRecordsMatchStableSort) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> sets = {
        {"mixed shapes", GeneratedLines(300000, 7)},
        {"one big group", OneBigGroup(200000, 11)},
    };
    for (const auto& [name, lines] : sets) {
        for (const bool removeRepeats : {false, true}) {
            SCOPED_TRACE(name + (removeRepeats ? ", repeats removed" : ""));
            RecordStore store;
            Fill(store, lines, true);
            SortAscending(store, removeRepeats, kNoStop);
            const std::vector<std::string> got = Lines(store);
            const std::vector<std::string> expected = Expected(lines, removeRepeats);
            ASSERT_EQ(got.size(), expected.size());
            const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
            EXPECT_TRUE(mismatch.first == got.end())
                << "first difference at position " << (mismatch.first - got.begin()) << ": "
                << Escaped(*mismatch.first) << " instead of " << Escaped(*mismatch.second);
        }
    }
}

TEST(AscendingOrderTest, RaisedStopGivesNoOrder) {
    RecordStore store;
    Fill(store, GeneratedLines(1000, 3), true);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(SortAscending(store, true, stop), kStoppedCount);
}

// A stop raised part-way through a long sort is seen within one check interval of
// comparisons; without a stop the sort is whole.
TEST(StoppableSortTest, StopsPartWaySoonAfterTheStop) {
    std::vector<uint32_t> values(1 << 17);
    std::mt19937 random(5);
    for (uint32_t& v : values) v = random();
    std::vector<uint32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());

    std::atomic<bool> stop{false};
    uint64_t comparisons = 0;
    auto less = [&](uint32_t x, uint32_t y) {
        if (++comparisons == 10000) stop = true;
        return x < y;
    };
    std::vector<uint32_t> stopped = values;
    EXPECT_FALSE(StoppableSort(stopped.begin(), stopped.end(), less, stop));
    EXPECT_LE(comparisons, 10000u + 65536u);

    stop = false;
    comparisons = 20000;  // never reaches the raise again
    EXPECT_TRUE(StoppableSort(values.begin(), values.end(), less, stop));
    EXPECT_EQ(values, sorted);
}

// Memory running out on either thread of a shared sort or hash walk reaches the caller, which
// ends the job with a message, instead of ending the process.
TEST(TwoThreadsTest, AFailureOnEitherThreadReachesTheCaller) {
    for (unsigned failing : {0u, 1u}) {
        SCOPED_TRACE(failing);
        std::atomic<int> ran{0};
        EXPECT_THROW(RunOnTwoThreads([&](unsigned part) {
                         ++ran;
                         if (part == failing) throw std::bad_alloc();
                     }),
                     std::bad_alloc);
        EXPECT_EQ(ran.load(), 2);  // the other part still ran, and was waited for
    }
    std::atomic<unsigned> parts{0};
    RunOnTwoThreads([&](unsigned part) { parts |= 1u << part; });
    EXPECT_EQ(parts.load(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Random order

std::vector<std::string> Numbers(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) lines.push_back(std::to_string(i));
    return lines;
}

std::vector<std::string> Shuffled(size_t count, uint64_t seed) {
    RecordStore store;
    Fill(store, Numbers(count), false);
    NumberInReadingOrder(store.records.data(), store.records.size());
    EXPECT_TRUE(SortByRandomKey(store.records.data(), store.records.size(), seed, 0, kNoStop));
    return Lines(store);
}

TEST(RandomOrderTest, IsAPermutation) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{70000}}) {
        SCOPED_TRACE(count);
        std::vector<std::string> order = Shuffled(count, 12345);
        std::vector<std::string> all = Numbers(count);
        std::sort(order.begin(), order.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(order, all);
    }
}

// The order is the one the keys define (the key of each record's number, then reading order),
// for a small set sorted on one thread and a big one whose buckets are shared by two.
TEST(RandomOrderTest, FollowsTheKeysOnOneThreadAndOnTwo) {
    for (const size_t count : {size_t{5000}, size_t{200000}}) {
        SCOPED_TRACE(count);
        RecordStore store;
        Fill(store, Numbers(count), false);
        NumberInReadingOrder(store.records.data(), count);
        std::vector<Record> expected(store.records.data(), store.records.data() + count);
        std::sort(expected.begin(), expected.end(), [](const Record& x, const Record& y) {
            const uint64_t kx = RandomKey(7, x.key + 3), ky = RandomKey(7, y.key + 3);
            return kx != ky ? kx < ky : x.Offset() < y.Offset();
        });
        ASSERT_TRUE(SortByRandomKey(store.records.data(), count, 7, 3, kNoStop));
        size_t same = 0;
        for (size_t i = 0; i < count; ++i) same += store.records[i].Offset() == expected[i].Offset();
        EXPECT_EQ(same, count);
    }
}

TEST(RandomOrderTest, SeedDecidesTheOrder) {
    const auto first = Shuffled(1000, 42);
    EXPECT_EQ(first, Shuffled(1000, 42));
    EXPECT_NE(first, Shuffled(1000, 43));
    EXPECT_NE(first, Numbers(1000));
}

// Over many seeds each order of three records comes out about equally often: a shuffle that
// never leaves a record in place, or one biased to some orders, fails.
TEST(RandomOrderTest, OrdersOfThreeAreEquallyLikely) {
    constexpr int kSeeds = 60000;
    std::map<std::vector<std::string>, int> seen;
    for (int seed = 0; seed < kSeeds; ++seed) ++seen[Shuffled(3, static_cast<uint64_t>(seed))];
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [order, times] : seen) {
        SCOPED_TRACE(::testing::PrintToString(order));
        EXPECT_NEAR(times, kSeeds / 6, 500);
    }
}

TEST(RandomOrderTest, RaisedStopGivesNoOrder) {
    for (const size_t count : {size_t{70000}, size_t{200000}}) {
        RecordStore store;
        Fill(store, Numbers(count), false);
        const std::atomic<bool> stop{true};
        EXPECT_FALSE(SortByRandomKey(store.records.data(), store.records.size(), 1, 0, stop));
    }
}


// Counts that grow with the input are 64 bits wide all the way, so a list of more than 2^32
// lines is counted, numbered and ordered right without needing that many lines here.
TEST(CountsTest, EveryGrowingCountIsSixtyFourBits) {
    static_assert(sizeof(size_t) == 8);
    static_assert(std::is_same_v<decltype(JobCounts::linesRead), uint64_t>);
    static_assert(std::is_same_v<decltype(JobCounts::recordsWritten), uint64_t>);
    static_assert(std::is_same_v<decltype(JobCounts::linesWritten), uint64_t>);
    static_assert(std::is_same_v<decltype(JobCounts::duplicatesRemoved), uint64_t>);
    static_assert(std::is_same_v<decltype(JobProgress::done), uint64_t>);
    static_assert(std::is_same_v<decltype(PhaseStarted::fileIndex), uint64_t>);
    static_assert(std::is_same_v<decltype(RunEntry::seq), uint64_t>);
    static_assert(std::is_same_v<decltype(std::declval<RecordStore>().size()), size_t>);

    const uint64_t beyond = (uint64_t{1} << 32) + 1;
    EXPECT_EQ(ProgressPercent(3 * beyond, 4 * beyond), 75);
    EXPECT_EQ(OutputFileName("/o/list.txt", beyond), "/o/list4294967297.txt");
    // Reading order past 2^32 entries: the later one stays later.
    RunEntry early, late;
    early.seq = beyond - 2;
    late.seq = beyond;
    EXPECT_TRUE(RunEntryLess(RunOrder::Reading, early, late));
    EXPECT_FALSE(RunEntryLess(RunOrder::Reading, late, early));
}

}  // namespace
}  // namespace sortwell

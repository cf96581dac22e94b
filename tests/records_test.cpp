// Collecting records with and without duplicate removal, and the two output orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_text.h"
#include "mail_record.h"
#include "ordering.h"
#include "record_store.h"

namespace sortwell {
namespace {

using test_text::Escaped;

// The store refers to the lines' bytes, so the lines are kept here for the whole test; a deque
// never moves its elements when it grows.
class RecordStoreTest : public ::testing::Test {
  protected:
    // Routes each line, in order.
    void Route(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            lines_.push_back(line);
            store_.RouteRecord(lines_.back());
        }
    }
    void EndRouting(bool removeDuplicates) {
        const std::atomic<bool> noStop{false};
        ASSERT_TRUE(store_.EndRouting(removeDuplicates, noStop));
    }

    std::vector<std::string> StoredLines() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < store_.size(); ++i) out.emplace_back(store_.Line(i));
        return out;
    }

    std::deque<std::string> lines_;  // declared first: outlives the store
    RecordStore store_;
};

// ---------------------------------------------------------------------------------------------
// Duplicate removal

TEST_F(RecordStoreTest, RemovingDuplicatesKeepsFirstOccurrenceOfEachExactAddress) {
    const std::vector<std::string> file1 = {"x@qq.com,First,111", "y@qq.com,Y"};
    const std::vector<std::string> file2 = {"x@qq.com,Second,222", "X@QQ.COM,Upper",
                                            " x@qq.com,Space"};
    const std::vector<std::string> file3 = {"x@qq.com,Third", ",empty1", "", ",empty2", "z@qq.com"};
    Route(file1);
    Route(file2);
    Route(file3);
    EndRouting(true);

    EXPECT_EQ(StoredLines(),
              (std::vector<std::string>{"x@qq.com,First,111", "y@qq.com,Y", "X@QQ.COM,Upper",
                                        " x@qq.com,Space", ",empty1", "z@qq.com"}));
    ASSERT_EQ(store_.size(), 6u);
    EXPECT_EQ(store_.Address(0), "x@qq.com");
    EXPECT_EQ(store_.Record(0).name, "First");
    EXPECT_EQ(store_.Record(0).contact, "111");
    EXPECT_EQ(store_.Address(3), " x@qq.com");
    EXPECT_EQ(store_.Address(4), "");
    EXPECT_EQ(store_.Record(4).name, "empty1");
    EXPECT_EQ(store_.Address(5), "z@qq.com");
}

TEST_F(RecordStoreTest, KeepingDuplicatesKeepsEveryLineAsRead) {
    const std::string marked = "a" + std::string(DUPLICATE_SEPARATOR) + "b@qq.com";
    const std::vector<std::string> lines = {
        "x@qq.com,First", "x@qq.com,Second", "", "", marked + ",Marked", "ab@qq.com", marked,
    };
    Route(lines);
    EndRouting(false);

    EXPECT_EQ(StoredLines(), lines);
    EXPECT_EQ(store_.Address(4), marked);
    EXPECT_EQ(store_.Record(4).name, "Marked");
}

TEST_F(RecordStoreTest, AddressWithOldMarkerTextIsAnOrdinaryAddress) {
    const std::string sep(DUPLICATE_SEPARATOR);
    const std::vector<std::string> lines = {
        "a" + sep + "b@qq.com,One",
        "ab@qq.com,Two",
        "a" + sep + "b@qq.com,Three",
        sep,
    };
    Route(lines);
    EndRouting(true);
    EXPECT_EQ(StoredLines(), (std::vector<std::string>{lines[0], lines[1], lines[3]}));
}

// Many repeats across a growing store: every address stays once, with its first line.
TEST_F(RecordStoreTest, RemovingDuplicatesAcrossManyLines) {
    constexpr int kDistinct = 1000;
    constexpr int kLines = 50000;
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) {
        lines.push_back("user" + std::to_string(i % kDistinct) + "@qq.com,line" +
                        std::to_string(i));
    }
    Route(lines);
    EndRouting(true);
    ASSERT_EQ(store_.size(), static_cast<size_t>(kDistinct));
    for (int i = 0; i < kDistinct; ++i) EXPECT_EQ(store_.Line(i), lines[i]);
}

// Both halves of the work (two threads) mark exactly the listed addresses, case-sensitive.
TEST_F(RecordStoreTest, MarksExcludedAddressesInEveryRecord) {
    std::vector<std::string> lines;
    std::string listed;
    for (int i = 0; i < 100000; ++i) {
        lines.push_back("user" + std::to_string(i) + "@qq.com,Name");
        if (i % 3 == 0) listed += "user" + std::to_string(i) + "@qq.com\n";
        if (i % 3 == 1) listed += "USER" + std::to_string(i) + "@qq.com\n";
    }
    Route(lines);
    EndRouting(false);
    const auto list = ExclusionList::FromBytes(FileBytes::FromString(listed));
    const std::atomic<bool> noStop{false};
    ASSERT_TRUE(store_.MarkExcluded(*list, noStop));
    for (size_t i = 0; i < store_.size(); ++i) ASSERT_EQ(store_.Excluded(i), i % 3 == 0) << i;
    // Marking leaves the address itself as it was.
    EXPECT_EQ(store_.Address(3), "user3@qq.com");
}

TEST_F(RecordStoreTest, RaisedStopEndsRoutingEarly) {
    Route({"a,1", "a,2", "b"});
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(store_.EndRouting(true, stop));
    EXPECT_FALSE(store_.MarkExcluded(*ExclusionList::FromBytes(FileBytes::FromString("a")), stop));
}

// ---------------------------------------------------------------------------------------------
// Ascending order

struct OrderCase {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> sorted;
};

TEST(AddressLessTest, ComparesUnsignedBytesAndPutsPrefixFirst) {
    EXPECT_TRUE(AddressLess("9", "A"));
    EXPECT_TRUE(AddressLess("Z", "a"));
    EXPECT_TRUE(AddressLess("z", "\x80"));
    EXPECT_TRUE(AddressLess("\x7F", "\xB0\xA1"));
    EXPECT_TRUE(AddressLess("ab", "abc"));
    EXPECT_TRUE(AddressLess("", "a"));
    EXPECT_FALSE(AddressLess("abc", "abc"));
    EXPECT_FALSE(AddressLess("\xB0", "z"));
}

TEST(AscendingOrderTest, SortsByAddressStably) {
    const std::vector<OrderCase> cases = {
        {"byte order",
         {"b", "a", "B", "A", "9", "0", "\xB0\xA1", "z", "\x80", "\x7F", "~"},
         {"0", "9", "A", "B", "a", "b", "z", "~", "\x7F", "\x80", "\xB0\xA1"}},
        {"prefix first", {"abc", "ab", "a", "abcd", ""}, {"", "a", "ab", "abc", "abcd"}},
        {"first eight bytes shared",
         {"abcdefgh2", "abcdefgh", "abcdefgh10", "abcdefgh1", "abcdefgi", "abcdefg",
          "abcdefgh\xC0"},
         {"abcdefg", "abcdefgh", "abcdefgh1", "abcdefgh10", "abcdefgh2", "abcdefgh\xC0",
          "abcdefgi"}},
        {"only the address counts", {"b,a", "a!", "a,b", "ab,0"}, {"a,b", "a!", "ab,0", "b,a"}},
        {"equal addresses keep reading order",
         {"longaddress@x.com,c", "a@x,z", "12345678,q", "longaddress@x.com,b", "a@x,y",
          "12345678,p", "longaddress@x.com,a", "a@x,x"},
         {"12345678,q", "12345678,p", "a@x,z", "a@x,y", "a@x,x", "longaddress@x.com,c",
          "longaddress@x.com,b", "longaddress@x.com,a"}},
        {"empty store", {}, {}},
        {"single record", {"only@x.com"}, {"only@x.com"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordStore store;
        for (const std::string& line : c.lines) store.RouteRecord(line);
        std::atomic<bool> stop{false};
        const auto order = AscendingOrder(store, stop);
        ASSERT_TRUE(order.has_value());
        std::vector<std::string> sorted;
        for (const uint32_t i : *order) sorted.emplace_back(store.Line(i));
        EXPECT_EQ(sorted, c.sorted);
    }
}

// Addresses from a few shapes with many repeats and shared first bytes.
std::vector<std::string> GeneratedLines(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string address;
        switch (rng() % 6) {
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
            case 4:  // longer than the sort key's twelve bytes, and sharing them
                address = "contact@smart" + std::to_string(rng() % 50) + ".com";
                break;
            default:
                address = std::to_string(rng()) + "@163.com";
                break;
        }
        lines.push_back(address + "," + std::to_string(i));
    }
    return lines;
}

// More records than one sorted run holds (2^20), so runs are merged; 2300000 makes three runs,
// the last one shorter.
TEST(AscendingOrderTest, ManyRecordsMatchStableSort) {
    for (const size_t count : {size_t{300000}, size_t{2300000}}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> lines = GeneratedLines(count, 7);
        RecordStore store;
        for (const std::string& line : lines) store.RouteRecord(line);
        std::vector<uint32_t> expected(count);
        std::iota(expected.begin(), expected.end(), 0u);
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
            return AddressLess(store.Address(a), store.Address(b));
        });

        std::atomic<bool> stop{false};
        const auto order = AscendingOrder(store, stop);
        ASSERT_TRUE(order.has_value());
        ASSERT_EQ(order->size(), count);
        const auto mismatch = std::mismatch(order->begin(), order->end(), expected.begin());
        EXPECT_TRUE(mismatch.first == order->end())
            << "first difference at position " << (mismatch.first - order->begin()) << ": "
            << Escaped(store.Line(*mismatch.first)) << " instead of "
            << Escaped(store.Line(*mismatch.second));
    }
}

TEST(AscendingOrderTest, RaisedStopGivesNoOrder) {
    const std::vector<std::string> lines = GeneratedLines(300000, 3);
    for (const size_t count : {size_t{10}, lines.size()}) {
        SCOPED_TRACE(count);
        RecordStore store;
        for (size_t i = 0; i < count; ++i) store.RouteRecord(lines[i]);
        std::atomic<bool> stop{true};
        EXPECT_FALSE(AscendingOrder(store, stop).has_value());
    }
}

// ---------------------------------------------------------------------------------------------
// Random order

TEST(RandomOrderTest, IsAPermutation) {
    std::atomic<bool> stop{false};
    for (const size_t count :
         {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}, size_t{70000}}) {
        SCOPED_TRACE(count);
        auto order = RandomOrder(count, 12345, stop);
        ASSERT_TRUE(order.has_value());
        std::sort(order->begin(), order->end());
        std::vector<uint32_t> all(count);
        std::iota(all.begin(), all.end(), 0u);
        EXPECT_EQ(*order, all);
    }
}

TEST(RandomOrderTest, SeedDecidesTheOrder) {
    std::atomic<bool> stop{false};
    const auto first = RandomOrder(1000, 42, stop);
    const auto again = RandomOrder(1000, 42, stop);
    const auto other = RandomOrder(1000, 43, stop);
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(*first, *again);
    EXPECT_NE(*first, *other);

    std::vector<uint32_t> identity(1000);
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_NE(*first, identity);
}

// Over many seeds each order of three records comes out about equally often: a shuffle that
// never leaves a record in place, or one biased to some orders, fails.
TEST(RandomOrderTest, OrdersOfThreeAreEquallyLikely) {
    std::atomic<bool> stop{false};
    constexpr int kSeeds = 60000;
    std::map<std::vector<uint32_t>, int> seen;
    for (int seed = 0; seed < kSeeds; ++seed) {
        const auto order = RandomOrder(3, static_cast<uint64_t>(seed), stop);
        ASSERT_TRUE(order.has_value());
        ++seen[*order];
    }
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [order, times] : seen) {
        SCOPED_TRACE(::testing::PrintToString(order));
        EXPECT_NEAR(times, kSeeds / 6, 500);
    }
}

TEST(RandomOrderTest, RaisedStopGivesNoOrder) {
    std::atomic<bool> stop{true};
    EXPECT_FALSE(RandomOrder(70000, 1, stop).has_value());
}

}  // namespace
}  // namespace sortwell

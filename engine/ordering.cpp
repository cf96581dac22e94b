#include "ordering.h"

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <vector>

namespace sortwell {

namespace {

constexpr size_t kSmallBucket = 64;

// Byte `level` (0: the first) of a record's address prefix.
inline unsigned PrefixByte(const Record& r, unsigned level) {
    return static_cast<unsigned>(r.Word() >> (56 - 8 * level)) & 0xFF;
}

// Puts the records in buckets by one prefix byte, in place; gives the bucket starts.
std::array<size_t, 257> Partition(Record* a, size_t n, unsigned level) {
    std::array<size_t, 257> start{};
    for (size_t i = 0; i < n; ++i) ++start[PrefixByte(a[i], level) + 1];
    for (size_t b = 1; b <= 256; ++b) start[b] += start[b - 1];
    std::array<size_t, 256> next;
    std::copy(start.begin(), start.begin() + 256, next.begin());
    for (unsigned b = 0; b < 256; ++b) {
        while (next[b] < start[b + 1]) {
            Record r = a[next[b]];
            unsigned d = PrefixByte(r, level);
            while (d != b) {
                std::swap(r, a[next[d]++]);
                d = PrefixByte(r, level);
            }
            a[next[b]++] = r;
        }
    }
    return start;
}

// Sorts a bucket whose records share their first `level` prefix bytes.
void SortBucket(Record* a, size_t n, unsigned level, const RecordLess& less) {
    if (n < 2) return;
    if (n <= kSmallBucket || level >= Record::kPrefixBytes) {
        std::sort(a, a + n, less);
        return;
    }
    const auto start = Partition(a, n, level);
    for (unsigned b = 0; b < 256; ++b) {
        const size_t size = start[b + 1] - start[b];
        if (size < 2) continue;
        // Past the second byte, comparison sorts beat further passes.
        if (level >= 1) {
            std::sort(a + start[b], a + start[b + 1], less);
        } else {
            SortBucket(a + start[b], size, level + 1, less);
        }
    }
}

}  // namespace

bool SortAscending(RecordStore& store, const std::atomic<bool>& stop) {
    Record* a = store.records.data();
    const size_t n = store.records.size();
    if (n < 2) return !stop.load();
    const RecordLess less{store.bytes.data()};
    // Buckets by the first byte, then the buckets on two threads, the biggest first.
    const auto start = Partition(a, n, 0);
    std::vector<unsigned> buckets;
    for (unsigned b = 0; b < 256; ++b) {
        if (start[b + 1] - start[b] > 1) buckets.push_back(b);
    }
    std::sort(buckets.begin(), buckets.end(), [&](unsigned x, unsigned y) {
        return start[x + 1] - start[x] > start[y + 1] - start[y];
    });
    std::atomic<size_t> taken{0};
    auto work = [&] {
        for (size_t k; (k = taken.fetch_add(1)) < buckets.size();) {
            if (stop.load(std::memory_order_relaxed)) return;
            const unsigned b = buckets[k];
            SortBucket(a + start[b], start[b + 1] - start[b], 1, less);
        }
    };
    std::thread helper(work);
    work();
    helper.join();
    return !stop.load();
}

bool ShuffleRecords(RecordStore& store, uint64_t seed, const std::atomic<bool>& stop) {
    Record* a = store.records.data();
    std::mt19937_64 rng(seed);
    for (size_t i = store.records.size(); i > 1; --i) {
        if ((i & 0xFFFF) == 0 && stop.load(std::memory_order_relaxed)) return false;
        std::uniform_int_distribution<size_t> pick(0, i - 1);
        std::swap(a[i - 1], a[pick(rng)]);
    }
    return !stop.load();
}

}  // namespace sortwell

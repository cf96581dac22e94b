#include "ordering.h"

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <vector>

namespace sortwell {

namespace {

constexpr size_t kFetchAhead = 8;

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

// The first 32 address bytes, big-endian and zero-padded (nearly every address fits), and the
// record's place in its group.
constexpr size_t kKeyWords = 4;
constexpr size_t kKeyBytes = 8 * kKeyWords;
struct SortKey {
    uint64_t words[kKeyWords];
    size_t index;
};

SortKey MakeKey(const char* line, size_t index) {
    unsigned char b[kKeyBytes] = {};
    for (size_t i = 0; i < kKeyBytes && line[i] != ',' && line[i] != '\n'; ++i) {
        b[i] = static_cast<unsigned char>(line[i]);
    }
    SortKey key{{}, index};
    for (size_t w = 0; w < kKeyWords; ++w) {
        for (size_t i = 0; i < 8; ++i) key.words[w] = (key.words[w] << 8) | b[8 * w + i];
    }
    return key;
}

// -1, 0 or 1 as the keys' address bytes compare.
inline int CompareWords(const SortKey& x, const SortKey& y) {
    for (size_t w = 0; w < kKeyWords; ++w) {
        if (x.words[w] != y.words[w]) return x.words[w] < y.words[w] ? -1 : 1;
    }
    return 0;
}

// Compares two addresses that share their first 32 bytes from there on.
int CompareAfterKey(const char* x, const char* y) {
    for (size_t i = kKeyBytes;; ++i) {
        const bool ex = RecordLess::Ends(x[i]), ey = RecordLess::Ends(y[i]);
        if (ex || ey) return ex == ey ? 0 : (ex ? -1 : 1);
        if (x[i] != y[i])
            return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]) ? -1 : 1;
    }
}

// Compares two addresses with equal keys. A key ending in a zero byte holds a whole address
// (addresses hold no NUL); longer ones are compared in the store.
int CompareTies(const SortKey& a, const SortKey& b, const Record* group, const char* base) {
    if ((a.words[kKeyWords - 1] & 0xFF) == 0) return 0;
    return CompareAfterKey(base + group[a.index].Offset(), base + group[b.index].Offset());
}

// Sorts records that share their first two address bytes, through keys that hold 32 bytes so that most comparisons stay in the cache; drops repeats when asked. Returns how
// many records stay, moved to the front.
size_t SortGroup(Record* a, size_t n, const char* base, bool removeRepeats,
                 std::vector<SortKey>& keys, std::vector<Record>& scratch) {
    keys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) __builtin_prefetch(base + a[i + kFetchAhead].Offset());
        keys[i] = MakeKey(base + a[i].Offset(), i);
    }
    std::sort(keys.begin(), keys.end(), [a, base](const SortKey& x, const SortKey& y) {
        int c = CompareWords(x, y);
        if (c != 0) return c < 0;
        c = CompareTies(x, y, a, base);
        if (c != 0) return c < 0;
        return a[x.index].Offset() < a[y.index].Offset();  // reading order
    });
    scratch.assign(a, a + n);
    size_t kept = 0;
    const SortKey* previous = nullptr;
    for (const SortKey& key : keys) {
        if (removeRepeats && previous && CompareWords(*previous, key) == 0 &&
            CompareTies(*previous, key, scratch.data(), base) == 0) {
            continue;
        }
        previous = &key;
        a[kept++] = scratch[key.index];
    }
    return kept;
}

// Sorts one bucket of records that share their first byte; returns how many stay.
size_t SortBucket(Record* a, size_t n, const char* base, bool removeRepeats,
                  const std::atomic<bool>& stop) {
    if (n < 2) return n;
    std::vector<SortKey> keys;
    std::vector<Record> scratch;
    const auto start = Partition(a, n, 1);
    size_t kept = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (stop.load(std::memory_order_relaxed)) return n;
        const size_t size = start[b + 1] - start[b];
        if (size == 0) continue;
        const size_t stay = SortGroup(a + start[b], size, base, removeRepeats, keys, scratch);
        if (kept != start[b]) std::copy(a + start[b], a + start[b] + stay, a + kept);
        kept += stay;
    }
    return kept;
}

}  // namespace

uint64_t SortAscending(RecordStore& store, bool removeRepeats, const std::atomic<bool>& stop) {
    const char* base = store.bytes.data();
    std::vector<unsigned> buckets;
    for (unsigned b = 0; b < 256; ++b) {
        if (!store.buckets[b].empty()) buckets.push_back(b);
    }
    // The buckets on two threads, the biggest first.
    std::sort(buckets.begin(), buckets.end(), [&](unsigned x, unsigned y) {
        return store.buckets[x].size() > store.buckets[y].size();
    });
    std::atomic<size_t> taken{0};
    std::atomic<uint64_t> removed{0};
    auto work = [&] {
        for (size_t k; (k = taken.fetch_add(1)) < buckets.size();) {
            if (stop.load(std::memory_order_relaxed)) return;
            GrowingArray<Record>& bucket = store.buckets[buckets[k]];
            const size_t kept =
                SortBucket(bucket.data(), bucket.size(), base, removeRepeats, stop);
            removed += bucket.size() - kept;
            bucket.Resize(kept);
        }
    };
    std::thread helper(work);
    work();
    helper.join();
    if (stop.load()) return kStoppedCount;
    return removed.load();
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

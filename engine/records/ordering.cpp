#include "records/ordering.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "records/partition.h"
#include "records/stoppable_sort.h"
#include "records/two_threads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sortwell {

namespace {

constexpr size_t kFetchAhead = 8;

// Byte `level` (0: the first) of a record's address prefix.
inline unsigned PrefixByte(const Record& r, unsigned level) {
    return static_cast<unsigned>(r.Word() >> (56 - 8 * level)) & 0xFF;
}

// Records in buckets by one byte of their address prefix, each bucket in the order the
// records had (reading order): the keys of a group are then made from lines that lie in the
// store in the order they are read, which the memory's page tables and prefetchers follow far
// better than lines taken all over it.
std::array<size_t, 257> Partition(Record* a, size_t n, unsigned level) {
    std::array<size_t, 257> start{};
    for (size_t i = 0; i < n; ++i) ++start[PrefixByte(a[i], level) + 1];
    for (size_t b = 1; b <= 256; ++b) start[b] += start[b - 1];
    thread_local std::vector<Record> moved;
    moved.resize(n);
    std::array<size_t, 256> next;
    std::copy(start.begin(), start.begin() + 256, next.begin());
    for (size_t i = 0; i < n; ++i) moved[next[PrefixByte(a[i], level)]++] = a[i];
    std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(n), a);
    return start;
}

// The first 32 address bytes, big-endian and zero-padded (nearly every address fits), and the
// record's line offset and excluded mark, from which the record is made again once sorted.
constexpr size_t kKeyWords = 4;
constexpr size_t kKeyBytes = 8 * kKeyWords;
struct SortKey {
    uint64_t words[kKeyWords];
    uint64_t ref;  // offset << 1 | excluded

    uint64_t Offset() const { return ref >> 1; }
    Record ToRecord() const {
        // The record's prefix bytes are the key's first bytes.
        return Record::Make(words[0], Offset(), (ref & 1) != 0);
    }
};

inline uint64_t LoadBigEndian(const unsigned char* b) {
    uint64_t w;
    std::memcpy(&w, b, 8);
    return __builtin_bswap64(w);
}

// `line` is a stored line (it ends in LF); bytes up to `limit` may be read.
SortKey MakeKey(const char* line, const char* limit, const Record& r) {
    alignas(16) unsigned char b[kKeyBytes];
#if defined(__SSE2__)
    if (limit - line >= static_cast<std::ptrdiff_t>(kKeyBytes)) {
        // Both halves at once: the address ends at the first comma or LF, zeros follow.
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16));
        const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
        const unsigned ends =
            static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(lo, comma), _mm_cmpeq_epi8(lo, lf)))) |
            static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(hi, comma), _mm_cmpeq_epi8(hi, lf))))
                << 16;
        const int length = ends ? __builtin_ctz(ends) : static_cast<int>(kKeyBytes);
        const __m128i n = _mm_set1_epi8(static_cast<char>(length));
        const __m128i first = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i second = _mm_add_epi8(first, _mm_set1_epi8(16));
        lo = _mm_and_si128(lo, _mm_cmplt_epi8(first, n));
        hi = _mm_and_si128(hi, _mm_cmplt_epi8(second, n));
        _mm_store_si128(reinterpret_cast<__m128i*>(b), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(b + 16), hi);
    } else
#endif
    {
        std::memset(b, 0, sizeof b);
        for (size_t i = 0; i < kKeyBytes && line[i] != ',' && line[i] != '\n'; ++i) {
            b[i] = static_cast<unsigned char>(line[i]);
        }
    }
    (void)limit;
    SortKey key;
    for (size_t w = 0; w < kKeyWords; ++w) key.words[w] = LoadBigEndian(b + 8 * w);
    key.ref = r.Offset() << 1 | (r.Excluded() ? 1 : 0);
    return key;
}

// -1, 0 or 1 as the keys' address bytes compare.
inline int CompareWords(const SortKey& x, const SortKey& y) {
    for (size_t w = 0; w < kKeyWords; ++w) {
        if (x.words[w] != y.words[w]) return x.words[w] < y.words[w] ? -1 : 1;
    }
    return 0;
}

// Compares two addresses with equal keys. A key ending in a zero byte holds a whole address
// (addresses hold no NUL); longer ones are compared in the store.
int CompareTies(const SortKey& a, const SortKey& b, const char* base) {
    if ((a.words[kKeyWords - 1] & 0xFF) == 0) return 0;
    // The keys share their first 32 bytes.
    return CompareStoredKeys(base + a.Offset(), base + b.Offset(), kKeyBytes);
}

// Byte `depth` of a key's address bytes.
inline unsigned KeyByte(const SortKey& key, size_t depth) {
    return static_cast<unsigned>(key.words[depth / 8] >> (56 - 8 * (depth % 8))) & 0xFF;
}

constexpr size_t kRadixAbove = size_t{1} << 12;   // keys sorted a word at a time below this
constexpr size_t kSplitAbove = size_t{1} << 17;   // keys worth a second thread
constexpr size_t kCompareBelow = 24;              // keys sorted by comparison below this

void SortKeys(SortKey* keys, size_t n, size_t depth, const char* base,
              const std::atomic<bool>& stop);

// Sorts keys that share their first `depth` address bytes (fewer than 32) and are few enough to
// stay in the cache: by the key word that holds byte `depth`, through a least-significant-byte
// radix sort of that word and the keys' places (16 bytes each, not the 40 of a key); keys equal
// in that word then go by the words that follow.
void SortByWord(SortKey* keys, size_t n, size_t depth, const char* base,
                const std::atomic<bool>& stop) {
    struct Item {
        uint64_t word;
        uint64_t index;
    };
    thread_local std::vector<Item> items, spare;
    thread_local std::vector<SortKey> moved;
    const size_t w = depth / 8;
    items.resize(n);
    spare.resize(n);
    for (size_t i = 0; i < n; ++i) items[i] = {keys[i].words[w], i};
    // The bytes of the word from `depth` on; the ones before are shared.
    const size_t first = depth % 8;
    uint32_t counts[8][256];
    for (size_t j = first; j < 8; ++j) std::fill(std::begin(counts[j]), std::end(counts[j]), 0u);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t v = items[i].word;
        for (size_t j = first; j < 8; ++j) ++counts[j][(v >> (56 - 8 * j)) & 0xFF];
    }
    for (size_t j = 8; j-- > first;) {
        const unsigned shift = static_cast<unsigned>(56 - 8 * j);
        uint32_t* count = counts[j];
        if (count[(items[0].word >> shift) & 0xFF] == n) continue;  // a byte all keys share
        uint32_t sum = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const uint32_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i) spare[count[(items[i].word >> shift) & 0xFF]++] = items[i];
        items.swap(spare);
    }
    moved.resize(n);
    for (size_t i = 0; i < n; ++i) moved[i] = keys[items[i].index];
    std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(n), keys);
    // Runs of keys equal in this word: by the next word, or by reading order when the
    // address ended in it (a zero byte) or no word follows. (The sorts of the runs use the
    // scratch arrays again: the runs are found in the keys.)
    for (size_t start = 0; start < n;) {
        const uint64_t word = keys[start].words[w];
        size_t end = start + 1;
        while (end < n && keys[end].words[w] == word) ++end;
        if (end - start > 1) {
            const bool ended = (word & 0xFF) == 0 || w + 1 == kKeyWords;
            SortKeys(keys + start, end - start, ended ? kKeyBytes : 8 * (w + 1), base, stop);
        }
        start = end;
    }
}

// Sorts keys that share their first `depth` address bytes: by the next byte in place while
// there are many, then by comparison. A big run of keys is shared with a second thread.
void SortKeys(SortKey* keys, size_t n, size_t depth, const char* base,
              const std::atomic<bool>& stop) {
    // Each range looks at the stop: a stopped sort leaves its keys half sorted.
    if (stop.load(std::memory_order_relaxed)) return;
    auto less = [base](const SortKey& x, const SortKey& y) {
        int c = CompareWords(x, y);
        if (c != 0) return c < 0;
        c = CompareTies(x, y, base);
        if (c != 0) return c < 0;
        return x.ref < y.ref;  // reading order (the offset grows with it)
    };
    if (n < kCompareBelow || depth >= kKeyBytes) {
        StoppableSort(keys, keys + n, less, stop);
        return;
    }
    if (n <= kRadixAbove) {
        SortByWord(keys, n, depth, base, stop);
        return;
    }
    const auto start =
        PartitionBy(keys, n, [depth](const SortKey& key) { return KeyByte(key, depth); });
    auto sortRange = [&](unsigned b) {
        const size_t size = start[b + 1] - start[b];
        // Keys that end here (a zero byte) are equal so far and only need reading order.
        if (size > 1)
            SortKeys(keys + start[b], size, b == 0 ? kKeyBytes : depth + 1, base, stop);
    };
    if (n < kSplitAbove) {
        for (unsigned b = 0; b < 256; ++b) sortRange(b);
        return;
    }
    // Two threads take the byte values in turn, from both ends, so the halves come out even.
    std::atomic<unsigned> low{0};
    std::atomic<int> high{255};
    auto work = [&](bool fromTop) {
        for (;;) {
            int b;
            if (fromTop) {
                b = high.fetch_sub(1);
                if (b < static_cast<int>(low.load())) return;
            } else {
                b = static_cast<int>(low.fetch_add(1));
                if (b > high.load()) return;
            }
            sortRange(static_cast<unsigned>(b));
        }
    };
    RunOnTwoThreads([&](unsigned part) { work(part == 1); });
}

// Sorts records that share their first two address bytes through keys that hold 32 bytes, so
// that nearly all comparisons stay in the keys; drops repeats when asked. Returns how many
// records stay, moved to the front.
size_t SortGroup(Record* a, size_t n, size_t depth, const char* base, const char* limit,
                 bool removeRepeats, std::vector<SortKey>& keys, const std::atomic<bool>& stop) {
    if (n < 2) return n;
    keys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) {
            // A key may reach into the next cache line.
            const char* ahead = base + a[i + kFetchAhead].Offset();
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + kKeyBytes - 1);
        }
        keys[i] = MakeKey(base + a[i].Offset(), limit, a[i]);
    }
    SortKeys(keys.data(), n, depth, base, stop);
    if (stop.load(std::memory_order_relaxed)) return n;  // the caller gives up
    size_t kept = 0;
    const SortKey* previous = nullptr;
    for (const SortKey& key : keys) {
        if (removeRepeats && previous && CompareWords(*previous, key) == 0 &&
            CompareTies(*previous, key, base) == 0) {
            continue;
        }
        previous = &key;
        a[kept++] = key.ToRecord();
    }
    return kept;
}

// Sorts records that share their first `level` address bytes, dropping repeats when asked;
// returns how many stay, moved to the front. A big set is first put in buckets by its next
// prefix byte, which the records hold: the keys, fetched from the lines, are then made for
// one small bucket at a time (they stay in the cache, and take little memory). A very big
// set shares its buckets with a second thread.
size_t SortRecords(Record* a, size_t n, unsigned level, const char* base, const char* limit,
                   bool removeRepeats, std::vector<SortKey>& keys, const std::atomic<bool>& stop) {
    if (n <= kRadixAbove || level >= Record::kPrefixBytes) {
        return SortGroup(a, n, level, base, limit, removeRepeats, keys, stop);
    }
    const auto start = Partition(a, n, level);
    std::array<size_t, 256> kept{};
    auto sortBucket = [&](unsigned b, std::vector<SortKey>& scratch) {
        const size_t size = start[b + 1] - start[b];
        if (size == 0 || stop.load(std::memory_order_relaxed)) return;
        // Byte 0: the addresses ended before it, so all of them are equal.
        kept[b] = b == 0 ? SortGroup(a + start[b], size, kKeyBytes, base, limit, removeRepeats,
                                     scratch, stop)
                         : SortRecords(a + start[b], size, level + 1, base, limit, removeRepeats,
                                       scratch, stop);
    };
    if (n < kSplitAbove) {
        for (unsigned b = 0; b < 256; ++b) sortBucket(b, keys);
    } else {
        // Two threads take the byte values in turn, from both ends.
        std::atomic<unsigned> low{0};
        std::atomic<int> high{255};
        RunOnTwoThreads([&](unsigned part) {
            std::vector<SortKey> own;
            std::vector<SortKey>& scratch = part == 0 ? keys : own;
            for (;;) {
                int b;
                if (part == 1) {
                    b = high.fetch_sub(1);
                    if (b < static_cast<int>(low.load())) return;
                } else {
                    b = static_cast<int>(low.fetch_add(1));
                    if (b > high.load()) return;
                }
                sortBucket(static_cast<unsigned>(b), scratch);
            }
        });
    }
    if (stop.load(std::memory_order_relaxed)) return n;  // the caller gives up
    size_t total = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (total != start[b] && kept[b] != 0) {
            std::copy(a + start[b], a + start[b] + kept[b], a + total);
        }
        total += kept[b];
    }
    return total;
}

struct Group {
    unsigned bucket;
    size_t begin, size;
    size_t kept = 0;
};

}  // namespace

uint64_t SortAscending(RecordStore& store, bool removeRepeats, const std::atomic<bool>& stop) {
    const char* base = store.bytes.data();
    const char* limit = base + store.bytes.capacity();
    // Within each bucket of the first byte, groups by the second byte: the buckets are split
    // on two threads, the biggest first.
    std::vector<unsigned> filled;
    for (unsigned b = 0; b < 256; ++b) {
        if (!store.buckets[b].empty()) filled.push_back(b);
    }
    std::sort(filled.begin(), filled.end(), [&](unsigned x, unsigned y) {
        return store.buckets[x].size() > store.buckets[y].size();
    });
    std::array<std::array<size_t, 257>, 256> starts;
    std::atomic<size_t> split{0};
    RunOnTwoThreads([&](unsigned) {
        for (size_t k; (k = split.fetch_add(1)) < filled.size();) {
            if (stop.load(std::memory_order_relaxed)) return;
            GrowingArray<Record>& bucket = store.buckets[filled[k]];
            starts[filled[k]] = Partition(bucket.data(), bucket.size(), 1);
        }
    });
    if (stop.load()) return kStoppedCount;
    std::vector<Group> groups;
    for (unsigned b = 0; b < 256; ++b) {
        if (store.buckets[b].empty()) continue;
        const auto& start = starts[b];
        for (unsigned g = 0; g < 256; ++g) {
            if (start[g + 1] > start[g]) groups.push_back({b, start[g], start[g + 1] - start[g]});
        }
    }
    // The groups on two threads, the biggest first.
    std::vector<size_t> order(groups.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return groups[x].size > groups[y].size; });
    std::atomic<size_t> taken{0};
    auto work = [&] {
        std::vector<SortKey> keys;
        for (size_t k; (k = taken.fetch_add(1)) < order.size();) {
            if (stop.load(std::memory_order_relaxed)) return;
            Group& group = groups[order[k]];
            Record* a = store.buckets[group.bucket].data() + group.begin;
            group.kept = SortRecords(a, group.size, 2, base, limit, removeRepeats, keys, stop);
        }
    };
    RunOnTwoThreads([&](unsigned) { work(); });
    if (stop.load()) return kStoppedCount;

    // What each group kept, moved together.
    uint64_t removed = 0;
    for (size_t i = 0; i < groups.size();) {
        GrowingArray<Record>& bucket = store.buckets[groups[i].bucket];
        size_t kept = 0;
        for (; i < groups.size() && &store.buckets[groups[i].bucket] == &bucket; ++i) {
            const Group& g = groups[i];
            if (kept != g.begin) {
                std::copy(bucket.data() + g.begin, bucket.data() + g.begin + g.kept,
                          bucket.data() + kept);
            }
            kept += g.kept;
            removed += g.size - g.kept;
        }
        bucket.Resize(kept);
    }
    return removed;
}


}  // namespace sortwell

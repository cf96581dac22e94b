#include "records/random_order.h"

#include <algorithm>
#include <array>

#include "records/partition.h"
#include "records/random_key.h"
#include "records/two_threads.h"

namespace sortwell {

namespace {

struct KeyOf {
    uint64_t seed, base;
    uint64_t operator()(const Record& r) const { return RandomKey(seed, base + r.key); }
};

// Sorts by the key a byte at a time from `level` (0: the highest), in place: each record moves
// once per level, and no key is stored (the keys are random, so few levels are needed).
bool SortFrom(Record* a, size_t n, unsigned level, const KeyOf& key,
              const std::atomic<bool>& stop) {
    if (n <= 24 || level == 8) {
        std::sort(a, a + n, [&](const Record& x, const Record& y) {
            const uint64_t kx = key(x), ky = key(y);
            return kx != ky ? kx < ky : x.Offset() < y.Offset();
        });
        return true;
    }
    if (n > 65536 && stop.load(std::memory_order_relaxed)) return false;
    const unsigned shift = 56 - 8 * level;
    auto byteOf = [&](const Record& r) { return static_cast<unsigned>(key(r) >> shift) & 0xFF; };
    const std::array<size_t, 257> start = PartitionBy(a, n, byteOf);
    for (unsigned b = 0; b < 256; ++b) {
        if (!SortFrom(a + start[b], start[b + 1] - start[b], level + 1, key, stop)) return false;
    }
    return true;
}

}  // namespace

void NumberInReadingOrder(Record* records, size_t count) {
    for (size_t i = 0; i < count; ++i) records[i].key = static_cast<uint32_t>(i);
}

bool SortByRandomKey(Record* records, size_t count, uint64_t seed, uint64_t base,
                     const std::atomic<bool>& stop) {
    const KeyOf key{seed, base};
    if (count < (size_t{1} << 17)) return SortFrom(records, count, 0, key, stop) && !stop.load();
    // Many records: split by the key's top bit here (one pass from both ends), then each
    // thread puts its half in buckets by the rest of the first key byte and sorts them.
    size_t low = 0, high = count;
    for (;;) {
        while (low < high && (key(records[low]) >> 63) == 0) ++low;
        while (low < high && (key(records[high - 1]) >> 63) != 0) --high;
        if (low >= high) break;
        std::swap(records[low++], records[--high]);
    }
    const size_t half = low;
    RunOnTwoThreads([&](unsigned part) {
        Record* a = part == 0 ? records : records + half;
        const size_t n = part == 0 ? half : count - half;
        const std::array<size_t, 257> start = PartitionBy(
            a, n, [&](const Record& r) { return static_cast<unsigned>(key(r) >> 56); });
        for (unsigned b = 0; b < 256; ++b) {
            if (!SortFrom(a + start[b], start[b + 1] - start[b], 1, key, stop)) return;
        }
    });
    return !stop.load();
}

}  // namespace sortwell

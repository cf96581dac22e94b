#include "ordering.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

namespace sortwell {

namespace {

// Sorting works on small keys that hold the first twelve address bytes, so that most
// comparisons never touch the records. Addresses hold no NUL byte, so zero padding keeps
// a shorter address before a longer one that starts with it.
struct SortKey {
    uint64_t high;  // address bytes 0-7, big-endian
    uint32_t low;   // address bytes 8-11, big-endian
    uint32_t index;
};
constexpr size_t kKeyBytes = 12;

SortKey MakeKey(std::string_view address, uint32_t index) {
    unsigned char bytes[kKeyBytes] = {};
    std::memcpy(bytes, address.data(), std::min(kKeyBytes, address.size()));
    SortKey key{0, 0, index};
    for (size_t i = 0; i < 8; ++i) key.high = (key.high << 8) | bytes[i];
    for (size_t i = 8; i < kKeyBytes; ++i) key.low = (key.low << 8) | bytes[i];
    return key;
}

// Keys order by their twelve bytes, then by record number. Addresses that share their first
// twelve bytes are put in order afterwards (SortTies), a small group at a time, so that the
// big sort never has to look at the records.
bool KeyLess(const SortKey& a, const SortKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.index < b.index;
}

bool SamePrefix(const SortKey& a, const SortKey& b) { return a.high == b.high && a.low == b.low; }

// Orders records whose addresses share their first twelve bytes by the rest of the address;
// equal addresses keep reading order (they arrive in record order).
void SortTies(const RecordStore& store, uint32_t* first, uint32_t* last) {
    struct Tie {
        std::string_view rest;
        uint32_t index;
    };
    std::vector<Tie> ties;
    ties.reserve(static_cast<size_t>(last - first));
    for (uint32_t* p = first; p != last; ++p) {
        const std::string_view address = store.Address(*p);
        ties.push_back({address.substr(std::min(kKeyBytes, address.size())), *p});
    }
    std::stable_sort(ties.begin(), ties.end(),
                     [](const Tie& a, const Tie& b) { return a.rest < b.rest; });
    for (const Tie& tie : ties) *first++ = tie.index;
}

constexpr size_t kRunLength = size_t{1} << 20;
constexpr size_t kStopCheckInterval = size_t{1} << 16;

}  // namespace

std::optional<std::vector<uint32_t>> AscendingOrder(const RecordStore& store,
                                                    const std::atomic<bool>& stop) {
    const size_t n = store.size();
    std::vector<SortKey, LargeAllocator<SortKey>> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = MakeKey(store.Address(i), static_cast<uint32_t>(i));

    // Sort runs on two threads; a stop is noticed between runs.
    const size_t runs = (n + kRunLength - 1) / kRunLength;
    auto sortRuns = [&](size_t first, size_t step) {
        for (size_t r = first; r < runs && !stop.load(std::memory_order_relaxed); r += step) {
            auto begin = keys.begin() + r * kRunLength;
            std::sort(begin, begin + std::min(kRunLength, n - r * kRunLength), KeyLess);
        }
    };
    if (runs > 1) {
        std::thread helper(sortRuns, 1, 2);
        sortRuns(0, 2);
        helper.join();
    } else {
        sortRuns(0, 1);
    }
    if (stop.load()) return std::nullopt;

    // Merge all runs at once straight into the order, keeping the heads in a heap, and put
    // each group of shared prefixes in order as soon as it is complete.
    std::vector<uint32_t> order(n);
    struct Head {
        size_t next, end;
    };
    std::vector<Head> heads;
    for (size_t r = 0; r < runs; ++r)
        heads.push_back({r * kRunLength, std::min(n, (r + 1) * kRunLength)});
    auto later = [&](const Head& a, const Head& b) { return KeyLess(keys[b.next], keys[a.next]); };
    std::make_heap(heads.begin(), heads.end(), later);
    SortKey previous{};
    size_t groupStart = 0;
    for (size_t out = 0; out < n; ++out) {
        if (out % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed))
            return std::nullopt;
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& head = heads.back();
        const SortKey key = keys[head.next];
        if (out > 0 && !SamePrefix(key, previous)) {
            if (out - groupStart > 1) SortTies(store, &order[groupStart], &order[out]);
            groupStart = out;
        }
        previous = key;
        order[out] = key.index;
        if (++head.next == head.end) {
            heads.pop_back();
        } else {
            std::push_heap(heads.begin(), heads.end(), later);
        }
    }
    if (n - groupStart > 1) SortTies(store, &order[groupStart], order.data() + n);
    return order;
}

std::optional<std::vector<uint32_t>> RandomOrder(size_t count, uint64_t seed,
                                                 const std::atomic<bool>& stop) {
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 rng(seed);
    for (size_t i = count; i > 1; --i) {
        if ((i & 0xFFFF) == 0 && stop.load(std::memory_order_relaxed)) return std::nullopt;
        std::uniform_int_distribution<size_t> pick(0, i - 1);
        std::swap(order[i - 1], order[pick(rng)]);
    }
    if (stop.load()) return std::nullopt;
    return order;
}

}  // namespace sortwell

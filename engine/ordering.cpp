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

class KeyLess {
public:
    explicit KeyLess(const RecordStore& store) : store_(store) {}
    bool operator()(const SortKey& a, const SortKey& b) const {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        // Equal first twelve bytes: shorter addresses are then equal, longer ones differ later.
        const std::string_view x = store_.Address(a.index);
        const std::string_view y = store_.Address(b.index);
        if (x.size() >= kKeyBytes && y.size() >= kKeyBytes) {
            const int c = x.substr(kKeyBytes).compare(y.substr(kKeyBytes));
            if (c != 0) return c < 0;
        }
        return a.index < b.index;  // equal addresses keep reading order
    }

private:
    const RecordStore& store_;
};

constexpr size_t kRunLength = size_t{1} << 20;
constexpr size_t kStopCheckInterval = size_t{1} << 16;

}  // namespace

std::optional<std::vector<uint32_t>> AscendingOrder(const RecordStore& store,
                                                    const std::atomic<bool>& stop) {
    const size_t n = store.size();
    std::vector<SortKey, LargeAllocator<SortKey>> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = MakeKey(store.Address(i), static_cast<uint32_t>(i));
    const KeyLess less(store);

    // Sort runs on two threads; a stop is noticed between runs.
    const size_t runs = (n + kRunLength - 1) / kRunLength;
    auto sortRuns = [&](size_t first, size_t step) {
        for (size_t r = first; r < runs && !stop.load(std::memory_order_relaxed); r += step) {
            auto begin = keys.begin() + r * kRunLength;
            std::sort(begin, begin + std::min(kRunLength, n - r * kRunLength), less);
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

    // Merge all runs at once straight into the order, keeping the heads in a heap.
    std::vector<uint32_t> order(n);
    struct Head {
        size_t next, end;
    };
    std::vector<Head> heads;
    for (size_t r = 0; r < runs; ++r) heads.push_back({r * kRunLength, std::min(n, (r + 1) * kRunLength)});
    auto later = [&](const Head& a, const Head& b) { return less(keys[b.next], keys[a.next]); };
    std::make_heap(heads.begin(), heads.end(), later);
    for (size_t out = 0; out < n; ++out) {
        if (out % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return std::nullopt;
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& head = heads.back();
        order[out] = keys[head.next].index;
        if (++head.next == head.end) {
            heads.pop_back();
        } else {
            std::push_heap(heads.begin(), heads.end(), later);
        }
    }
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

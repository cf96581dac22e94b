#include "ordering.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

namespace sortwell {

namespace {

// Sorting works on small keys that hold the first eight address bytes, so that most
// comparisons never touch the records. Addresses hold no NUL byte, so zero padding keeps
// a shorter address before a longer one that starts with it.
struct SortKey {
    uint64_t prefix;
    uint32_t index;
    uint32_t length;  // address length, saturated
};

uint64_t LoadPrefix(std::string_view address) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, address.data(), std::min<size_t>(8, address.size()));
    uint64_t prefix = 0;
    for (unsigned char b : bytes) prefix = (prefix << 8) | b;
    return prefix;
}

class KeyLess {
public:
    explicit KeyLess(const RecordStore& store) : store_(store) {}
    bool operator()(const SortKey& a, const SortKey& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (a.length > 8 || b.length > 8) {
            const int c = store_.Address(a.index).substr(8).compare(store_.Address(b.index).substr(8));
            if (c != 0) return c < 0;
        }
        return a.index < b.index;
    }

private:
    const RecordStore& store_;
};

// Merges the left run (moved out to `left`) with the right run [right, end) back into place
// starting at `out`; the output never overtakes the unread part of the right run.
template <typename It>
void MergeInto(const std::vector<SortKey, LargeAllocator<SortKey>>& left, It right, It end, It out, const KeyLess& less) {
    auto l = left.begin();
    while (l != left.end() && right != end) *out++ = less(*right, *l) ? *right++ : *l++;
    std::copy(l, left.end(), out);
}

constexpr size_t kRunLength = size_t{1} << 18;

}  // namespace

std::optional<std::vector<uint32_t>> AscendingOrder(const RecordStore& store,
                                                    const std::atomic<bool>& stop) {
    const size_t n = store.size();
    std::vector<SortKey, LargeAllocator<SortKey>> keys(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string_view address = store.Address(i);
        keys[i] = {LoadPrefix(address), static_cast<uint32_t>(i),
                   static_cast<uint32_t>(std::min<size_t>(address.size(), UINT32_MAX))};
    }
    const KeyLess less(store);

    // Sort runs on two threads, then merge them pairwise; a stop is noticed between steps.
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
    std::vector<SortKey, LargeAllocator<SortKey>> buffer;
    for (size_t width = kRunLength; width < n; width *= 2) {
        for (size_t left = 0; left + width < n; left += 2 * width) {
            if (stop.load(std::memory_order_relaxed)) return std::nullopt;
            auto begin = keys.begin() + left;
            auto middle = begin + width;
            auto end = keys.begin() + std::min(n, left + 2 * width);
            buffer.assign(begin, middle);
            MergeInto(buffer, middle, end, begin, less);
        }
    }
    if (stop.load()) return std::nullopt;
    buffer = {};
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = keys[i].index;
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

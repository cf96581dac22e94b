// The in-place step of the byte radix sorts: items put in buckets by one byte of theirs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace sortwell {

// Puts items in buckets by one byte of theirs, in place (each item moves once), and gives the
// bucket starts.
template <typename Item, typename ByteOf>
std::array<size_t, 257> PartitionBy(Item* a, size_t n, ByteOf byteOf) {
    std::array<size_t, 257> start{};
    for (size_t i = 0; i < n; ++i) ++start[byteOf(a[i]) + 1];
    for (size_t b = 1; b <= 256; ++b) start[b] += start[b - 1];
    std::array<size_t, 256> next;
    std::copy(start.begin(), start.begin() + 256, next.begin());
    for (unsigned b = 0; b < 256; ++b) {
        while (next[b] < start[b + 1]) {
            Item item = a[next[b]];
            unsigned d = byteOf(item);
            while (d != b) {
                std::swap(item, a[next[d]++]);
                d = byteOf(item);
            }
            a[next[b]++] = item;
        }
    }
    return start;
}

}  // namespace sortwell

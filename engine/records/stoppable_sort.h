// std::sort that gives up soon after a stop: the comparison looks at the flag now and then and
// leaves the sort by an exception, so that a large sort never holds up the end of a job.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace sortwell {

// Sorts [first, last) by `less`; false when `stop` was raised before the end. The range is of
// no use after a stop: an element being moved may be lost and another one doubled.
template <typename It, typename Less>
bool StoppableSort(It first, It last, Less less, const std::atomic<bool>& stop) {
    struct Stopped {};
    uint32_t count = 0;
    auto checked = [&](const auto& x, const auto& y) {
        // Every 64K comparisons: well under a millisecond apart.
        if ((++count & 0xFFFF) == 0 && stop.load(std::memory_order_relaxed)) throw Stopped{};
        return less(x, y);
    };
    if (stop.load(std::memory_order_relaxed)) return false;
    try {
        std::sort(first, last, checked);
    } catch (const Stopped&) {
        return false;
    }
    return true;
}

}  // namespace sortwell

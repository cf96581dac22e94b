// The one order of a job's records: by their keys' bytes, unsigned, a proper prefix first (for
// GBK and UTF-8 this is the order of comparing character by character), then by their place in
// reading order. Every sort, run, merge and join of records goes by it; repeats are records of
// equal keys. Keys are compared as the job holds them (text/ordered_key.h keeps their order),
// folded first where case is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sortwell {

// -1, 0 or 1 as two keys compare.
inline int CompareKeys(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

// Key, then place in reading order.
inline bool KeyThenPlaceLess(std::string_view a, uint64_t aPlace, std::string_view b,
                             uint64_t bPlace) {
    if (const int c = CompareKeys(a, b)) return c < 0;
    return aPlace < bPlace;
}

// A key inside a stored line ends at the line's first comma or at its LF.
inline bool EndsStoredKey(char c) { return c == ',' || c == '\n'; }

// CompareKeys for the keys at the start of two stored lines whose first `from` bytes are known
// to be equal (and not to end either key).
inline int CompareStoredKeys(const char* x, const char* y, size_t from = 0) {
    for (size_t i = from;; ++i) {
        const bool ex = EndsStoredKey(x[i]), ey = EndsStoredKey(y[i]);
        if (ex || ey) return ex == ey ? 0 : (ex ? -1 : 1);
        if (x[i] != y[i])
            return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]) ? -1 : 1;
    }
}

}  // namespace sortwell

/*
 * Counts a text block's lines from its line feeds alone, comparing sixteen bytes at a time where
 * SSE2 is available.
 */
#include "text_lines.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sortwell {

namespace {

size_t CountLineEnds(std::string_view data) {
    const char* p = data.data();
    const char* end = p + data.size();
    size_t count = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        count += static_cast<size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)))));
    }
#endif
    // Counts the last 0 to 15 bytes, or the whole block without SSE2.
    return count + static_cast<size_t>(std::count(p, end, '\n'));
}

}  // namespace

size_t CountLines(std::string_view data) {
    if (data.empty()) return 0;
    const size_t ends = CountLineEnds(data);
    // An unended last line counts too: "a\nb" has one line feed but two lines.
    return data.back() == '\n' ? ends : ends + 1;
}

}  // namespace sortwell

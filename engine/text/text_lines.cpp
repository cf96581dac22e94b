/*
 * Finds where the text ends, counts its lines and notes a NUL in one pass. With SSE2, whole blocks
 * are counted first, and the byte loop takes over at the first block holding a NUL or 0x1A, or at
 * the tail.
 */
#include "text/text_lines.h"


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sortwell {

TextSummary SummarizeText(std::string_view data) {
    TextSummary summary;
    size_t scanned = 0;
#if defined(__SSE2__)
    // Blocks without a NUL or 0x1A only have their LFs counted; the first block with one of
    // them ends the fast part.
    const char* p = data.data();
    const char* end = p + data.size();
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    const __m128i eof = _mm_set1_epi8(0x1A);
    bool special = false;
    while (!special && end - p >= 16) {
        __m128i lanes = _mm_setzero_si128();
        // Each byte lane grows by at most 1 per block, so 255 blocks cannot overflow it; a 256th
        // could wrap it to 0.
        for (int block = 0; block < 255 && end - p >= 16; ++block, p += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i marks =
                _mm_or_si128(_mm_cmpeq_epi8(chunk, nul), _mm_cmpeq_epi8(chunk, eof));
            if (_mm_movemask_epi8(marks)) {
                special = true;
                // Leaves `p` at this block's start, so the byte loop rescans it; earlier blocks'
                // counts are still summed below.
                break;
            }
            // A match is 0xFF, or -1, so subtracting it adds one.
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, lf));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        summary.lines += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                         static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    scanned = static_cast<size_t>(p - data.data());
#endif
    size_t i = scanned;
    for (; i < data.size() && data[i] != 0x1A; ++i) {
        if (data[i] == '\n') ++summary.lines;
        if (data[i] == 0) summary.hasNul = true;
    }
    summary.text = data.substr(0, i);
    // The last line needs no line end.
    if (!summary.text.empty() && summary.text.back() != '\n') ++summary.lines;
    return summary;
}

size_t CountLines(std::string_view data) { return SummarizeText(data).lines; }

}  // namespace sortwell

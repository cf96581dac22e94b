// Reading bytes the way a Windows text-mode stream does: CR LF is one line end, a lone CR
// stays in the line, a byte 0x1A ends the file and a NUL ends the text of its line.
#pragma once

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>

namespace sortwell {

// The part of a file's bytes before the first 0x1A.
inline std::string_view CutAtEndOfFile(std::string_view data) {
    const void* eof = std::memchr(data.data(), 0x1A, data.size());
    return eof ? data.substr(0, static_cast<const char*>(eof) - data.data()) : data;
}

// The first LF in [p, end), or null; `comma` receives the first comma before it, if any.
inline const char* FindLineEnd(const char* p, const char* end, const char*& comma) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cm = _mm_set1_epi8(',');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned lfMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
        unsigned commaMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cm)));
        if (lfMask) commaMask &= (lfMask & (0u - lfMask)) - 1;  // commas before the LF only
        if (!comma && commaMask) comma = p + __builtin_ctz(commaMask);
        if (lfMask) return p + __builtin_ctz(lfMask);
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\n') return p;
        if (*p == ',' && !comma) comma = p;
    }
    return nullptr;
}

// Walks the lines of text-mode data (already cut at 0x1A). The last line needs no line end;
// data ending with a line end yields no extra empty line.
class TextLines {
  public:
    explicit TextLines(std::string_view data)
        : TextLines(data, std::memchr(data.data(), 0, data.size()) != nullptr) {}
    // For data already known to hold, or not to hold, a NUL byte.
    TextLines(std::string_view data, bool hasNul)
        : p_(data.data()), end_(data.data() + data.size()), hasNul_(hasNul) {}

    bool Next(std::string_view& line) {
        size_t addressLength;
        return Next(line, addressLength);
    }

    // Also gives the length of the line's first field (the bytes before its first comma).
    bool Next(std::string_view& line, size_t& addressLength) {
        if (p_ >= end_) return false;
        const char* start = p_;
        const char* comma = nullptr;
        const char* lf = FindLineEnd(p_, end_, comma);
        const char* stop = lf ? lf : end_;
        p_ = lf ? lf + 1 : end_;
        if (lf && stop > start && stop[-1] == '\r') --stop;
        if (hasNul_) {
            if (const void* nul = std::memchr(start, 0, stop - start)) {
                stop = static_cast<const char*>(nul);
            }
        }
        line = std::string_view(start, stop - start);
        addressLength = comma && comma < stop ? static_cast<size_t>(comma - start) : line.size();
        return true;
    }

    // Where the next line starts, for progress and cancellation checks.
    const char* Position() const { return p_; }

  private:
    const char* p_;
    const char* end_;
    bool hasNul_;
};

// Number of lines TextLines will yield for data already cut at 0x1A.
size_t CountLines(std::string_view data);

// A file's bytes in one pass: the text before the first 0x1A, its number of lines and
// whether it holds a NUL byte.
struct TextSummary {
    std::string_view text;
    size_t lines = 0;
    bool hasNul = false;
};
TextSummary SummarizeText(std::string_view data);

}  // namespace sortwell

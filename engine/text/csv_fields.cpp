#include "text/csv_fields.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sortwell {

namespace {

constexpr size_t kNone = std::string_view::npos;

// Length of the valid UTF-8 sequence at `i`, or 0.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t want = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4                         ? 4
                                                                         : 0;
    if (want == 0 || i + want > text.size()) return 0;
    for (size_t k = 1; k < want; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    return want;
}

// The first delimiter, LF or (when `quote`) double quote at or after `i` that stands as a
// character of its own; text.size() when there is none.
size_t FindStop(std::string_view text, size_t i, const CsvDialect& d, bool quote) {
    const size_t n = text.size();
    const char delim = d.delimiter;
    const bool multi = d.scan != DelimiterScan::Bytes && static_cast<unsigned char>(delim) >= 0x40;
    while (i < n) {
        const char c = text[i];
        if (c == delim || c == '\n' || (quote && c == '"')) return i;
        const auto b = static_cast<unsigned char>(c);
        if (multi && b >= 0x80) {
            size_t step = d.scan == DelimiterScan::Mixed ? Utf8Length(text, i) : 0;
            if (step == 0) {
                // A GBK pair: a lead byte and a trail byte of 0x40 to 0xFE but 0x7F.
                const auto t = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
                step = b >= 0x81 && b <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
            }
            i = std::min(n, i + step);
            continue;
        }
        ++i;
    }
    return n;
}

std::string& NextField(CsvRecord& record) {
    if (record.fieldCount == record.fields.size()) record.fields.emplace_back();
    std::string& field = record.fields[record.fieldCount++];
    field.clear();
    return field;
}

// The plain-line reading of the record at `pos`: the line up to its LF (a CR before it
// dropped), cut at every delimiter. npos when the line may go on past `text`.
size_t ReadPlainLine(std::string_view text, size_t pos, bool atEnd, const CsvDialect& d,
                     CsvRecord& record) {
    const void* lfAt = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (!lfAt && !atEnd) return kNone;
    const size_t lf = lfAt ? static_cast<size_t>(static_cast<const char*>(lfAt) - text.data())
                           : text.size();
    size_t stop = lf;
    if (lfAt && stop > pos && text[stop - 1] == '\r') --stop;
    const std::string_view line = text.substr(pos, stop - pos);
    record.fieldCount = 0;
    for (size_t i = 0;;) {
        const size_t stop = FindStop(line, i, d, false);  // the line holds no LF
        NextField(record).assign(line.substr(i, stop - i));
        if (stop >= line.size()) break;
        i = stop + 1;
    }
    return lfAt ? lf + 1 : text.size();
}

}  // namespace

size_t ReadCsvRecord(std::string_view text, size_t pos, bool atEnd, const CsvDialect& d,
                     CsvRecord& record, size_t maxQuoted) {
    record.fieldCount = 0;
    record.malformed = false;
    const size_t n = text.size();
    if (!d.quoting) return ReadPlainLine(text, pos, atEnd, d, record);
    auto malformed = [&]() {
        record.malformed = true;
        return ReadPlainLine(text, pos, atEnd, d, record);
    };
    size_t i = pos;
    for (;;) {
        std::string& field = NextField(record);
        if (i < n && text[i] == '"') {
            // A quoted field: up to the quote that is not doubled.
            size_t j = i + 1;
            for (;;) {
                const void* q = std::memchr(text.data() + j, '"', n - j);
                if (!q) {
                    if (n - i > maxQuoted) return malformed();
                    return atEnd ? malformed() : kNone;
                }
                const size_t at = static_cast<size_t>(static_cast<const char*>(q) - text.data());
                if (at - i > maxQuoted) return malformed();
                field.append(text, j, at - j);
                if (at + 1 == n && !atEnd) return kNone;
                if (at + 1 < n && text[at + 1] == '"') {
                    field += '"';
                    j = at + 2;
                    continue;
                }
                i = at + 1;
                break;
            }
            if (i == n) return n;  // at the end of the file
            const char c = text[i];
            if (c == d.delimiter) {
                ++i;
                continue;
            }
            if (c == '\n') return i + 1;
            if (c == '\r') {
                if (i + 1 == n && !atEnd) return kNone;
                if (i + 1 < n && text[i + 1] == '\n') return i + 2;
            }
            return malformed();  // text after the closing quote
        }
        const size_t stop = FindStop(text, i, d, true);
        if (stop == n) {
            if (!atEnd) return kNone;
            field.assign(text.substr(i));
            return n;
        }
        const char c = text[stop];
        if (c == '"') return malformed();  // a quote inside an unquoted field
        if (c == '\n') {
            size_t end = stop;
            if (end > i && text[end - 1] == '\r') --end;
            field.assign(text.substr(i, end - i));
            return stop + 1;
        }
        field.assign(text.substr(i, stop - i));
        i = stop + 1;
    }
}

namespace {

// Whether the field, scanned as a reader of `scan` scans it, ends in a GBK lead byte of its own,
// which would take a delimiter of 0x40 or more written after it as its trail byte.
bool EndsWithLoneLead(std::string_view field, DelimiterScan scan) {
    size_t i = 0;
    size_t last = std::string_view::npos;
    while (i < field.size()) {
        last = i;
        const auto b = static_cast<unsigned char>(field[i]);
        size_t step = 1;
        if (b >= 0x80) {
            step = scan == DelimiterScan::Mixed ? Utf8Length(field, i) : 0;
            if (step == 0) {
                const auto t = i + 1 < field.size() ? static_cast<unsigned char>(field[i + 1]) : 0;
                step = b >= 0x81 && b <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
            }
        }
        i += step;
    }
    if (last == std::string_view::npos || last + 1 != field.size()) return false;
    const auto b = static_cast<unsigned char>(field[last]);
    return b >= 0x81 && b <= 0xFE;
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field, char delimiter) {
    bool quote = static_cast<unsigned char>(delimiter) >= 0x40 && !field.empty() &&
                 static_cast<unsigned char>(field.back()) >= 0x81 &&
                 (EndsWithLoneLead(field, DelimiterScan::Gbk) ||
                  EndsWithLoneLead(field, DelimiterScan::Mixed));
    for (const char c : field) {
        if (quote) break;
        if (c == delimiter || c == '"' || c == '\n' || c == '\r') quote = true;
    }
    if (!quote) {
        out.append(field);
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

namespace {

char EscapeDigit(char c) {
    switch (c) {
        case kLineEscape: return '1';
        case ',': return '2';
        case '\n': return '3';
        case '\0': return '4';
        case '\x1A': return '5';
        case '\r': return '6';
        default: return 0;
    }
}

constexpr char kUnescaped[] = {kLineEscape, ',', '\n', '\0', '\x1A', '\r'};

}  // namespace

void AppendLineEscaped(std::string& out, std::string_view text, bool keepCommas) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char digit = EscapeDigit(text[i]);
        if (!digit || (keepCommas && text[i] == ',')) continue;
        out.append(text, start, i - start);
        out += kLineEscape;
        out += digit;
        start = i + 1;
    }
    out.append(text, start, text.size() - start);
}

void AppendLineUnescaped(std::string& out, std::string_view escaped) {
    size_t start = 0;
    for (;;) {
        const void* e = std::memchr(escaped.data() + start, kLineEscape, escaped.size() - start);
        if (!e) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(e) - escaped.data());
        out.append(escaped, start, at - start);
        if (at + 1 >= escaped.size()) {
            start = escaped.size();
            break;
        }
        const char digit = escaped[at + 1];
        if (digit >= '1' && digit <= '6') out += kUnescaped[digit - '1'];
        start = at + 2;
    }
    out.append(escaped, start, escaped.size() - start);
}

namespace {

// A line is taken as it is only when its first field is its own held key (see ordered_key.h):
// the lead bytes of the held form never stand in it. They are rare in lists, so they are looked
// for in the whole line.
inline bool Irregular(const char* p, size_t i, size_t n) {
    const char c = p[i];
    return c == '"' || c == kLineEscape || c == '\0' || c == '\x0B' || c == '\x0E' ||
           c == '\x1B' || c == '+' || (c == '\r' && (i + 1 >= n || p[i + 1] != '\n'));
}

}  // namespace

size_t VerbatimLines(std::string_view text, uint64_t& lines) {
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t ends = 0;  // LFs before the first irregular byte
    size_t i = 0;
    size_t bad = n;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), escape = _mm_set1_epi8(kLineEscape),
                  zero = _mm_setzero_si128(), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'),
                  vt = _mm_set1_epi8('\x0B'), so = _mm_set1_epi8('\x0E'),
                  esc = _mm_set1_epi8('\x1B'), plus = _mm_set1_epi8('+');
    // 17 bytes at a time: a CR's next byte is looked at too.
    for (; i + 17 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i leads = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, vt), _mm_cmpeq_epi8(v, so)),
            _mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, plus)));
        const __m128i odd = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, escape)),
                         leads),
            _mm_or_si128(_mm_cmpeq_epi8(v, zero),
                         _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr))));
        const unsigned oddMask = static_cast<unsigned>(_mm_movemask_epi8(odd));
        unsigned lfMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if (oddMask != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(oddMask));
            lfMask &= (1u << at) - 1;
            ends += static_cast<uint64_t>(__builtin_popcount(lfMask));
            bad = i + at;
            break;
        }
        ends += static_cast<uint64_t>(__builtin_popcount(lfMask));
    }
    if (bad == n)
#endif
    {
        for (; i < n; ++i) {
            if (Irregular(p, i, n)) {
                bad = i;
                break;
            }
            if (p[i] == '\n') ++ends;
        }
    }
    if (ends == 0) {
        lines = 0;
        return 0;
    }
    // Up to the last LF before the irregular byte (or the end).
    const void* last = memrchr(p, '\n', bad);
    lines = ends;
    return static_cast<size_t>(static_cast<const char*>(last) - p) + 1;
}

}  // namespace sortwell

#include "input/block_parser.h"

#include <algorithm>

#include "text/ordered_key.h"

#include "filters/duplicates.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/address_form.h"
#include "text/byte_hash.h"
#include "text/csv_fields.h"
#include "text/line_layout.h"
#include "text/text_lines.h"

namespace sortwell {

namespace {

constexpr size_t kBatch = 32;  // lines whose exclusion slots are fetched together

// A line with the length of its first field, the address as it is compared (its letters
// folded when case is ignored) and the hash of that.
struct BatchLine {
    std::string_view line;
    size_t addressLength;
    std::string_view key;
    uint64_t hash;
    std::string folded;  // holds the key when folding changed it
};

void PrepareKey(BatchLine& line, const BlockRules& rules) {
    const std::string_view address = line.line.substr(0, line.addressLength);
    line.key = rules.ignoreCase ? FoldCase(address, rules.codePage, line.folded) : address;
    line.hash = HashBytes(line.key);
    if (rules.exclusions) rules.exclusions->Prefetch(line.key, line.hash);
}

// Walks a block's lines a batch at a time: the keys of a batch are hashed, their exclusion
// slots fetched, then the entries those slots point at, before any of them is looked up.
template <typename EachLine>
uint64_t ForEachLine(const InputChunk& chunk, const BlockRules& rules, EachLine each) {
    const bool keys = rules.exclusions || rules.hashAddresses;
    // Looked for here, on the thread that works on the block, not by the reader.
    const bool hasNul = std::memchr(chunk.Text().data(), 0, chunk.Text().size()) != nullptr;
    TextLines lines(chunk.Text(), hasNul);
    BatchLine batch[kBatch];
    uint64_t count = 0;
    for (;;) {
        size_t n = 0;
        for (std::string_view line; n < kBatch && lines.Next(line, batch[n].addressLength);) {
            batch[n].line = line;
            if (keys) PrepareKey(batch[n], rules);
            ++n;
        }
        if (n == 0) return count;
        count += n;
        if (rules.exclusions) {
            for (size_t i = 0; i < n; ++i) rules.exclusions->PrefetchEntry(batch[i].hash);
        }
        for (size_t i = 0; i < n; ++i) {
            const BatchLine& b = batch[i];
            const bool excluded = rules.exclusions && rules.exclusions->Contains(b.key, b.hash);
            each(b, excluded);
        }
    }
}

// The key as it was read: the suffix and the mailbox's form are looked for in the key itself,
// whatever form the job holds it in. Only a key with a pair in its held form is decoded.
std::string_view KeyAsRead(std::string_view address, const BlockRules& rules,
                           std::string& scratch) {
    if (!rules.heldKeys || std::none_of(address.begin(), address.end(), IsKeyLead))
        return address;
    scratch.clear();
    AppendKeyFromHeld(scratch, address);
    return scratch;
}

}  // namespace

namespace {

// ParseBlock, with or without the notes of what becomes of each record (a job without them
// pays nothing for them).
template <bool kNotesFates>
ParsedBlock ParseBlockWith(const InputChunk& chunk, const BlockRules& rules) {
    ParsedBlock out;
    const std::string_view text = chunk.Text();
    out.inputBytes = chunk.storedBytes;
    // Formatted lines are never longer than the input lines, LF included; the last line of a
    // file may lack its LF.
    out.bytes = ByteBlock(text.size() + 1);
    out.records.reserve(text.size() / 24 + 16);
    char* p = out.bytes.data();
    out.fileIndex = chunk.fileIndex;
    std::string keyScratch;
    uint32_t lineInBlock = 0;
    // A record's line formatted as a stored one is, for a note of it.
    auto formatted = [&](const BatchLine& b) {
        std::string line(FormattedSizeBound(b.line.size()), '\0');
        line.resize(FormatLine(rules.layout, b.line, b.addressLength, line.data()));
        return line;
    };
    auto noteDropped = [&](const BatchLine& b, RecordFate fate) {
        out.droppedRecords.push_back(
            {static_cast<size_t>(p - out.bytes.data()), fate, formatted(b)});
    };
    out.lines = ForEachLine(chunk, rules, [&](const BatchLine& b, bool excluded) {
        [[maybe_unused]] const uint32_t line = kNotesFates ? lineInBlock++ : 0;
        const std::string_view address = b.line.substr(0, b.addressLength);
        if (rules.suffix && rules.suffix().Matches(KeyAsRead(address, rules, keyScratch))) {
            ++out.dropped;
            if constexpr (kNotesFates) noteDropped(b, RecordFate::Suffix);
            return;
        }
        if (rules.dropInvalid &&
            !IsPlausibleMailbox(KeyAsRead(address, rules, keyScratch), rules.codePage)) {
            ++out.invalid;
            if constexpr (kNotesFates) noteDropped(b, RecordFate::Invalid);
            return;
        }
        const size_t offset = static_cast<size_t>(p - out.bytes.data());
        if constexpr (kNotesFates) out.recordLines.push_back(line);
        // An excluded record keeps only its address, which orders it (its place, and so a
        // shuffle's order, is the same with notes and without); a note keeps its line.
        if constexpr (kNotesFates) {
            if (excluded) out.excludedLines.emplace_back(offset, formatted(b));
        }
        const size_t length =
            excluded ? (std::memcpy(p, address.data(), address.size()), address.size())
                     : FormatLine(rules.layout, b.line, b.addressLength, p);
        p[length] = '\n';
        p += length + 1;
        // Repeats are found by the hash of the address as compared.
        out.records.push_back(rules.hashAddresses ? Record::WithHash(b.hash, offset, excluded)
                                                  : Record::Make(address, offset, excluded));
    });
    out.size = static_cast<size_t>(p - out.bytes.data());
    return out;
}

}  // namespace

ParsedBlock ParseBlock(const InputChunk& chunk, const BlockRules& rules) {
    return rules.notesFates ? ParseBlockWith<true>(chunk, rules)
                            : ParseBlockWith<false>(chunk, rules);
}

namespace {

// The first comma or LF in [p, end), or end.
inline const char* FindCommaOrLf(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cm = _mm_set1_epi8(',');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cm))));
        if (mask) return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && *p != '\n' && *p != ',') ++p;
    return p;
}

// The first LF in [p, end), or end.
inline const char* FindLf(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
        if (mask) return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && *p != '\n') ++p;
    return p;
}

// FormatBlock for lines written as their address alone, with nothing left out: the lines go
// from the input block to the output in one pass. False, with `out` to be thrown away, when
// the block holds a NUL (which ends the text of its line): the general way takes it then.
bool FormatAddresses(const InputChunk& chunk, FormattedBlock& out) {
    const std::string_view text = chunk.Text();
    const char* p = text.data();
    const char* const end = p + text.size();
    // The block's own bytes reach this far (its room beyond the text may be read).
    const char* const readable = chunk.bytes->data() + chunk.bytes->capacity();
    constexpr size_t kWide = 32;  // short addresses are copied as two 16-byte moves
    char* o = out.lines.data();
    char* oEnd = o + out.lines.capacity();
    uint64_t count = 0;
    // Writes the address that starts at `start` and its CR LF.
    auto put = [&](const char* start, size_t length) {
        if (static_cast<size_t>(oEnd - o) < length + kWide + 2) {
            const size_t used = static_cast<size_t>(o - out.lines.data());
            out.lines.SetSize(used);
            out.lines.Reserve(out.lines.capacity() * 2 + length + kWide + 2);
            o = out.lines.data() + used;
            oEnd = out.lines.data() + out.lines.capacity();
        }
        if (length <= kWide && static_cast<size_t>(readable - start) >= kWide) {
            char wide[kWide];
            std::memcpy(wide, start, kWide);
            std::memcpy(o, wide, kWide);
        } else {
            std::memcpy(o, start, length);
        }
        o += length;
        *o++ = '\r';
        *o++ = '\n';
        ++count;
    };
#if defined(__SSE2__)
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i commas = _mm_set1_epi8(',');
    const __m128i nuls = _mm_setzero_si128();
#endif
    while (p < end) {
#if defined(__SSE2__)
        // Lines whose LF lies within the next 64 bytes: the LF and the address's end come
        // from one set of masks, without a branch that depends on where they fall.
        while (end - p >= 64) {
            uint64_t lf = 0, stops = 0;
            unsigned nul = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
                const __m128i isLf = _mm_cmpeq_epi8(c, lfs);
                lf |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(isLf))} << (16 * k);
                stops |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(
                             _mm_or_si128(isLf, _mm_cmpeq_epi8(c, commas))))}
                         << (16 * k);
                nul |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, nuls)));
            }
            if (nul != 0) return false;
            if (lf == 0) break;  // a long line: below
            const size_t at = static_cast<size_t>(__builtin_ctzll(lf));
            const size_t stop = static_cast<size_t>(__builtin_ctzll(stops));
            // CR LF is one line end when the address runs to it; a lone CR stays in the line.
            const char before = p[at != 0 ? at - 1 : 0];
            put(p, stop - static_cast<size_t>(stop == at && at != 0 && before == '\r'));
            p += at + 1;
        }
        if (p == end) break;
#endif
        // A long line, or one of the last ones of the block.
        const char* const start = p;
        const char* hit = FindCommaOrLf(p, end);
        const char* stop = hit;
        if (hit < end && *hit == ',') {
            hit = FindLf(hit + 1, end);
        } else if (hit < end && stop > start && stop[-1] == '\r') {
            --stop;  // CR LF is one line end; a lone CR stays in the line
        }
        p = hit < end ? hit + 1 : end;
        if (std::memchr(start, 0, static_cast<size_t>(p - start))) return false;
        put(start, static_cast<size_t>(stop - start));
    }
    out.count = count;
    out.lines.SetSize(static_cast<size_t>(o - out.lines.data()));
    return true;
}

}  // namespace

FormattedBlock FormatBlock(const InputChunk& chunk, const BlockRules& rules) {
    FormattedBlock out;
    const std::string_view text = chunk.Text();
    out.inputBytes = chunk.storedBytes;
    // Each line grows by at most its CR LF.
    out.lines = ByteBlock(text.size() + 2 * (text.size() / 8 + 2));
    if ((rules.layout == Layout::Address || rules.layout == Layout::None) && !rules.exclusions) {
        if (FormatAddresses(chunk, out)) return out;
        out.count = 0;
        out.lines.SetSize(0);
    }
    char* p = out.lines.data();
    char* end = out.lines.data() + out.lines.capacity();
    ForEachLine(chunk, rules, [&](const BatchLine& b, bool excluded) {
        if (excluded) {
            out.AddExcluded();
            return;
        }
        if (static_cast<size_t>(end - p) < b.line.size() + 2) {
            const size_t used = static_cast<size_t>(p - out.lines.data());
            out.lines.SetSize(used);
            out.lines.Reserve(out.lines.capacity() * 2 + b.line.size() + 2);
            p = out.lines.data() + used;
            end = out.lines.data() + out.lines.capacity();
        }
        p += FormatLine(rules.layout, b.line, b.addressLength, p);
        *p++ = '\r';
        *p++ = '\n';
        ++out.count;
        out.excludedAtEnd = false;
    });
    out.lines.SetSize(static_cast<size_t>(p - out.lines.data()));
    return out;
}

}  // namespace sortwell

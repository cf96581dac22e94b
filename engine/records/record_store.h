// The records of a job: their lines, formatted for output, packed one after another in one
// block of memory, and a compact reference to each line that also serves as its sort key.
#pragma once

#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/large_memory.h"
#include "records/key_order.h"

namespace sortwell {

// Eight bytes: the first four address bytes (big-endian, zero-padded; addresses hold no NUL),
// then the excluded mark (the top bit) and the line's offset in the store (31 bits). A store
// never holds more lines than that offset reaches: the job writes its records to disk first.
// A job that finds repeats by hash keeps the top 32 bits of the address's hash in place of its
// first bytes until they are found (WithHash).
struct Record {
    uint32_t key;  // address bytes 0-3, or hash bits
    uint32_t ref;  // the mark, then the offset

    // The prefix bytes as the high bytes of a big-endian word.
    uint64_t Word() const { return uint64_t{key} << 32; }
    uint64_t Prefix() const { return key; }  // the four address bytes
    uint64_t Offset() const { return ref & 0x7FFFFFFFu; }
    bool Excluded() const { return (ref & 0x80000000u) != 0; }

    // Moves the line's offset by `base` (records made for a block, put into the store).
    void Move(uint64_t base) {
        ref = (ref & 0x80000000u) | static_cast<uint32_t>(Offset() + base);
    }

    static constexpr size_t kPrefixBytes = 4;
    static constexpr uint64_t kMaxOffset = (uint64_t{1} << 31) - 1;

    static Record Make(std::string_view address, uint64_t offset, bool excluded) {
        unsigned char b[kPrefixBytes] = {};
        std::memcpy(b, address.data(), address.size() < kPrefixBytes ? address.size()
                                                                      : kPrefixBytes);
        Record r;
        r.key = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        r.ref = (excluded ? 0x80000000u : 0u) | static_cast<uint32_t>(offset);
        return r;
    }
    // With the top 32 bits of the address's hash in place of its first bytes.
    static Record WithHash(uint64_t hash, uint64_t offset, bool excluded) {
        Record r;
        r.key = static_cast<uint32_t>(hash >> 32);
        r.ref = (excluded ? 0x80000000u : 0u) | static_cast<uint32_t>(offset);
        return r;
    }
    // From the first eight address bytes as a big-endian word (the last four are not kept).
    static Record Make(uint64_t addressWord, uint64_t offset, bool excluded) {
        Record r;
        r.key = static_cast<uint32_t>(addressWord >> 32);
        r.ref = (excluded ? 0x80000000u : 0u) | static_cast<uint32_t>(offset);
        return r;
    }
};
static_assert(sizeof(Record) == 8);

class RecordStore {
  public:
    // Each line is stored followed by a LF (lines hold none).
    GrowingArray<char> bytes;
    // The records in reading order; for a job that sorts, in buckets by the first address
    // byte (each bucket in reading order until sorted), and `records` is bucket 0.
    std::array<GrowingArray<Record>, 256> buckets;
    GrowingArray<Record>& records = buckets[0];

    size_t size() const {
        size_t n = 0;
        for (const auto& bucket : buckets) n += bucket.size();
        return n;
    }
    // Adds the records made for a block of lines, whose offsets count from the block's start,
    // and the block's bytes. `bucketed`: into the bucket of each record's first address byte.
    void AppendBlock(const char* block, size_t size, const Record* added, size_t count,
                     bool bucketed) {
        const uint64_t base = bytes.size();
        if (base + size > Record::kMaxOffset) throw std::bad_alloc();
        bytes.Append(block, size);
        if (bucketed) {
            for (size_t i = 0; i < count; ++i) {
                Record r = added[i];
                r.Move(base);
                buckets[r.key >> 24].Append(&r, 1);
            }
            return;
        }
        Record* out = records.Extend(count);
        for (size_t i = 0; i < count; ++i) {
            out[i] = added[i];
            out[i].Move(base);
        }
        records.Commit(count);
    }

    // Moves records kept in reading order into the buckets of their first address byte.
    void DistributeIntoBuckets() {
        GrowingArray<Record> all;
        all.Append(records.data(), records.size());
        records.Clear();
        for (size_t i = 0; i < all.size(); ++i) buckets[all[i].key >> 24].Append(&all[i], 1);
    }

    // The record's line as formatted for output, without a line end.
    std::string_view Line(const Record& r) const {
        const char* start = bytes.data() + r.Offset();
        return {start, LineLength(start, bytes.data() + bytes.capacity())};
    }
    // The length of the stored line at `start`; bytes up to `limit` may be read.
    static size_t LineLength(const char* start, const char* limit) {
        const char* p = start;
#if defined(__SSE2__)
        const __m128i lf = _mm_set1_epi8('\n');
        for (; limit - p >= 16; p += 16) {
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
            if (mask) return static_cast<size_t>(p - start) + __builtin_ctz(mask);
        }
#endif
        const char* end = static_cast<const char*>(rawmemchr(p, '\n'));
        return static_cast<size_t>(end - start);
    }
    // The address: the line up to its first comma.
    std::string_view Address(const Record& r) const { return AddressAt(bytes.data() + r.Offset()); }
    static std::string_view AddressAt(const char* start) {
        const char* p = start;
        while (!EndsStoredKey(*p)) ++p;
        return {start, static_cast<size_t>(p - start)};
    }
    // The same, sixteen bytes at a time; bytes up to `limit` may be read.
    static std::string_view AddressAt(const char* start, const char* limit) {
#if defined(__SSE2__)
        const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
        for (const char* p = start; limit - p >= 16; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf))));
            if (mask) return {start, static_cast<size_t>(p - start) + __builtin_ctz(mask)};
        }
#endif
        (void)limit;
        return AddressAt(start);
    }
    const char* LineStart(const Record& r) const { return bytes.data() + r.Offset(); }

    // Records in sorted order point all over the store: a loop over them fetches each line
    // this many records before it reads it.
    static constexpr size_t kFetchAhead = 16;
    void FetchLine(const Record& r) const {
        // Most lines end in the next cache line.
        const char* start = LineStart(r);
        __builtin_prefetch(start);
        __builtin_prefetch(start + 48);
    }
};

}  // namespace sortwell

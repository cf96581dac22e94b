#include "duplicates.h"

#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "byte_hash.h"
#include "two_threads.h"

namespace sortwell {

namespace {

constexpr size_t kStopCheckInterval = size_t{1} << 16;
constexpr size_t kFetchAhead = 16;

// Addresses are looked at in eight parts by the top bits of their hash, so equal addresses are
// always in one part and any list splits evenly; each thread takes every other part, one at a
// time, so that the sets held at once take a quarter of the room of all addresses.
constexpr unsigned kParts = 8;
unsigned PartOf(uint32_t hash) { return hash >> 29; }
// A short hash spread over a word, as the set wants it.
size_t Spread(uint32_t hash) { return static_cast<size_t>(hash * 0x9E3779B97F4A7C15ull); }

// Equal addresses at two stored lines.
bool SameAddressAt(const char* x, const char* y, const std::optional<CodePage>& fold) {
    if (fold) return EqualFolded(RecordStore::AddressAt(x), RecordStore::AddressAt(y), *fold);
    for (size_t i = 0;; ++i) {
        const bool ex = RecordLess::Ends(x[i]), ey = RecordLess::Ends(y[i]);
        if (ex || ey) return ex && ey;
        if (x[i] != y[i]) return false;
    }
}

// An address looked up: its stored line and its short hash.
struct Key {
    const char* line;
    uint32_t hash;
};
template <bool kOffsets>
struct EntryHash {
    using is_transparent = void;
    const char* base;
    const GrowingArray<uint32_t>* hashes;
    const std::optional<CodePage>* fold;
    size_t operator()(uint32_t entry) const {
        if (!kOffsets) return Spread((*hashes)[entry]);
        // Only when the set grows beyond the room reserved: the hash made again.
        const std::string_view address = RecordStore::AddressAt(base + entry);
        if (!*fold) return Spread(ShortHash(HashBytes(address)));
        std::string scratch;
        return Spread(ShortHash(HashBytes(FoldCase(address, **fold, scratch))));
    }
    size_t operator()(const Key& k) const { return Spread(k.hash); }
};
template <bool kOffsets>
struct EntryEq {
    using is_transparent = void;
    const Record* records;
    const char* base;
    const std::optional<CodePage>* fold;
    const char* At(uint32_t entry) const {
        return kOffsets ? base + entry : base + records[entry].Offset();
    }
    bool operator()(uint32_t a, uint32_t b) const {
        return SameAddressAt(At(a), At(b), *fold);
    }
    bool operator()(uint32_t a, const Key& b) const {
        return SameAddressAt(At(a), b.line, *fold);
    }
    bool operator()(const Key& a, uint32_t b) const {
        return SameAddressAt(a.line, At(b), *fold);
    }
};

// Marks in `repeated` (a bit a record; both threads mark in it) the records whose address an
// earlier record has, for the addresses of `part`. The set holds, for each address seen, where to find it: with `kOffsets` the
// line's offset in the store (one memory access to compare with it), otherwise the record's
// number (one more, for a store beyond 4 GiB).
template <bool kOffsets>
void MarkPart(unsigned part, const RecordStore& store, const GrowingArray<uint32_t>& hashes,
                 const std::optional<CodePage>& fold, std::atomic<uint64_t>* repeated,
                 const std::atomic<bool>& stop) {
    const size_t n = store.records.size();
    const Record* records = store.records.data();
    const char* base = store.bytes.data();
    using IndexSet = absl::flat_hash_set<uint32_t, EntryHash<kOffsets>, EntryEq<kOffsets>,
                                         LargeAllocator<uint32_t>>;

    // Room for every address this part owns, so that the set never grows.
    size_t owned = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
        owned += PartOf(hashes[i]) == part;
    }
    IndexSet seen{0, EntryHash<kOffsets>{base, &hashes, &fold},
                  EntryEq<kOffsets>{records, base, &fold}};
    seen.reserve(owned);
    for (size_t i = 0; i < n; ++i) {
        if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
        if (i + kFetchAhead < n && PartOf(hashes[i + kFetchAhead]) == part) {
            seen.prefetch(Key{nullptr, hashes[i + kFetchAhead]});
        }
        const uint32_t hash = hashes[i];
        if (PartOf(hash) != part) continue;
        const uint64_t offset = records[i].Offset();
        const uint32_t entry = static_cast<uint32_t>(kOffsets ? offset : i);
        const auto slot = seen.lazy_emplace(
            Key{base + offset, hash},
            [&](const typename IndexSet::constructor& construct) { construct(entry); });
        if (*slot != entry) repeated[i / 64].fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
    }
}

}  // namespace

uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint32_t>& hashes,
                             const std::atomic<bool>& stop, std::optional<CodePage> fold) {
    const size_t n = store.records.size();
    if (n >= UINT32_MAX) throw std::bad_alloc();  // the index holds 32-bit record numbers
    const bool offsets = store.bytes.size() <= UINT32_MAX;
    const std::unique_ptr<std::atomic<uint64_t>[]> repeated(new std::atomic<uint64_t>[n / 64 + 1]());
    RunOnTwoThreads([&](unsigned thread) {
        for (unsigned part = thread; part < kParts; part += 2) {
            if (offsets) {
                MarkPart<true>(part, store, hashes, fold, repeated.get(), stop);
            } else {
                MarkPart<false>(part, store, hashes, fold, repeated.get(), stop);
            }
        }
    });
    if (stop.load()) return kStoppedCount;

    size_t kept = 0;
    Record* out = store.records.data();
    for (size_t i = 0; i < n; ++i) {
        if (!(repeated[i / 64].load(std::memory_order_relaxed) >> (i % 64) & 1)) out[kept++] = out[i];
    }
    store.records.Resize(kept);
    return n - kept;
}

}  // namespace sortwell

#include "duplicates.h"

#include <absl/container/flat_hash_set.h>

#include <new>
#include <string>
#include <vector>

#include "byte_hash.h"
#include "two_threads.h"

namespace sortwell {

namespace {

constexpr size_t kStopCheckInterval = size_t{1} << 16;
constexpr size_t kFetchAhead = 16;

// Which of the two threads owns an address: the top bit of its hash, so equal addresses
// always go to the same thread and any list splits evenly.
unsigned Owner(uint64_t hash) { return static_cast<unsigned>(hash >> 63); }

// Equal addresses at two stored lines.
bool SameAddressAt(const char* x, const char* y, const std::optional<CodePage>& fold) {
    if (fold) return EqualFolded(RecordStore::AddressAt(x), RecordStore::AddressAt(y), *fold);
    for (size_t i = 0;; ++i) {
        const bool ex = RecordLess::Ends(x[i]), ey = RecordLess::Ends(y[i]);
        if (ex || ey) return ex && ey;
        if (x[i] != y[i]) return false;
    }
}

// An address looked up: its stored line and its hash.
struct Key {
    const char* line;
    uint64_t hash;
};
template <bool kOffsets>
struct EntryHash {
    using is_transparent = void;
    const char* base;
    const GrowingArray<uint64_t>* hashes;
    const std::optional<CodePage>* fold;
    size_t operator()(uint32_t entry) const {
        if (!kOffsets) return (*hashes)[entry];
        // Only when the set grows beyond the room reserved: the hash made again.
        const std::string_view address = RecordStore::AddressAt(base + entry);
        if (!*fold) return HashBytes(address);
        std::string scratch;
        return HashBytes(FoldCase(address, **fold, scratch));
    }
    size_t operator()(const Key& k) const { return k.hash; }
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

// Marks in `repeated` the records whose address an earlier record has, for the addresses that
// `part` owns. The set holds, for each address seen, where to find it: with `kOffsets` the
// line's offset in the store (one memory access to compare with it), otherwise the record's
// number (one more, for a store beyond 4 GiB).
template <bool kOffsets>
void MarkRepeats(unsigned part, const RecordStore& store, const GrowingArray<uint64_t>& hashes,
                 const std::optional<CodePage>& fold, uint8_t* repeated,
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
        owned += Owner(hashes[i]) == part;
    }
    IndexSet seen{0, EntryHash<kOffsets>{base, &hashes, &fold},
                  EntryEq<kOffsets>{records, base, &fold}};
    seen.reserve(owned);
    for (size_t i = 0; i < n; ++i) {
        if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
        if (i + kFetchAhead < n && Owner(hashes[i + kFetchAhead]) == part) {
            seen.prefetch(Key{nullptr, hashes[i + kFetchAhead]});
        }
        const uint64_t hash = hashes[i];
        if (Owner(hash) != part) continue;
        const uint64_t offset = records[i].Offset();
        const uint32_t entry = static_cast<uint32_t>(kOffsets ? offset : i);
        const auto slot = seen.lazy_emplace(
            Key{base + offset, hash},
            [&](const typename IndexSet::constructor& construct) { construct(entry); });
        if (*slot != entry) repeated[i] = 1;
    }
}

}  // namespace

uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint64_t>& hashes,
                             const std::atomic<bool>& stop, std::optional<CodePage> fold) {
    const size_t n = store.records.size();
    if (n >= UINT32_MAX) throw std::bad_alloc();  // the index holds 32-bit record numbers
    const bool offsets = store.bytes.size() <= UINT32_MAX;
    std::vector<uint8_t, LargeAllocator<uint8_t>> repeated(n, 0);
    RunOnTwoThreads([&](unsigned part) {
        if (offsets) {
            MarkRepeats<true>(part, store, hashes, fold, repeated.data(), stop);
        } else {
            MarkRepeats<false>(part, store, hashes, fold, repeated.data(), stop);
        }
    });
    if (stop.load()) return kStoppedCount;

    size_t kept = 0;
    Record* out = store.records.data();
    for (size_t i = 0; i < n; ++i) {
        if (!repeated[i]) out[kept++] = out[i];
    }
    store.records.Resize(kept);
    return n - kept;
}

}  // namespace sortwell

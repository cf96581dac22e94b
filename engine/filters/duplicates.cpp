#include "duplicates.h"

#include <absl/container/flat_hash_set.h>

#include <new>
#include <vector>

#include "two_threads.h"

namespace sortwell {

namespace {

constexpr size_t kStopCheckInterval = size_t{1} << 16;
constexpr size_t kFetchAhead = 16;

// Which of the two threads owns an address: the top bit of its hash, so equal addresses
// always go to the same thread and any list splits evenly.
unsigned Owner(uint64_t hash) { return static_cast<unsigned>(hash >> 63); }

bool SameAddress(const Record& a, const Record& b, const char* base,
                 const std::optional<CodePage>& fold) {
    if (fold) {
        return EqualFolded(RecordStore::AddressAt(base + a.Offset()),
                           RecordStore::AddressAt(base + b.Offset()), *fold);
    }
    if (a.Prefix() != b.Prefix()) return false;
    if ((a.Prefix() & 0xFF) == 0) return true;
    return RecordLess::CompareRest(base + a.Offset(), base + b.Offset()) == 0;
}

}  // namespace

uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint64_t>& hashes,
                             const std::atomic<bool>& stop, std::optional<CodePage> fold) {
    const size_t n = store.records.size();
    if (n >= UINT32_MAX) throw std::bad_alloc();  // the index holds 32-bit record numbers
    const Record* records = store.records.data();
    const char* base = store.bytes.data();
    struct Key {
        uint32_t index;
        uint64_t hash;
    };
    struct Hash {
        using is_transparent = void;
        const GrowingArray<uint64_t>* hashes;
        size_t operator()(uint32_t i) const { return (*hashes)[i]; }
        size_t operator()(const Key& k) const { return k.hash; }
    };
    struct Eq {
        using is_transparent = void;
        const Record* records;
        const char* base;
        const std::optional<CodePage>* fold;
        bool operator()(uint32_t a, uint32_t b) const {
            return SameAddress(records[a], records[b], base, *fold);
        }
        bool operator()(uint32_t a, const Key& b) const {
            return SameAddress(records[a], records[b.index], base, *fold);
        }
        bool operator()(const Key& a, uint32_t b) const {
            return SameAddress(records[a.index], records[b], base, *fold);
        }
    };
    using IndexSet = absl::flat_hash_set<uint32_t, Hash, Eq, LargeAllocator<uint32_t>>;

    std::vector<uint8_t, LargeAllocator<uint8_t>> repeated(n, 0);
    auto walk = [&](unsigned part) {
        IndexSet seen{0, Hash{&hashes}, Eq{records, base, &fold}};
        seen.reserve(n / 2 + n / 16 + 1);
        for (size_t i = 0; i < n; ++i) {
            if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
            if (i + kFetchAhead < n && Owner(hashes[i + kFetchAhead]) == part) {
                seen.prefetch(Key{static_cast<uint32_t>(i + kFetchAhead), hashes[i + kFetchAhead]});
            }
            const uint64_t hash = hashes[i];
            if (Owner(hash) != part) continue;
            const auto slot = seen.lazy_emplace(
                Key{static_cast<uint32_t>(i), hash},
                [&](const IndexSet::constructor& construct) { construct(uint32_t(i)); });
            if (*slot != i) repeated[i] = 1;
        }
    };
    RunOnTwoThreads(walk);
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

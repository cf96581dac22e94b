#include "filters/duplicates.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "text/byte_hash.h"
#include "records/two_threads.h"

namespace sortwell {

namespace {

constexpr size_t kStopCheckInterval = size_t{1} << 16;

// Equal addresses at two stored lines.
bool SameAddressAt(const char* x, const char* y, const std::optional<CodePage>& fold) {
    if (fold) return EqualFolded(RecordStore::AddressAt(x), RecordStore::AddressAt(y), *fold);
    for (size_t i = 0;; ++i) {
        const bool ex = RecordLess::Ends(x[i]), ey = RecordLess::Ends(y[i]);
        if (ex || ey) return ex && ey;
        if (x[i] != y[i]) return false;
    }
}

// The hash of the address of the stored line at `line`, as reading made it.
uint64_t HashAt(const char* line, const char* limit, const std::optional<CodePage>& fold,
                std::string& scratch) {
    const std::string_view address = RecordStore::AddressAt(line, limit);
    return HashBytes(fold ? FoldCase(address, *fold, scratch) : address);
}

// An address looked up: its stored line and its hash.
struct Key {
    const char* line;
    uint64_t hash;
};
// The set holds the line offset of each address seen: one memory access to compare with it.
struct EntryHash {
    using is_transparent = void;
    const char* base;
    const char* limit;
    const std::optional<CodePage>* fold;
    size_t operator()(uint32_t entry) const {
        std::string scratch;
        return HashAt(base + entry, limit, *fold, scratch);
    }
    size_t operator()(const Key& k) const { return k.hash; }
};
struct EntryEq {
    using is_transparent = void;
    const char* base;
    const std::optional<CodePage>* fold;
    bool operator()(uint32_t a, uint32_t b) const {
        return SameAddressAt(base + a, base + b, *fold);
    }
    bool operator()(uint32_t a, const Key& b) const {
        return SameAddressAt(base + a, b.line, *fold);
    }
    bool operator()(const Key& a, uint32_t b) const {
        return SameAddressAt(a.line, base + b, *fold);
    }
};
using OffsetSet = absl::flat_hash_set<uint32_t, EntryHash, EntryEq, LargeAllocator<uint32_t>>;

// Marks in `repeated` (a bit a record; both threads mark in it) the records whose address an
// earlier record has, for the addresses of `part`. Their hashes are made again from the lines,
// which lie in reading order in the store, as the records do.
void MarkPart(unsigned part, const RecordStore& store, const GrowingArray<uint8_t>& parts,
              const std::optional<CodePage>& fold, std::atomic<uint64_t>* repeated,
              const std::atomic<bool>& stop) {
    const size_t n = store.records.size();
    const Record* records = store.records.data();
    const char* base = store.bytes.data();
    const char* limit = base + store.bytes.capacity();
    const uint8_t* partOf = parts.data();

    // Room for every address of the part, so that the set never grows.
    const auto owned = static_cast<size_t>(std::count(partOf, partOf + n, part));
    OffsetSet seen{0, EntryHash{base, limit, &fold}, EntryEq{base, &fold}};
    seen.reserve(owned);
    std::string scratch;
    // Three steps apart: a record of the part is found and its line fetched; some records later
    // its address is hashed and its slot fetched; some records later still it is looked up.
    constexpr size_t kLineAhead = 16, kSlotAhead = 8, kRing = kLineAhead + kSlotAhead + 8;
    size_t index[kRing];
    uint64_t hash[kRing];
    size_t found = 0, hashed = 0, done = 0, from = 0;
    for (;;) {
        while (found - done < kRing && from < n) {
            const void* at = std::memchr(partOf + from, static_cast<int>(part), n - from);
            if (!at) {
                from = n;
                break;
            }
            const auto i = static_cast<size_t>(static_cast<const uint8_t*>(at) - partOf);
            __builtin_prefetch(base + records[i].Offset());
            index[found++ % kRing] = i;
            from = i + 1;
        }
        // Hashed while their lines are in the cache: all but the last kLineAhead found, or all
        // at the end.
        const size_t hashUpTo = from >= n ? found : (found > kLineAhead ? found - kLineAhead : 0);
        for (; hashed < hashUpTo; ++hashed) {
            const uint64_t h = HashAt(base + records[index[hashed % kRing]].Offset(), limit, fold,
                                      scratch);
            seen.prefetch(Key{nullptr, h});
            hash[hashed % kRing] = h;
        }
        if (done == hashed) {
            if (from >= n) return;
            continue;
        }
        const size_t lookUpTo = from >= n ? hashed : (hashed > kSlotAhead ? hashed - kSlotAhead : 0);
        for (; done < lookUpTo; ++done) {
            if (done % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
            const size_t i = index[done % kRing];
            const uint64_t offset = records[i].Offset();
            const auto entry = static_cast<uint32_t>(offset);
            const auto slot = seen.lazy_emplace(
                Key{base + offset, hash[done % kRing]},
                [&](const OffsetSet::constructor& construct) { construct(entry); });
            if (*slot != entry) {
                repeated[i / 64].fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
            }
        }
    }
}

}  // namespace

uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint8_t>& parts,
                             const std::atomic<bool>& stop, std::optional<CodePage> fold) {
    const size_t n = store.records.size();
    // The set holds 32-bit line offsets (a store never passes them).
    if (store.bytes.size() > UINT32_MAX) throw std::bad_alloc();
    const std::unique_ptr<std::atomic<uint64_t>[]> repeated(
        new std::atomic<uint64_t>[n / 64 + 1]());
    RunOnTwoThreads([&](unsigned thread) {
        for (unsigned part = thread; part < kRepeatParts; part += 2) {
            MarkPart(part, store, parts, fold, repeated.get(), stop);
        }
    });
    if (stop.load()) return kStoppedCount;

    size_t kept = 0;
    Record* out = store.records.data();
    for (size_t i = 0; i < n; ++i) {
        if (!(repeated[i / 64].load(std::memory_order_relaxed) >> (i % 64) & 1)) {
            out[kept++] = out[i];
        }
    }
    store.records.Resize(kept);
    return n - kept;
}

}  // namespace sortwell

#include "filters/duplicates.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/large_memory.h"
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

// The addresses of one part seen so far: an open-addressing index whose slots each hold 32 bits
// of the address's hash (which also choose its first slot) and the line's offset + 1 (0: empty).
// A lookup reads a stored line only where those 32 bits match. Its room is kept from part to
// part: fresh pages cost more than clearing used ones.
class SeenIndex {
  public:
    ~SeenIndex() { UnmapPages(slots_, capacity_ * sizeof(uint64_t)); }

    // Empty, with room for `count` addresses (at most five in eight slots used).
    void Reset(size_t count) {
        size_t wanted = 16;
        while (wanted * 5 < count * 8) wanted *= 2;
        if (wanted > capacity_) {
            UnmapPages(slots_, capacity_ * sizeof(uint64_t));
            slots_ = static_cast<uint64_t*>(MapPages(wanted * sizeof(uint64_t), true));
            capacity_ = wanted;
        } else {
            std::memset(slots_, 0, wanted * sizeof(uint64_t));
        }
        mask_ = wanted - 1;
    }
    void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[Mark(hash) & mask_]); }
    // Starts fetching the line of the first address whose hash bits match.
    void PrefetchCandidate(uint64_t hash, const char* base) const {
        const uint32_t mark = Mark(hash);
        for (size_t i = mark & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return;
            if (static_cast<uint32_t>(slot >> 32) == mark) {
                __builtin_prefetch(base + (static_cast<uint32_t>(slot) - 1));
                return;
            }
        }
    }
    // True when an address equal to the one of the line at `offset` was seen; otherwise that
    // line is added.
    bool Seen(uint64_t hash, uint32_t offset, const char* base,
              const std::optional<CodePage>& fold) {
        const uint32_t mark = Mark(hash);
        for (size_t i = mark & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = uint64_t{mark} << 32 | (uint64_t{offset} + 1);
                return false;
            }
            if (static_cast<uint32_t>(slot >> 32) == mark &&
                SameAddressAt(base + (static_cast<uint32_t>(slot) - 1), base + offset, fold))
                return true;
        }
    }

  private:
    static uint32_t Mark(uint64_t hash) { return static_cast<uint32_t>(hash); }

    uint64_t* slots_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
};

// Marks in `repeated` (a bit a record; both threads mark in it) the records whose address an
// earlier record has, for the addresses of `part`. Their hashes are made again from the lines,
// which lie in reading order in the store, as the records do.
void MarkPart(unsigned part, const RecordStore& store, const GrowingArray<uint8_t>& parts,
              const std::optional<CodePage>& fold, SeenIndex& seen,
              std::atomic<uint64_t>* repeated, const std::atomic<bool>& stop) {
    const size_t n = store.records.size();
    const Record* records = store.records.data();
    const char* base = store.bytes.data();
    const char* limit = base + store.bytes.capacity();
    const uint8_t* partOf = parts.data();

    // Room for every address of the part, so that the index never grows.
    seen.Reset(static_cast<size_t>(std::count(partOf, partOf + n, part)));
    std::string scratch;
    // Four steps apart: a record of the part is found and its line fetched; some records later
    // its address is hashed and its slot fetched; later the line of an address in that slot
    // with the same hash bits is fetched; later still it is looked up.
    constexpr size_t kLineAhead = 16, kSlotAhead = 8, kCandidateAhead = 8;
    constexpr size_t kRing = kLineAhead + kSlotAhead + kCandidateAhead + 8;
    size_t index[kRing];
    uint64_t hash[kRing];
    size_t found = 0, hashed = 0, fetched = 0, done = 0, from = 0;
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
        const bool last = from >= n;
        // Hashed while their lines are in the cache: all but the last kLineAhead found, or all
        // at the end.
        const size_t hashUpTo = last ? found : (found > kLineAhead ? found - kLineAhead : 0);
        for (; hashed < hashUpTo; ++hashed) {
            const uint64_t h = HashAt(base + records[index[hashed % kRing]].Offset(), limit, fold,
                                      scratch);
            seen.Prefetch(h);
            hash[hashed % kRing] = h;
        }
        const size_t fetchUpTo = last ? hashed : (hashed > kSlotAhead ? hashed - kSlotAhead : 0);
        for (; fetched < fetchUpTo; ++fetched) seen.PrefetchCandidate(hash[fetched % kRing], base);
        if (done == fetched) {
            if (last) return;
            continue;
        }
        const size_t lookUpTo =
            last ? fetched : (fetched > kCandidateAhead ? fetched - kCandidateAhead : 0);
        for (; done < lookUpTo; ++done) {
            if (done % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
            const size_t i = index[done % kRing];
            const auto offset = static_cast<uint32_t>(records[i].Offset());
            if (seen.Seen(hash[done % kRing], offset, base, fold)) {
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
        SeenIndex seen;
        for (unsigned part = thread; part < kRepeatParts; part += 2) {
            MarkPart(part, store, parts, fold, seen, repeated.get(), stop);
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

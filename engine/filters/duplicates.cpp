#include "filters/duplicates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filters/offset_index.h"
#include "text/byte_hash.h"
#include "records/two_threads.h"

namespace sortwell {

namespace {

constexpr size_t kStopCheckInterval = size_t{1} << 16;

// Equal addresses at two stored lines.
bool SameAddressAt(const char* x, const char* y, const std::optional<CodePage>& fold) {
    if (fold) return EqualFolded(RecordStore::AddressAt(x), RecordStore::AddressAt(y), *fold);
    return CompareStoredKeys(x, y) == 0;
}

// Marks in `repeated` (a bit a record; both threads mark in it) the records whose address an
// earlier record has, for the addresses of `part`. The records hold their hash bits: a line is
// read only where those bits match an address seen before.
// `seen` is the thread's index of the part's lines, its room kept from part to part.
// `owned`: how many records the part has.
template <bool kNotesFirsts>
void MarkPart(unsigned part, size_t owned, const RecordStore& store,
              const std::optional<CodePage>& fold, OffsetIndex& seen,
              std::atomic<uint64_t>* repeated, uint32_t* firsts, const std::atomic<bool>& stop) {
    const size_t n = store.records.size();
    const Record* records = store.records.data();
    const char* base = store.bytes.data();

    // Room for every address of the part, so that the index never grows: at most five in
    // eight slots used.
    size_t wanted = 16;
    while (wanted * 5 < owned * 8) wanted *= 2;
    seen.Reset(wanted);
    // Three steps apart: a record of the part is found and its slot fetched; some records later
    // the line of an address in that slot with the same bits is fetched, and the record's own
    // line; later still it is looked up.
    constexpr size_t kSlotAhead = 8, kCandidateAhead = 8, kRing = 32;
    static_assert(kRing >= kSlotAhead + kCandidateAhead + 8 && (kRing & (kRing - 1)) == 0);
    size_t index[kRing];
    size_t found = 0, fetched = 0, done = 0, from = 0;
    for (;;) {
        while (found - done < kRing && from < n) {
            if (RepeatPart(records[from]) == part) {
                seen.Prefetch(records[from].key);
                index[found++ % kRing] = from;
            }
            ++from;
        }
        const bool last = from >= n;
        const size_t fetchUpTo = last ? found : (found > kSlotAhead ? found - kSlotAhead : 0);
        for (; fetched < fetchUpTo; ++fetched) {
            const Record& r = records[index[fetched % kRing]];
            const uint64_t candidate = seen.FirstWith(r.key);
            if (candidate != OffsetIndex::kNone) {
                __builtin_prefetch(base + candidate);
                __builtin_prefetch(base + r.Offset());
            }
        }
        if (done == fetched) {
            if (last) return;
            continue;
        }
        const size_t lookUpTo =
            last ? fetched : (fetched > kCandidateAhead ? fetched - kCandidateAhead : 0);
        for (; done < lookUpTo; ++done) {
            if (done % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
            const size_t i = index[done % kRing];
            const Record& r = records[i];
            const char* line = base + r.Offset();
            [[maybe_unused]] uint64_t first = 0;
            if (seen.ContainsOrAdd(r.key, static_cast<uint32_t>(r.Offset()), [&](uint64_t at) {
                    if constexpr (kNotesFirsts) first = at;
                    return SameAddressAt(base + at, line, fold);
                })) {
                repeated[i / 64].fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
                if constexpr (kNotesFirsts) firsts[i] = static_cast<uint32_t>(first);
            }
        }
    }
}

}  // namespace

uint64_t RemoveRepeatsByHash(RecordStore& store, const std::atomic<bool>& stop,
                             std::optional<CodePage> fold, const RepeatNote& noteRepeat) {
    const size_t n = store.records.size();
    // The set holds 32-bit line offsets (a store never passes them).
    if (store.bytes.size() > UINT32_MAX) throw std::bad_alloc();
    const std::unique_ptr<std::atomic<uint64_t>[]> repeated(
        new std::atomic<uint64_t>[n / 64 + 1]());
    // How many records each part has, in one pass.
    std::array<size_t, kRepeatParts> owned{};
    const Record* records = store.records.data();
    for (size_t i = 0; i < n; ++i) ++owned[RepeatPart(records[i])];
    // Each repeat's first, where a note of it is wanted (each thread fills its own records').
    std::vector<uint32_t> firsts(noteRepeat ? n : 0);
    RunOnTwoThreads([&](unsigned thread) {
        OffsetIndex seen;
        for (unsigned part = thread; part < kRepeatParts; part += 2) {
            if (noteRepeat) {
                MarkPart<true>(part, owned[part], store, fold, seen, repeated.get(),
                               firsts.data(), stop);
            } else {
                MarkPart<false>(part, owned[part], store, fold, seen, repeated.get(), nullptr,
                                stop);
            }
        }
    });
    if (stop.load()) return kStoppedCount;

    size_t kept = 0;
    Record* out = store.records.data();
    for (size_t i = 0; i < n; ++i) {
        if (!(repeated[i / 64].load(std::memory_order_relaxed) >> (i % 64) & 1)) {
            out[kept] = out[i];
            out[kept++].key = static_cast<uint32_t>(i);
        } else if (noteRepeat) {
            noteRepeat(out[i], firsts[i]);
        }
    }
    store.records.Resize(kept);
    return n - kept;
}

}  // namespace sortwell

#include "record_store.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace sortwell {

namespace {

constexpr size_t kStopCheckInterval = size_t{1} << 16;
constexpr size_t kFetchAhead = 16;

// Runs body(0) here and body(1) on a second thread.
template <typename Body>
void OnTwoThreads(Body body) {
    std::thread helper(body, 1u);
    body(0u);
    helper.join();
}

// Which of the two duplicate-removal threads owns an address: the top bit of its hash, so
// equal addresses always go to the same thread and any list splits evenly.
unsigned Owner(size_t hash) { return static_cast<unsigned>(hash >> 63); }

}  // namespace

void RecordStore::Reserve(size_t lines) { records_.reserve(lines); }

void RecordStore::RouteRecord(std::string_view line, size_t addressLength) {
    if (line.size() < kLongLine && addressLength < kExcludedBit) {
        records_.push_back({line.data(), static_cast<uint32_t>(line.size()),
                            static_cast<uint32_t>(addressLength)});
    } else {
        records_.push_back({line.data(), kLongLine, static_cast<uint32_t>(longLines_.size())});
        longLines_.push_back({line.size(), addressLength});
    }
}

bool RecordStore::EndRouting(bool removeDuplicates, const std::atomic<bool>& stop) {
    if (!removeDuplicates) return !stop.load();
    // Each thread walks every record in reading order and keeps an index of the addresses
    // it owns, so the first occurrence of each address is the one kept.
    const size_t n = records_.size();
    std::vector<uint8_t, LargeAllocator<uint8_t>> repeated(n, 0);
    OnTwoThreads([&](unsigned part) {
        IndexSet seen{0, IndexHash{this}, IndexEq{this}};
        seen.reserve(n / 2 + n / 16 + 1);
        // The hashes of the records from i to i + kFetchAhead - 1, by record number modulo.
        size_t hashes[kFetchAhead];
        for (size_t j = 0; j < std::min(n, kFetchAhead); ++j) hashes[j] = HashBytes(Address(j));
        for (size_t i = 0; i < n; ++i) {
            if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
            const HashedAddress key{Address(i), hashes[i % kFetchAhead]};
            if (i + kFetchAhead < n) {
                const HashedAddress ahead{Address(i + kFetchAhead),
                                          HashBytes(Address(i + kFetchAhead))};
                hashes[i % kFetchAhead] = ahead.hash;
                if (Owner(ahead.hash) == part) seen.prefetch(ahead);
            }
            if (Owner(key.hash) != part) continue;
            const auto slot = seen.lazy_emplace(
                key, [&](const IndexSet::constructor& construct) { construct(uint32_t(i)); });
            if (*slot != i) repeated[i] = 1;
        }
    });
    if (stop.load()) return false;
    DropRepeats(repeated);
    return true;
}

void RecordStore::DropRepeats(const std::vector<uint8_t, LargeAllocator<uint8_t>>& repeated) {
    size_t kept = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
        if (!repeated[i]) records_[kept++] = records_[i];
    }
    records_.resize(kept);
}

bool RecordStore::MarkExcluded(const ExclusionList& list, const std::atomic<bool>& stop) {
    const size_t n = records_.size();
    OnTwoThreads([&](unsigned part) {
        const size_t begin = part == 0 ? 0 : n / 2;
        const size_t end = part == 0 ? n / 2 : n;
        for (size_t i = begin; i < end; ++i) {
            if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return;
            if (i + kFetchAhead < end) list.Prefetch(Address(i + kFetchAhead));
            if (list.Contains(Address(i))) MarkExcluded(i);
        }
    });
    return !stop.load();
}

void RecordStore::MarkExcluded(size_t i) {
    RecordRef& r = records_[i];
    if (r.lineLength != kLongLine) {
        r.addressLength |= kExcludedBit;
    } else {
        longLines_[r.addressLength].excluded = true;
    }
}

}  // namespace sortwell

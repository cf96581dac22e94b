#include "store/memory_home.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "input/chunk_pipeline.h"
#include "filters/duplicates.h"
#include "records/key_order.h"
#include "records/ordering.h"
#include "records/random_key.h"
#include "records/random_order.h"
#include "records/stoppable_sort.h"

namespace sortwell {

namespace {

constexpr uint32_t kGroupSample = 8;  // records counted for their groups: one in this many

}  // namespace

MemoryHome::MemoryHome(const JobPlan& plan, uint64_t seed, CodePage codePage,
                       const std::atomic<bool>& stop, RecordFates* fates)
    : plan_(plan),
      seed_(seed),
      codePage_(codePage),
      stop_(stop),
      fates_(fates),
      sortsByAddress_(plan.ascending || plan.runOrder == RunOrder::Address) {
    if (sortsByAddress_) groupCounts_.assign(size_t{1} << 16, 0);
}

void MemoryHome::ExpectLineBytes(uint64_t bytes) {
    std::lock_guard lock(roomMutex_);
    store_.bytes.Reserve(bytes);
    makesRoom_ = true;
}

void MemoryHome::MakeRoom(size_t bytes) {
    std::lock_guard lock(roomMutex_);
    if (!makesRoom_) return;
    constexpr size_t kPage = 4096;
    // roomMade_ is the end of the part already faulted in. At 10000, a block of 5000 bytes gives
    // from 8192 and to 15000, if the capacity reaches that far. The start is rounded down because
    // madvise takes only page-aligned addresses.
    const size_t from = roomMade_ / kPage * kPage;
    const size_t to = std::min(store_.bytes.capacity(), roomMade_ + bytes);
    if (to <= from) return;
    // Only the kernel touches the pages: the bytes already there stay as they are.
    ::madvise(store_.bytes.data() + from, PageRounded(to - from), MADV_POPULATE_WRITE);
    roomMade_ = to;
}

void MemoryHome::Add(const ParsedBlock& parsed) {
    if (store_.bytes.size() + parsed.size > store_.bytes.capacity()) {
        std::lock_guard lock(roomMutex_);
        store_.bytes.Reserve(std::max(store_.bytes.size() + parsed.size,
                                      store_.bytes.capacity() + store_.bytes.capacity() / 2));
    }
    store_.AppendBlock(parsed.bytes.data(), parsed.size, parsed.records.data(),
                       parsed.records.size(), plan_.bucketed);
    if (sortsByAddress_) CountGroups(parsed);
}

void MemoryHome::CountGroups(const ParsedBlock& parsed) {
    const char* block = parsed.bytes.data();
    // One record in kGroupSample stands for that many: the big groups, the ones that count,
    // come out within a few records of their size.
    const Record* records = parsed.records.data();
    for (size_t i = 0; i < parsed.records.size(); i += kGroupSample) {
        const Record& r = records[i];
        const char* line = block + r.Offset();
        // An address that ends sooner is zero-padded, as the sort's keys are.
        const unsigned first = EndsStoredKey(line[0]) ? 0 : static_cast<unsigned char>(line[0]);
        const unsigned second =
            first == 0 || EndsStoredKey(line[1]) ? 0 : static_cast<unsigned char>(line[1]);
        const uint64_t inBucket = bucketCounts_[first] += kGroupSample;
        if (inBucket > biggestBucket_) biggestBucket_ = inBucket;
        const uint32_t group = first << 8 | second;
        const uint64_t inGroup = groupCounts_[group] += kGroupSample;
        if (group == biggestGroup_) {
            biggestGroups_[0] = inGroup;
        } else if (inGroup > biggestGroups_[0]) {
            biggestGroups_[1] = biggestGroups_[0];
            biggestGroups_[0] = inGroup;
            biggestGroup_ = group;
        } else if (inGroup > biggestGroups_[1]) {
            biggestGroups_[1] = inGroup;
        }
    }
}

uint64_t MemoryHome::RunSortRoom() const {
    return plan_.ascending || plan_.exclusionOnDisk ? 0 : AddressSortRoom();
}

uint64_t MemoryHome::AddressSortRoom() const {
    if (!sortsByAddress_) return 0;
    // A bucket is split by its second byte with a copy of its records (on each thread), then
    // two groups at a time are sorted through keys and their scratch arrays.
    // The counts are samples: a margin of what sampling may miss.
    constexpr uint64_t kMargin = 16 * kGroupSample;
    return 2 * (biggestBucket_ + kMargin) * sizeof(Record) +
           (biggestGroups_[0] + biggestGroups_[1] + 2 * kMargin) *
               (kAscendingSortBytesPerRecord - sizeof(Record));
}

uint64_t MemoryHome::Bytes() const {
    const uint64_t records = store_.size();
    uint64_t used = store_.bytes.size() + records * sizeof(Record);
    // Sorting a run takes room of its own (keys of a group, random keys), and arrays grow by
    // more than they need.
    if (plan_.random) used += records * 16;
    // Records sorted by address that were not kept in buckets are copied into them first.
    if (!plan_.bucketed && plan_.runOrder == RunOrder::Address) used += records * sizeof(Record);
    // The sort by address, which short lines make bigger than the lines themselves.
    if (plan_.ascending || plan_.exclusionOnDisk) used += AddressSortRoom();
    return used;
}

uint64_t MemoryHome::DropRepeatsByHash(const std::atomic<bool>& stop, uint64_t base) {
    if (!plan_.repeatsByHash) return 0;
    RepeatNote note;
    std::string scratch;
    if (fates_) {
        note = [&](const Record& repeat, uint64_t first) {
            fates_->Repeat(base + repeat.Offset(), base + first, MatchKey(repeat, scratch),
                           store_.Line(repeat));
        };
    }
    const uint64_t removed = RemoveRepeatsByHash(
        store_, stop, plan_.fold ? std::optional<CodePage>(codePage_) : std::nullopt, note);
    numbered_ = removed != kStoppedCount;
    return removed;
}

std::string_view MemoryHome::MatchKey(const Record& r, std::string& scratch) const {
    const std::string_view address = store_.Address(r);
    return plan_.fold ? FoldCase(address, codePage_, scratch) : address;
}

uint64_t MemoryHome::SortNotingRepeats(bool dropRepeats, uint64_t base,
                                       const std::atomic<bool>& stop) {
    if (!fates_ || !dropRepeats) return SortAscending(store_, dropRepeats, stop);
    if (SortAscending(store_, false, stop) == kStoppedCount) return kStoppedCount;
    // Equal addresses lie together, in reading order: the first of each stays. Records hold
    // their first four address bytes: only records whose bytes match the one before are
    // compared in the store (their lines fetched some records ahead).
    auto same = [&](const Record& a, const Record& b) {
        if (a.key != b.key) return false;
        // A prefix that ends in a zero byte is a whole address (addresses hold no NUL).
        if ((a.key & 0xFF) == 0) return true;
        return CompareStoredKeys(store_.LineStart(a), store_.LineStart(b),
                                 Record::kPrefixBytes) == 0;
    };
    constexpr size_t kAhead = RecordStore::kFetchAhead;
    uint64_t removed = 0;
    for (GrowingArray<Record>& bucket : store_.buckets) {
        size_t kept = 0;
        const size_t n = bucket.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n && bucket[i + kAhead].key == bucket[i + kAhead - 1].key) {
                store_.FetchLine(bucket[i + kAhead]);
                store_.FetchLine(bucket[i + kAhead - 1]);
            }
            const Record r = bucket[i];
            if (kept != 0 && same(bucket[kept - 1], r)) {
                const Record& first = bucket[kept - 1];
                fates_->Repeat(base + r.Offset(), base + first.Offset(), store_.Address(r),
                               store_.Line(r));
                ++removed;
                continue;
            }
            bucket[kept++] = r;
        }
        bucket.Resize(kept);
        if (stop.load(std::memory_order_relaxed)) return kStoppedCount;
    }
    return removed;
}

void MemoryHome::IntoBuckets() {
    if (plan_.bucketed) return;
    // Records that held their address's hash bits take their first address bytes back.
    if (plan_.repeatsByHash) {
        for (size_t i = 0; i < store_.records.size(); ++i) {
            Record& r = store_.records[i];
            // Make builds a new record, so the offset and the exclusion mark are carried over;
            // without that, exclusions already found would be lost.
            r = Record::Make(store_.Address(r), r.Offset(), r.Excluded());
        }
    }
    store_.DistributeIntoBuckets();
}

uint64_t MemoryHome::Arrange(const std::atomic<bool>& stop) {
    if (plan_.ascending) {
        IntoBuckets();
        // Repeats found by hash are gone already.
        return SortNotingRepeats(plan_.dropRepeats && !plan_.repeatsByHash, 0, stop);
    }
    if (!plan_.random) return 0;
    Number();
    if (!SortByRandomKey(store_.records.data(), store_.records.size(), seed_, 0, stop))
        return kStoppedCount;
    return 0;
}

void MemoryHome::Number() {
    if (!numbered_) NumberInReadingOrder(store_.records.data(), store_.records.size());
    numbered_ = true;
}

bool MemoryHome::WriteRun(RunWriter& out, uint64_t base, uint64_t recordsBefore,
                          uint64_t& removed, const std::atomic<bool>& stop) {
    {
        // The parsing threads fill another home now: this one's pages are not made ready for
        // them any more.
        std::lock_guard lock(roomMutex_);
        makesRoom_ = false;
    }
    RecordStore& store = store_;
    // The records to write, span after span, and how a shuffled job finds each one's number in
    // reading order (its entry carries the random key of that number).
    std::vector<std::pair<const Record*, size_t>> spans;
    std::vector<uint32_t> offsets;
    std::vector<Record> order;
    bool numberFromOffset = false;
    switch (plan_.runOrder) {
        case RunOrder::Folded: {
            // The first of each folded address in the run stays (repeats with letters folded
            // are found by hash, as in memory); the run goes by folded address.
            if (plan_.dropRepeats) {
                const uint64_t dropped = DropRepeatsByHash(stop, base);
                if (dropped == kStoppedCount) return false;
                removed += dropped;
            }
            Number();
            order.assign(store.records.data(), store.records.data() + store.records.size());
            std::string x, y;
            const bool sorted = StoppableSort(
                order.begin(), order.end(),
                [&](const Record& a, const Record& b) {
                    return KeyThenPlaceLess(FoldCase(store.Address(a), codePage_, x), a.Offset(),
                                            FoldCase(store.Address(b), codePage_, y), b.Offset());
                },
                stop);
            if (!sorted) return false;
            spans.emplace_back(order.data(), order.size());
            break;
        }
        case RunOrder::Address: {
            // The sort by address takes the records' keys: a shuffled job finds each record's
            // number from its offset among the offsets in reading order.
            if (plan_.random) {
                offsets.reserve(store.records.size());
                for (size_t i = 0; i < store.records.size(); ++i)
                    offsets.push_back(static_cast<uint32_t>(store.records[i].Offset()));
                numberFromOffset = true;
            }
            IntoBuckets();
            const uint64_t dropped = SortNotingRepeats(plan_.dropRepeats, base, stop);
            if (dropped == kStoppedCount) return false;
            removed += dropped;
            for (const GrowingArray<Record>& bucket : store.buckets) {
                if (!bucket.empty()) spans.emplace_back(bucket.data(), bucket.size());
            }
            break;
        }
        case RunOrder::Key:
            Number();
            if (!SortByRandomKey(store.records.data(), store.records.size(), seed_,
                                 recordsBefore, stop))
                return false;
            spans.emplace_back(store.records.data(), store.records.size());
            break;
        case RunOrder::Reading:
            spans.emplace_back(store.records.data(), store.records.size());
            break;
    }
    auto number = [&](const Record& r) -> uint64_t {
        if (!numberFromOffset) return r.key;
        return static_cast<uint64_t>(
            std::lower_bound(offsets.begin(), offsets.end(), static_cast<uint32_t>(r.Offset())) -
            offsets.begin());
    };

    // The entries are made on several threads, a range of records at a time (their lines lie
    // all over the store), and written in order.
    struct Range {
        uint64_t sequence = 0;
        size_t span = 0, begin = 0, end = 0;
    };
    constexpr size_t kRangeRecords = 8192;
    size_t span = 0, position = 0;
    uint64_t sequence = 0;
    auto next = [&](Range& range) {
        while (span < spans.size() && position >= spans[span].second) {
            ++span;
            position = 0;
        }
        if (span >= spans.size() || stop.load(std::memory_order_relaxed)) return false;
        const size_t end = std::min(position + kRangeRecords, spans[span].second);
        range = {sequence++, span, position, end};
        position = end;
        return true;
    };
    struct Entries {
        ByteBlock bytes{0};
        uint64_t count = 0;
    };
    auto make = [&](const Range& range) {
        const Record* records = spans[range.span].first;
        Entries made;
        made.bytes = ByteBlock((range.end - range.begin) * 64);
        size_t used = 0;
        for (size_t i = range.begin; i < range.end; ++i) {
            if (i + RecordStore::kFetchAhead < range.end)
                store.FetchLine(records[i + RecordStore::kFetchAhead]);
            const Record& r = records[i];
            const std::string_view line = store.Line(r);
            const size_t size = RunWriter::EntryBytes(line);
            if (used + size > made.bytes.capacity()) {
                made.bytes.SetSize(used);
                made.bytes.Reserve(2 * made.bytes.capacity() + size);
            }
            const uint64_t key = plan_.random ? RandomKey(seed_, recordsBefore + number(r)) : 0;
            used += out.FormatEntry(made.bytes.data() + used, base + r.Offset(), key,
                                    r.Excluded(), line);
        }
        made.bytes.SetSize(used);
        made.count = range.end - range.begin;
        return made;
    };
    auto write = [&](Entries&& made) {
        out.AddFormatted(made.bytes.View(), made.count);
        return true;
    };
    RunOrderedPipeline<Range>(next, make, write, PipelineWorkers(), stop);
    if (stop.load(std::memory_order_relaxed)) return false;
    Clear(true);
    return true;
}

void MemoryHome::ReleasePages() {
    if (Size() == 0) Clear(false);
}

void MemoryHome::Clear(bool keepPages) {
    {
        std::lock_guard lock(roomMutex_);
        keepPages ? store_.bytes.Empty() : store_.bytes.Clear();
        makesRoom_ = false;
        roomMade_ = 0;
    }
    numbered_ = false;
    for (GrowingArray<Record>& bucket : store_.buckets) keepPages ? bucket.Empty() : bucket.Clear();
    if (sortsByAddress_) {
        std::fill(groupCounts_.begin(), groupCounts_.end(), 0);
        bucketCounts_.fill(0);
        biggestBucket_ = 0;
        biggestGroups_[0] = biggestGroups_[1] = 0;
        biggestGroup_ = 0;
    }
}

bool MemoryHome::Drain(IRecordSink& sink) {
    const std::atomic<bool>& stop = stop_;
    // The lines are gathered from all over the store on several threads, a range of records
    // at a time, and written in order.
    struct Range {
        uint64_t sequence = 0;
        unsigned bucket = 0;
        size_t begin = 0, end = 0;
    };
    const size_t total = store_.size();
    // Small enough that a stop is seen soon and the bar moves often, big enough to share well.
    const size_t kRangeRecords = std::clamp<size_t>(total / 64, 64, 8192);
    constexpr size_t kFetchAhead = RecordStore::kFetchAhead;
    unsigned bucket = 0;
    size_t position = 0;
    uint64_t sequence = 0;
    bool failed = false;
    auto next = [&](Range& range) {
        while (bucket < store_.buckets.size() && position >= store_.buckets[bucket].size()) {
            ++bucket;
            position = 0;
        }
        if (bucket >= store_.buckets.size() || stop.load(std::memory_order_relaxed))
            return false;
        const size_t end = std::min(position + kRangeRecords, store_.buckets[bucket].size());
        range = {sequence++, bucket, position, end};
        position = end;
        return true;
    };
    auto gather = [&](const Range& range) {
        const Record* records = store_.buckets[range.bucket].data();
        FormattedBlock out;
        out.lines = ByteBlock((range.end - range.begin) * 64);
        for (size_t i = range.begin; i < range.end; ++i) {
            if (i + kFetchAhead < range.end) store_.FetchLine(records[i + kFetchAhead]);
            const Record& r = records[i];
            if (r.Excluded()) {
                if (fates_) fates_->Excluded(r.Offset(), store_.Line(r));
                out.AddExcluded();
                continue;
            }
            out.AddLine(store_.Line(r));
        }
        return out;
    };
    auto write = [&](FormattedBlock&& block) {
        if (sink.Block(block)) return true;
        failed = true;
        return false;
    };
    RunOrderedPipeline<Range>(next, gather, write, PipelineWorkers(), stop);
    return !failed && !stop.load(std::memory_order_relaxed);
}

}  // namespace sortwell

// The ascending order: by address, equal addresses in reading order.
#pragma once

#include <atomic>
#include <cstdint>

#include "filters/duplicates.h"
#include "records/record_store.h"

namespace sortwell {

// Sorts the records, held in buckets by their first address byte, by address; equal addresses
// keep reading order, and with `removeRepeats` only the first of them stays. Returns how
// many were removed, or kStoppedCount when `stop` was raised before the end.
uint64_t SortAscending(RecordStore& store, bool removeRepeats, const std::atomic<bool>& stop);

// The room the sort takes beside the records, for each record of the groups it sorts at once
// (a group is the records that share their first two address bytes; two are sorted at a
// time): the group's 40-byte keys, the radix pass's two arrays of 16-byte items and its array
// of keys moved, and the split's copy of the records.
inline constexpr uint64_t kAscendingSortBytesPerRecord = 40 + 16 + 16 + 40 + 8;


}  // namespace sortwell

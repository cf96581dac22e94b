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


}  // namespace sortwell

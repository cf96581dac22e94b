// Output orders: ascending by address (equal addresses in reading order) and random.
#pragma once

#include <atomic>
#include <cstdint>

#include "record_store.h"

namespace sortwell {

// Sorts the records by address; equal addresses keep reading order. False when `stop` was
// raised before the end (the records are then in no particular order).
bool SortAscending(RecordStore& store, const std::atomic<bool>& stop);

// Shuffles the records uniformly (Fisher-Yates) from `seed`. False when stopped.
bool ShuffleRecords(RecordStore& store, uint64_t seed, const std::atomic<bool>& stop);

}  // namespace sortwell

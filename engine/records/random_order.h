// The shuffled order: records by the random key of their place in reading order (RandomKey of
// the job's seed and the record's number among the records read), so that the records held in
// memory and those sorted in runs on disk come out in the same permutation for one seed.
// The number counts records, not bytes: what a job keeps of a record's line (an excluded
// record's address alone, or its whole line where the exclusion list is joined later, on disk)
// must not move the records after it.
#pragma once

#include <atomic>
#include <cstdint>

#include "records/record_store.h"

namespace sortwell {

// Gives each record its number in reading order (0 for the first) in its key.
void NumberInReadingOrder(Record* records, size_t count);

// Sorts records in place by RandomKey(seed, base + number), each record's number in its key
// (NumberInReadingOrder), ties by offset. False when stopped.
bool SortByRandomKey(Record* records, size_t count, uint64_t seed, uint64_t base,
                     const std::atomic<bool>& stop);

}  // namespace sortwell

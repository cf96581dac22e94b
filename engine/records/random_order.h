// The shuffled order: records by the random key of their place in reading order (RandomKey of
// the job's seed and the record's offset among the bytes read), so that the records held in
// memory and those sorted in runs on disk come out in the same permutation for one seed.
#pragma once

#include <atomic>
#include <cstdint>

#include "records/record_store.h"

namespace sortwell {

// Sorts records in place by RandomKey(seed, base + offset), ties by offset. False when stopped.
bool SortByRandomKey(Record* records, size_t count, uint64_t seed, uint64_t base,
                     const std::atomic<bool>& stop);

}  // namespace sortwell

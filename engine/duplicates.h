// Duplicate removal: of the records that share an address, the first in reading order stays
// with its own name and contact.
#pragma once

#include <atomic>
#include <cstdint>

#include "record_store.h"

namespace sortwell {

// Records in reading order, with the hash of each address. Returns how many were removed,
// or nullopt-like UINT64_MAX when `stop` was raised first.
uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint64_t>& hashes,
                             const std::atomic<bool>& stop);

inline constexpr uint64_t kStoppedCount = UINT64_MAX;

}  // namespace sortwell

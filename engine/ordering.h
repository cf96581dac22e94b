// Output orders: ascending by address (stable) and random (every record exactly once).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "record_store.h"

namespace sortwell {

// Record indexes sorted by AddressLess; equal addresses keep reading order. nullopt when
// `stop` was raised before the order was complete.
std::optional<std::vector<uint32_t>> AscendingOrder(const RecordStore& store,
                                                    const std::atomic<bool>& stop);

// A uniformly shuffled permutation of 0..count-1 (Fisher-Yates), from `seed`.
std::optional<std::vector<uint32_t>> RandomOrder(size_t count, uint64_t seed,
                                                 const std::atomic<bool>& stop);

}  // namespace sortwell

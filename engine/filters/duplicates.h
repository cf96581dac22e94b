// Duplicate removal: of the records that share an address, the first in reading order stays
// with its own name and contact.
#pragma once

#include <atomic>
#include <cstdint>

#include <optional>

#include "code_page.h"
#include "record_store.h"

namespace sortwell {

// The hash kept for each record while repeats are found: the high half of its address's hash
// (four bytes a record; equal addresses still have equal ones).
inline uint32_t ShortHash(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// Records in reading order, with the ShortHash of each address. Returns how many were removed,
// or nullopt-like UINT64_MAX when `stop` was raised first.
// With `fold`, addresses that differ only in the case of ASCII letters (in that code page)
// are repeats too; the hashes are then those of the folded addresses.
uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint32_t>& hashes,
                             const std::atomic<bool>& stop,
                             std::optional<CodePage> fold = std::nullopt);

inline constexpr uint64_t kStoppedCount = UINT64_MAX;

}  // namespace sortwell

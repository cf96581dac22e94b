// Duplicate removal: of the records that share an address, the first in reading order stays
// with its own name and contact.
#pragma once

#include <atomic>
#include <cstdint>

#include <optional>

#include "code_page.h"
#include "record_store.h"

namespace sortwell {

// Records in reading order, with the hash of each address. Returns how many were removed,
// or nullopt-like UINT64_MAX when `stop` was raised first.
// With `fold`, addresses that differ only in the case of ASCII letters (in that code page)
// are repeats too; the hashes are then those of the folded addresses.
uint64_t RemoveRepeatsByHash(RecordStore& store, const GrowingArray<uint64_t>& hashes,
                             const std::atomic<bool>& stop,
                             std::optional<CodePage> fold = std::nullopt);

inline constexpr uint64_t kStoppedCount = UINT64_MAX;

}  // namespace sortwell

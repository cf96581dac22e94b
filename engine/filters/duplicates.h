// Duplicate removal: of the records that share an address, the first in reading order stays
// with its own name and contact.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <optional>

#include "text/code_page.h"
#include "records/record_store.h"

namespace sortwell {

// While repeats are found, the addresses are split in parts by the top bits of their hash, which
// each record holds (Record::WithHash): equal addresses are in one part, and any list splits
// evenly. The parts are taken one at a time on each of two threads, so that the sets held at
// once take an eighth of the room all addresses would.
inline constexpr unsigned kRepeatParts = 16;
inline unsigned RepeatPart(const Record& r) { return r.key >> 28; }

// Records in reading order, made with Record::WithHash. Returns how many were removed, or
// kStoppedCount when `stop` was raised first. The records kept hold their number among all
// the records given (NumberInReadingOrder, before the repeats went) instead of their hash
// bits, for a shuffle.
// With `fold`, addresses that differ only in the case of ASCII letters (in that code page)
// are repeats too; the hashes are then those of the folded addresses.
// `noteRepeat`, when given, hears of each record removed, with the offset of the line of an
// earlier record of its address (the first of the address in `store` or another repeat of it),
// in reading order.
using RepeatNote = std::function<void(const Record& repeat, uint64_t firstOffset)>;
uint64_t RemoveRepeatsByHash(RecordStore& store, const std::atomic<bool>& stop,
                             std::optional<CodePage> fold = std::nullopt,
                             const RepeatNote& noteRepeat = {});

inline constexpr uint64_t kStoppedCount = UINT64_MAX;

}  // namespace sortwell

// The records of a job as compact references into the input files' bytes.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "byte_hash.h"
#include "exclusion_list.h"
#include "large_memory.h"
#include "mail_record.h"

namespace sortwell {

// A line of an input file. Lengths that do not fit 32 bits live in a side table.
struct RecordRef {
    const char* line;
    uint32_t lineLength;     // kLongLine: see RecordStore::longLines_
    uint32_t addressLength;  // kExcludedBit marks an excluded address; for a long line, the
                             // index in the side table
};

inline constexpr uint32_t kLongLine = std::numeric_limits<uint32_t>::max();
inline constexpr uint32_t kExcludedBit = uint32_t{1} << 31;

// AddressLess: byte order, a proper prefix first (for GBK and UTF-8 this is the order of
// comparing character by character).
inline bool AddressLess(std::string_view a, std::string_view b) { return a < b; }

class RecordStore {
  public:
    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    void Reserve(size_t lines);

    // Adds the line's record, in reading order.
    void RouteRecord(std::string_view line) { RouteRecord(line, AddressLength(line)); }
    // The same, with the address length already known.
    void RouteRecord(std::string_view line, size_t addressLength);

    // Ends routing. With duplicate removal, every record whose address an earlier record
    // already has is dropped: the first occurrence stays with its own name and contact.
    // False when `stop` was raised before the end.
    bool EndRouting(bool removeDuplicates, const std::atomic<bool>& stop);

    // Marks the records whose address is in the list; the writer skips them. False when
    // `stop` was raised before the end.
    bool MarkExcluded(const ExclusionList& list, const std::atomic<bool>& stop);
    bool Excluded(size_t i) const {
        const RecordRef& r = records_[i];
        if (r.lineLength != kLongLine) return (r.addressLength & kExcludedBit) != 0;
        return longLines_[r.addressLength].excluded;
    }
    const char* LineStart(size_t i) const { return records_[i].line; }
    const void* RefAddress(size_t i) const { return &records_[i]; }

    size_t size() const { return records_.size(); }
    std::string_view Line(size_t i) const {
        const RecordRef& r = records_[i];
        if (r.lineLength != kLongLine) return {r.line, r.lineLength};
        return {r.line, longLines_[r.addressLength].lineLength};
    }
    std::string_view Address(size_t i) const {
        const RecordRef& r = records_[i];
        if (r.lineLength != kLongLine) return {r.line, r.addressLength & ~kExcludedBit};
        return {r.line, longLines_[r.addressLength].addressLength};
    }
    MailRecord Record(size_t i) const { return MakeMailRecord(Line(i)); }

  private:
    struct LongLine {
        size_t lineLength;
        size_t addressLength;
        bool excluded = false;
    };
    // An address with its hash, worked out once and used for the owner test, the fetch
    // ahead and the insertion.
    struct HashedAddress {
        std::string_view address;
        size_t hash;
    };
    // The duplicate index holds record numbers; it also answers for a hashed address, so
    // that its slot can be fetched ahead and a record inserted without hashing again.
    struct IndexHash {
        using is_transparent = void;
        const RecordStore* store;
        size_t operator()(uint32_t i) const { return HashBytes(store->Address(i)); }
        size_t operator()(const HashedAddress& key) const { return key.hash; }
    };
    struct IndexEq {
        using is_transparent = void;
        const RecordStore* store;
        bool operator()(uint32_t a, uint32_t b) const {
            return store->Address(a) == store->Address(b);
        }
        bool operator()(uint32_t a, const HashedAddress& b) const {
            return store->Address(a) == b.address;
        }
        bool operator()(const HashedAddress& a, uint32_t b) const {
            return a.address == store->Address(b);
        }
    };

    using IndexSet = absl::flat_hash_set<uint32_t, IndexHash, IndexEq, LargeAllocator<uint32_t>>;

    void DropRepeats(const std::vector<uint8_t, LargeAllocator<uint8_t>>& repeated);
    void MarkExcluded(size_t i);

    std::vector<RecordRef, LargeAllocator<RecordRef>> records_;
    std::vector<LongLine> longLines_;
};

}  // namespace sortwell

// An open-addressing index of offsets into a block of bytes, each kept with 32 bits of its
// bytes' hash (whose low bits also choose its first slot). A slot holds those bits and the
// offset + 1 (0: an empty slot), so that growing the index reads no bytes and a lookup compares
// bytes only where the bits match. Its slots are mapped pages: fresh ones read as zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "io/large_memory.h"

namespace sortwell {

class OffsetIndex {
  public:
    static constexpr uint64_t kNone = UINT64_MAX;

    OffsetIndex() = default;
    OffsetIndex(const OffsetIndex&) = delete;
    OffsetIndex& operator=(const OffsetIndex&) = delete;
    ~OffsetIndex() { UnmapPages(slots_, count_ * sizeof(uint64_t)); }

    size_t SlotCount() const { return count_; }

    // Empty, with `count` slots (a power of two); the pages already held are cleared and kept
    // when they are enough (fresh pages cost more than clearing used ones).
    void Reset(size_t count) {
        if (count > count_) {
            UnmapPages(slots_, count_ * sizeof(uint64_t));
            slots_ = static_cast<uint64_t*>(MapPages(count * sizeof(uint64_t)));
        } else {
            std::memset(slots_, 0, count * sizeof(uint64_t));
        }
        count_ = std::max(count_, count);
        mask_ = count - 1;
    }
    // Twice the slots (at least `least`), every offset kept.
    void Grow(size_t least) {
        const size_t count = std::max(least, 2 * (mask_ + 1));
        auto* fresh = static_cast<uint64_t*>(MapPages(count * sizeof(uint64_t)));
        const size_t mask = count - 1;
        for (size_t k = 0; k < count_; ++k) {
            if (slots_[k] != 0) Place(fresh, mask, slots_[k]);
        }
        UnmapPages(slots_, count_ * sizeof(uint64_t));
        slots_ = fresh;
        count_ = count;
        mask_ = mask;
    }

    void Prefetch(uint32_t bits) const {
        if (count_ != 0) __builtin_prefetch(&slots_[bits & mask_]);
    }
    // The offset of the first entry with these bits, or kNone: where a lookup will compare.
    uint64_t FirstWith(uint32_t bits) const {
        if (count_ == 0) return kNone;
        for (size_t i = bits & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return kNone;
            if (Bits(slot) == bits) return Offset(slot);
        }
    }
    // True when an entry with these bits has `same(offset)`.
    template <typename Same>
    bool Contains(uint32_t bits, Same same) const {
        if (count_ == 0) return false;
        for (size_t i = bits & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) return false;
            if (Bits(slot) == bits && same(Offset(slot))) return true;
        }
    }
    // The same, and when there is none, `offset` is added with these bits (a free slot must
    // be left: the caller grows the index beforehand).
    template <typename Same>
    bool ContainsOrAdd(uint32_t bits, uint32_t offset, Same same) {
        for (size_t i = bits & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = uint64_t{bits} << 32 | (uint64_t{offset} + 1);
                return false;
            }
            if (Bits(slot) == bits && same(Offset(slot))) return true;
        }
    }

  private:
    static uint32_t Bits(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
    static uint64_t Offset(uint64_t slot) { return static_cast<uint32_t>(slot) - uint64_t{1}; }
    static void Place(uint64_t* into, size_t mask, uint64_t slot) {
        size_t i = Bits(slot) & mask;
        while (into[i] != 0) i = (i + 1) & mask;
        into[i] = slot;
    }

    uint64_t* slots_ = nullptr;
    size_t count_ = 0;  // fresh mapped
    size_t mask_ = 0;   // fresh in use - 1
};

}  // namespace sortwell

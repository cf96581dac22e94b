// The addresses that a job leaves out of its output, loaded from a file once when chosen.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "text/byte_hash.h"
#include "text/code_page.h"
#include "io/file_io.h"
#include "filters/offset_index.h"
#include "io/large_memory.h"

namespace sortwell {

class ExclusionList {
  public:
    // Reads a file in text mode, one entry per line taken whole (an empty line is an entry
    // too). Null with `error` set when the file cannot be opened.
    static std::shared_ptr<const ExclusionList> Load(IFileSystem& fs, const std::string& path,
                                                     int& error);
    static std::shared_ptr<const ExclusionList> FromBytes(std::string_view bytes);
    // The list with the ASCII letters of every entry folded, for a job that ignores case.
    std::shared_ptr<const ExclusionList> Folded(CodePage cp) const;

    // Byte-for-byte equality with an entry: case, spaces and every other byte count.
    bool Contains(std::string_view address) const {
        return Contains(address, HashBytes(address));
    }
    // The same, with the address's HashBytes already known.
    bool Contains(std::string_view address, uint64_t hash) const {
        return index_.Contains(Bits(hash), [&](uint64_t offset) { return Holds(offset, address); });
    }
    // A lookup in three steps, for many addresses at once: first the slot of each address is
    // fetched, then the entry that slot points at, and only then is each one compared. The
    // memory waits of a batch overlap instead of following one another.
    void Prefetch(std::string_view /*address*/, uint64_t hash) const {
        index_.Prefetch(Bits(hash));
    }
    void PrefetchEntry(uint64_t hash) const {
        const uint64_t offset = index_.FirstWith(Bits(hash));
        if (offset != OffsetIndex::kNone) __builtin_prefetch(text_.data() + offset);
    }
    size_t size() const { return size_; }
    // Bytes the list holds: its entries and their index.
    uint64_t MemoryBytes() const {
        return text_.capacity() + index_.SlotCount() * sizeof(uint64_t);
    }

    // Each entry once, in the order first added.
    template <typename Each>
    void ForEachEntry(Each each) const {
        const std::string_view text(text_.data(), text_.size());
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            each(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // An entry, unless the list holds it already (for a list built entry by entry).
    void Add(std::string_view line) { Add(line, HashBytes(line)); }
    // Many entries at once: their slots are fetched together before any is looked at.
    static constexpr size_t kBatch = 16;
    void AddBatch(const std::string_view* lines, size_t count);
    // Room for this many bytes of entries, when known beforehand.
    void ReserveText(size_t bytes) { text_.Reserve(bytes); }

  private:
    // The entries, each ended by a LF (entries hold none), one after another in `text_`, and
    // their index by the top 32 bits of their hash.
    static uint32_t Bits(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
    // True when the entry at `offset` is `address`: its bytes, then its LF. An address that
    // holds a LF equals no entry.
    bool Holds(uint64_t offset, std::string_view address) const {
        if (address.size() >= text_.size() - offset) return false;
        const char* entry = text_.data() + offset;
        return entry[address.size()] == '\n' &&
               std::memcmp(entry, address.data(), address.size()) == 0 &&
               std::memchr(address.data(), '\n', address.size()) == nullptr;
    }
    void Add(std::string_view line, uint64_t hash);
    // At most half the slots are used: a lookup that finds nothing ends soon.
    void MakeRoom(size_t more) {
        while (2 * (size_ + more) > index_.SlotCount()) index_.Grow(512);
    }

    GrowingArray<char> text_;
    OffsetIndex index_;
    size_t size_ = 0;
};

// True when `address` equals an entry of the list; a missing list excludes nothing.
inline bool IsExcludedAddress(const ExclusionList* list, std::string_view address) {
    return list != nullptr && list->Contains(address);
}

}  // namespace sortwell

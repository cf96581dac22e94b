// The addresses that a job leaves out of its output, loaded from a file once when chosen.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/byte_hash.h"
#include "text/code_page.h"
#include "io/file_io.h"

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
        return entries_.contains(Key{address, hash});
    }
    // Starts fetching the slot of an address that Contains will be asked about soon.
    void Prefetch(std::string_view address, uint64_t hash) const {
        entries_.prefetch(Key{address, hash});
    }
    size_t size() const { return entries_.size(); }
    // Bytes the list holds: its entries and their index.
    uint64_t MemoryBytes() const {
        return text_.capacity() + entries_.capacity() * (sizeof(uint32_t) + 1);
    }

    // Each entry once, in the order first added.
    template <typename Each>
    void ForEachEntry(Each each) const {
        for (size_t start = 0; start < text_.size();) {
            const size_t end = text_.find('\n', start);
            each(std::string_view(text_).substr(start, end - start));
            start = end + 1;
        }
    }

    // An entry, unless the list holds it already (for a list built entry by entry).
    void Add(std::string_view line);

  private:

    struct Key {
        std::string_view text;
        uint64_t hash;
    };
    // Entries are offsets into `text_`, where each one ends with a LF (entries hold none).
    struct Hash {
        using is_transparent = void;
        const std::string* text;
        size_t operator()(uint32_t offset) const { return HashBytes(At(*text, offset)); }
        size_t operator()(const Key& key) const { return key.hash; }
    };
    struct Eq {
        using is_transparent = void;
        const std::string* text;
        bool operator()(uint32_t a, uint32_t b) const { return a == b; }
        bool operator()(uint32_t a, const Key& b) const { return At(*text, a) == b.text; }
        bool operator()(const Key& a, uint32_t b) const { return a.text == At(*text, b); }
    };
    static std::string_view At(const std::string& text, uint32_t offset) {
        const char* start = text.data() + offset;
        return {start, static_cast<size_t>(static_cast<const char*>(rawmemchr(start, '\n')) - start)};
    }

    std::string text_;
    absl::flat_hash_set<uint32_t, Hash, Eq> entries_{0, Hash{&text_}, Eq{&text_}};
};

// True when `address` equals an entry of the list; a missing list excludes nothing.
inline bool IsExcludedAddress(const ExclusionList* list, std::string_view address) {
    return list != nullptr && list->Contains(address);
}

}  // namespace sortwell

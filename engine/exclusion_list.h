// The addresses that a job leaves out of its output, loaded from a file once when chosen.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <memory>
#include <string>
#include <string_view>

#include "byte_hash.h"
#include "file_io.h"

namespace sortwell {

class ExclusionList {
  public:
    // Reads a file in text mode, one entry per line taken whole (an empty line is an entry
    // too). Null when the file cannot be opened.
    static std::shared_ptr<const ExclusionList> Load(IFileSystem& fs, const std::string& path);
    static std::shared_ptr<const ExclusionList> FromBytes(FileBytes bytes);

    // Byte-for-byte equality with an entry: case, spaces and every other byte count.
    bool Contains(std::string_view address) const { return entries_.contains(address); }
    size_t size() const { return entries_.size(); }
    // Starts fetching the slot of an address that Contains will be asked about soon.
    void Prefetch(std::string_view address) const { entries_.prefetch(address); }

  private:
    FileBytes bytes_;
    absl::flat_hash_set<std::string_view, ByteStringHash> entries_;
};

// True when `address` equals an entry of the list; a missing list excludes nothing.
inline bool IsExcludedAddress(const ExclusionList* list, std::string_view address) {
    return list != nullptr && list->Contains(address);
}

}  // namespace sortwell

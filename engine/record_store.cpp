#include "record_store.h"

namespace sortwell {

void RecordStore::Reserve(size_t lines) { records_.reserve(lines); }

bool RecordStore::RouteRecord(std::string_view line, size_t addressLength, bool removeDuplicates) {
    if (line.size() < kLongLine && addressLength < kExcludedBit) {
        records_.push_back({line.data(), static_cast<uint32_t>(line.size()),
                            static_cast<uint32_t>(addressLength)});
    } else {
        records_.push_back(
            {line.data(), kLongLine, static_cast<uint32_t>(longLines_.size())});
        longLines_.push_back({line.size(), addressLength});
    }
    if (!removeDuplicates) return true;
    if (seen_.empty() && seen_.capacity() < records_.capacity()) seen_.reserve(records_.capacity());
    if (seen_.insert(static_cast<uint32_t>(records_.size() - 1)).second) return true;
    if (records_.back().lineLength == kLongLine) longLines_.pop_back();
    records_.pop_back();
    return false;
}

void RecordStore::EndRouting() {
    IndexSet empty{0, IndexHash{this}, IndexEq{this}};
    seen_.swap(empty);
}

void RecordStore::MarkLastExcluded() {
    RecordRef& r = records_.back();
    if (r.lineLength != kLongLine) {
        r.addressLength |= kExcludedBit;
    } else {
        longLines_[r.addressLength].excluded = true;
    }
}

}  // namespace sortwell

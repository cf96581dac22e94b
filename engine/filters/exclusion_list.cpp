#include "filters/exclusion_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "text/text_lines.h"

namespace sortwell {

std::shared_ptr<const ExclusionList> ExclusionList::Load(IFileSystem& fs, const std::string& path,
                                                         int& error) {
    static const std::atomic<bool> kNeverStop{false};
    auto bytes = ReadWholeFile(fs, path, error, kNeverStop);
    if (!bytes) return nullptr;
    return FromBytes(bytes->View());
}

std::shared_ptr<const ExclusionList> ExclusionList::Folded(CodePage cp) const {
    // Entry by entry: read again as a file, an entry that ends in a lone CR would lose it.
    auto list = std::make_shared<ExclusionList>();
    list->text_.Reserve(text_.size());
    std::string scratch;
    ForEachEntry([&](std::string_view entry) { list->Add(FoldCase(entry, cp, scratch)); });
    return list;
}

void ExclusionList::AddBatch(const std::string_view* lines, size_t count) {
    while (count > kBatch) {
        AddBatch(lines, kBatch);
        lines += kBatch;
        count -= kBatch;
    }
    // Grown first, so that the slots fetched are the ones used.
    while (2 * (size_ + count) > slotCount_) Grow();
    uint64_t hashes[kBatch];
    for (size_t i = 0; i < count; ++i) {
        hashes[i] = HashBytes(lines[i]);
        __builtin_prefetch(&slots_[Mark(hashes[i]) & mask_]);
    }
    for (size_t i = 0; i < count; ++i) Add(lines[i], hashes[i]);
}

void ExclusionList::Add(std::string_view line, uint64_t hash) {
    if (Contains(line, hash)) return;
    if (text_.size() >= UINT32_MAX - line.size() - 1) throw std::bad_alloc();
    // At most half the slots are used: a lookup that finds nothing ends soon.
    if (2 * (size_ + 1) > slotCount_) Grow();
    const auto offset = static_cast<uint32_t>(text_.size());
    char* end = text_.Extend(line.size() + 1);
    std::memcpy(end, line.data(), line.size());
    end[line.size()] = '\n';
    text_.Commit(line.size() + 1);
    size_t i = Mark(hash) & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = uint64_t{Mark(hash)} << 32 | (uint64_t{offset} + 1);
    ++size_;
}

ExclusionList::~ExclusionList() { UnmapPages(slots_, slotCount_ * sizeof(uint64_t)); }

void ExclusionList::Grow() {
    const size_t count = std::max<size_t>(512, 2 * slotCount_);
    // Fresh pages read as zeros: the new index needs no clearing.
    auto* slots = static_cast<uint64_t*>(MapPages(count * sizeof(uint64_t), true));
    const size_t mask = count - 1;
    for (size_t k = 0; k < slotCount_; ++k) {
        const uint64_t slot = slots_[k];
        if (slot == 0) continue;
        size_t i = SlotMark(slot) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
    UnmapPages(slots_, slotCount_ * sizeof(uint64_t));
    slots_ = slots;
    slotCount_ = count;
    mask_ = mask;
}

std::shared_ptr<const ExclusionList> ExclusionList::FromBytes(std::string_view bytes) {
    auto list = std::make_shared<ExclusionList>();
    const TextSummary summary = SummarizeText(bytes);
    // Each entry once, ended by a LF, so that the index needs only its offset.
    list->text_.Reserve(summary.text.size() + 1);
    while (list->slotCount_ < 2 * summary.lines) list->Grow();
    TextLines lines(summary.text, summary.hasNul);
    for (std::string_view line; lines.Next(line);) list->Add(line);
    return list;
}

}  // namespace sortwell

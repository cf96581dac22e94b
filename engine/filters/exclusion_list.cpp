#include "filters/exclusion_list.h"

#include <algorithm>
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
    list->text_.reserve(text_.size());
    std::string scratch;
    for (size_t start = 0; start < text_.size();) {
        const size_t end = text_.find('\n', start);
        list->Add(FoldCase(std::string_view(text_).substr(start, end - start), cp, scratch));
        start = end + 1;
    }
    return list;
}

void ExclusionList::Add(std::string_view line) {
    const uint64_t hash = HashBytes(line);
    if (Contains(line, hash)) return;
    if (text_.size() >= UINT32_MAX - line.size() - 1) throw std::bad_alloc();
    // At most half the slots are used: a lookup that finds nothing ends soon.
    if (2 * (size_ + 1) > slots_.size()) Grow();
    const auto offset = static_cast<uint32_t>(text_.size());
    text_.append(line);
    text_.push_back('\n');
    size_t i = Mark(hash) & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = uint64_t{Mark(hash)} << 32 | (uint64_t{offset} + 1);
    ++size_;
}

void ExclusionList::Grow() {
    std::vector<uint64_t> old(std::max<size_t>(16, 2 * slots_.size()), 0);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const uint64_t slot : old) {
        if (slot == 0) continue;
        size_t i = SlotMark(slot) & mask_;
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = slot;
    }
}

std::shared_ptr<const ExclusionList> ExclusionList::FromBytes(std::string_view bytes) {
    auto list = std::make_shared<ExclusionList>();
    const TextSummary summary = SummarizeText(bytes);
    // Each entry once, ended by a LF, so that the index needs only its offset.
    std::string& text = list->text_;
    text.reserve(summary.text.size() + 1);
    while (list->slots_.size() < 2 * summary.lines) list->Grow();
    TextLines lines(summary.text, summary.hasNul);
    for (std::string_view line; lines.Next(line);) list->Add(line);
    text.shrink_to_fit();
    return list;
}

}  // namespace sortwell

#include "filters/exclusion_list.h"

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
    list->entries_.reserve(entries_.size());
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
    if (entries_.contains(Key{line, hash})) return;
    if (text_.size() > UINT32_MAX - line.size() - 1) throw std::bad_alloc();
    const auto offset = static_cast<uint32_t>(text_.size());
    text_.append(line);
    text_.push_back('\n');
    entries_.insert(offset);
}

std::shared_ptr<const ExclusionList> ExclusionList::FromBytes(std::string_view bytes) {
    auto list = std::make_shared<ExclusionList>();
    const TextSummary summary = SummarizeText(bytes);
    // Each entry once, ended by a LF, so that the index needs only its offset.
    std::string& text = list->text_;
    text.reserve(summary.text.size() + 1);
    list->entries_.reserve(summary.lines);
    TextLines lines(summary.text, summary.hasNul);
    for (std::string_view line; lines.Next(line);) list->Add(line);
    text.shrink_to_fit();
    return list;
}

}  // namespace sortwell

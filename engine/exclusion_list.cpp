/*
 * Turns bytes into a set of distinct lines. Load and Folded both end in FromBytes, which copies
 * each new line into one text and indexes it by its 32-bit offset there.
 */
#include "exclusion_list.h"

#include <new>

#include "text_lines.h"

namespace sortwell {

std::shared_ptr<const ExclusionList> ExclusionList::Load(IFileSystem& fs, const std::string& path,
                                                         int& error) {
    static const std::atomic<bool> kNeverStop{false};
    auto bytes = ReadWholeFile(fs, path, error, kNeverStop);
    if (!bytes) return nullptr;
    return FromBytes(bytes->View());
}

std::shared_ptr<const ExclusionList> ExclusionList::Folded(CodePage cp) const {
    std::string folded;
    folded.reserve(text_.size());
    std::string scratch;
    for (size_t start = 0; start < text_.size();) {
        // Every entry in text_ ends with a LF, so the search always finds one; with npos, end + 1
        // would wrap to 0 and restart the loop.
        const size_t end = text_.find('\n', start);
        folded.append(FoldCase(std::string_view(text_).substr(start, end - start), cp, scratch));
        folded.push_back('\n');
        start = end + 1;
    }
    return FromBytes(folded);
}

std::shared_ptr<const ExclusionList> ExclusionList::FromBytes(std::string_view bytes) {
    auto list = std::make_shared<ExclusionList>();
    const TextSummary summary = SummarizeText(bytes);
    // Each entry once, ended by a LF, so that the index needs only its offset.
    std::string& text = list->text_;
    text.reserve(summary.text.size() + 1);
    list->entries_.reserve(summary.lines);
    TextLines lines(summary.text, summary.hasNul);
    for (std::string_view line; lines.Next(line);) {
        const uint64_t hash = HashBytes(line);
        if (list->entries_.contains(Key{line, hash})) continue;
        // For a 10-byte line the text may hold at most UINT32_MAX - 11 bytes, so its offset fits.
        if (text.size() > UINT32_MAX - line.size() - 1) throw std::bad_alloc();
        const auto offset = static_cast<uint32_t>(text.size());
        text.append(line);
        text.push_back('\n');
        list->entries_.insert(offset);
    }
    text.shrink_to_fit();
    return list;
}

}  // namespace sortwell

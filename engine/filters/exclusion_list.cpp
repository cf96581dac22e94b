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
    MakeRoom(count);
    uint64_t hashes[kBatch];
    for (size_t i = 0; i < count; ++i) {
        hashes[i] = HashBytes(lines[i]);
        index_.Prefetch(Bits(hashes[i]));
    }
    for (size_t i = 0; i < count; ++i) Add(lines[i], hashes[i]);
}

void ExclusionList::Add(std::string_view line, uint64_t hash) {
    if (text_.size() >= UINT32_MAX - line.size() - 1) throw std::bad_alloc();
    MakeRoom(1);
    const auto offset = static_cast<uint32_t>(text_.size());
    if (index_.ContainsOrAdd(Bits(hash), offset,
                             [&](uint64_t at) { return Holds(at, line); }))
        return;
    char* end = text_.Extend(line.size() + 1);
    std::memcpy(end, line.data(), line.size());
    end[line.size()] = '\n';
    text_.Commit(line.size() + 1);
    ++size_;
}

std::shared_ptr<const ExclusionList> ExclusionList::FromBytes(std::string_view bytes) {
    auto list = std::make_shared<ExclusionList>();
    const TextSummary summary = SummarizeText(bytes);
    // Each entry once, ended by a LF, so that the index needs only its offset.
    list->text_.Reserve(summary.text.size() + 1);
    list->MakeRoom(summary.lines);
    TextLines lines(summary.text, summary.hasNul);
    for (std::string_view line; lines.Next(line);) list->Add(line);
    return list;
}

}  // namespace sortwell

#include "exclusion_list.h"

#include "text_lines.h"

namespace sortwell {

std::shared_ptr<const ExclusionList> ExclusionList::Load(IFileSystem& fs, const std::string& path) {
    static const std::atomic<bool> kNeverStop{false};
    auto bytes = fs.ReadAll(path, IFileSystem::Access::Sequential, kNeverStop);
    if (!bytes) return nullptr;
    return FromBytes(std::move(*bytes));
}

std::shared_ptr<const ExclusionList> ExclusionList::FromBytes(FileBytes bytes) {
    auto list = std::make_shared<ExclusionList>();
    list->bytes_ = std::move(bytes);
    const TextSummary summary = SummarizeText(list->bytes_.View());
    list->entries_.reserve(summary.lines);
    TextLines lines(summary.text, summary.hasNul);
    for (std::string_view line; lines.Next(line);) list->entries_.insert(line);
    return list;
}

}  // namespace sortwell

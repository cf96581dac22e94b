// The exclusion-list loader: any bytes load, read in pieces or whole alike, every line of the
// file is an entry, and the folded list holds every entry folded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/exclusion_list.h"
#include "memory_files.h"
#include "text/text_lines.h"

using namespace sortwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::MemoryFiles files;
    files.files["exclude.txt"] = bytes;
    files.piece = 1 + (size % 7);
    int error = 0;
    auto list = ExclusionList::Load(files, "exclude.txt", error);
    if (!list || error != 0) std::abort();
    auto direct = ExclusionList::FromBytes(bytes);
    // Every line of the file, as the list reader cuts them, is an entry, also folded.
    const TextSummary summary = SummarizeText(bytes);
    for (CodePage cp : {CodePage::Gbk, CodePage::Utf8}) {
        auto folded = list->Folded(cp);
        std::string scratch;
        TextLines lines(summary.text, summary.hasNul);
        for (std::string_view line; lines.Next(line);) {
            if (!list->Contains(line) || !direct->Contains(line)) std::abort();
            if (!folded->Contains(FoldCase(line, cp, scratch))) std::abort();
        }
    }
    return 0;
}

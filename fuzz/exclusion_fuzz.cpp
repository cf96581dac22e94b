// The exclusion-list loader: any bytes load, every line of the file is an entry, and the
// folded list holds every entry folded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exclusion_list.h"
#include "memory_files.h"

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
    // Text mode: 0x1A ends the file, CR LF ends a line.
    std::string_view text(bytes);
    if (size_t eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
    for (CodePage cp : {CodePage::Gbk, CodePage::Utf8}) {
        auto folded = list->Folded(cp);
        std::string scratch;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
            if (line.find('\0') == std::string_view::npos) {
                if (!list->Contains(line) || !direct->Contains(line)) std::abort();
                if (!folded->Contains(FoldCase(line, cp, scratch))) std::abort();
            }
            start = end + 1;
        }
    }
    return 0;
}

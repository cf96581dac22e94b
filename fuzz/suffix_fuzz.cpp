// The code-page layer and the suffix matcher: character lengths, validity, case folding and
// the matcher against its plain definition.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/code_page.h"
#include "filters/suffix_filter.h"

using namespace sortwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const CodePage cp = data[0] & 1 ? CodePage::Utf8 : CodePage::Gbk;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The suffix up to the first 0xFF byte, the address after it.
    const size_t split = rest.find('\xFF');
    const std::string_view suffix = rest.substr(0, split);
    const std::string_view address =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    for (size_t pos = 0; pos < address.size();) {
        const size_t n = CharLength(address, pos, cp);
        if (n == 0 || pos + n > address.size()) std::abort();
        pos += n;
    }
    IsValidUtf8(rest);
    std::string scratch;
    const std::string_view folded = FoldCase(address, cp, scratch);
    if (folded.size() != address.size()) std::abort();
    if (!EqualFolded(address, folded, cp)) std::abort();
    const std::string lowered = LowerText(address, cp);

    const SuffixMatcher matcher(suffix, cp);
    if (matcher.Matches(address) != MatchesDeletedSuffix(address, suffix, cp)) std::abort();
    return 0;
}

/*
 * Tests whether an address contains a text past its first byte, ignoring letter case. An address
 * of plain ASCII is compared in place; one with a high byte is first lowered into scratch members,
 * together with a map of where its characters start. The scratch is reused from call to call, so
 * threads must not share one matcher.
 */
#include "filters/suffix_filter.h"

#include <cstring>

namespace sortwell {

namespace {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool HasHighByte(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

}  // namespace

SuffixMatcher::SuffixMatcher(std::string_view suffix, CodePage cp)
    : suffix_(LowerText(suffix, cp)), cp_(cp) {}

bool SuffixMatcher::MatchesAscii(std::string_view address) const {
    const size_t m = suffix_.size();
    // Reading the first byte relies on Matches having turned away an empty suffix.
    const char first = suffix_[0];
    for (size_t pos = 1; pos + m <= address.size(); ++pos) {
        if (LowerAscii(address[pos]) != first) continue;
        size_t i = 1;
        while (i < m && LowerAscii(address[pos + i]) == suffix_[i]) ++i;
        if (i == m) return true;
    }
    return false;
}

bool SuffixMatcher::Matches(std::string_view address) const {
    if (suffix_.empty() || address.size() <= suffix_.size()) {
        // A match needs at least one byte before it.
        return false;
    }
    if (!HasHighByte(address)) return MatchesAscii(address);

    lowered_.assign(address);
    boundary_.assign(address.size(), false);
    for (size_t pos = 0; pos < lowered_.size();) {
        const size_t len = CharLength(lowered_, pos, cp_);
        boundary_[pos] = true;
        // A longer character may have a byte from A to Z as its second byte; lowering that would
        // make it another character.
        if (len == 1) lowered_[pos] = LowerAscii(lowered_[pos]);
        pos += len;
    }
    const std::string_view haystack(lowered_);
    for (size_t pos = haystack.find(suffix_, 1); pos != std::string_view::npos;
         pos = haystack.find(suffix_, pos + 1)) {
        // A hit that starts inside a character is passed over, and the search resumes one byte
        // later.
        if (boundary_[pos]) return true;
    }
    return false;
}

bool MatchesDeletedSuffix(std::string_view address, std::string_view suffix, CodePage cp) {
    return SuffixMatcher(suffix, cp).Matches(address);
}

}  // namespace sortwell

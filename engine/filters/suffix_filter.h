// Drops lines whose address contains a text after its first character, ignoring letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"

namespace sortwell {

// Holds one suffix text, lowered once, and tests addresses against it.
class SuffixMatcher {
  public:
    SuffixMatcher() = default;
    SuffixMatcher(std::string_view suffix, CodePage cp);

    // True when the lowered suffix occurs in the lowered address at a character boundary
    // after the first byte. An empty suffix matches nothing.
    bool Matches(std::string_view address) const;

  private:
    bool MatchesAscii(std::string_view address) const;

    std::string suffix_;
    CodePage cp_ = CodePage::Gbk;
    mutable std::string lowered_;         // scratch: the lowered address
    mutable std::vector<bool> boundary_;  // scratch: where characters start
};

bool MatchesDeletedSuffix(std::string_view address, std::string_view suffix, CodePage cp);

}  // namespace sortwell

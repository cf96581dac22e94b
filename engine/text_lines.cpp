#include "text_lines.h"

#include <algorithm>

namespace sortwell {

size_t CountLines(std::string_view data) {
    if (data.empty()) return 0;
    const size_t ends = static_cast<size_t>(std::count(data.begin(), data.end(), '\n'));
    return data.back() == '\n' ? ends : ends + 1;
}

}  // namespace sortwell

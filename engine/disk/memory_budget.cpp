#include "disk/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace sortwell {

uint64_t DefaultMemoryBudget() {
    uint64_t budget = uint64_t{1} << 30;
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> name >> kib >> unit) {
        // Half of it: the rest stays for the system, the output's page cache and other programs.
        if (name == "MemAvailable:") {
            budget = kib * 1024 / 2;
            break;
        }
    }
    // Under a limit of address space (ulimit -v) a quarter of it: thread stacks, reserved
    // room of growing arrays and the blocks being read take address space too.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = std::min<uint64_t>(budget, limit.rlim_cur / 4);
    return std::max(kMinMemoryBudget, budget);
}

std::optional<uint64_t> ParseMemorySize(std::string_view text) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    unsigned shift = 0;
    if (i < text.size()) {
        switch (text[i]) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            default: return std::nullopt;
        }
        ++i;
        if (i < text.size() && (text[i] == 'b' || text[i] == 'B')) ++i;
    }
    if (i != text.size()) return std::nullopt;
    if (shift != 0 && value > (std::numeric_limits<uint64_t>::max() >> shift)) return std::nullopt;
    value <<= shift;
    if (value < kMinMemoryBudget) return std::nullopt;
    return value;
}

std::string DefaultTempParent() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return tmpdir;
    return "/tmp";
}

}  // namespace sortwell

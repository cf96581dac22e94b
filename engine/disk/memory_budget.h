// How much memory a job may hold for its records before it sorts them in runs on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sortwell {

// The smallest budget a job takes: small enough that tests force many runs on tiny inputs.
inline constexpr uint64_t kMinMemoryBudget = uint64_t{16} << 10;

// A share of the memory the system has available now (MemAvailable in /proc/meminfo; a
// fixed 1 GiB where that cannot be read), and of the address space a limit allows.
uint64_t DefaultMemoryBudget();

// A size as typed: digits with an optional K, M or G (powers of 1024, either case, an
// optional trailing B). Nullopt when it is not one or is below kMinMemoryBudget.
std::optional<uint64_t> ParseMemorySize(std::string_view text);

// Where a job's private folder of runs goes by default: $TMPDIR, else /tmp.
std::string DefaultTempParent();

}  // namespace sortwell

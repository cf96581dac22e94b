// Hashing of byte strings for the hash sets of the engine.
#pragma once

// Inlined: most keys are short addresses, where a call costs as much as the hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>
#include <string_view>

namespace sortwell {

inline size_t HashBytes(std::string_view bytes) {
    return static_cast<size_t>(XXH3_64bits(bytes.data(), bytes.size()));
}

struct ByteStringHash {
    size_t operator()(std::string_view bytes) const { return HashBytes(bytes); }
};

}  // namespace sortwell

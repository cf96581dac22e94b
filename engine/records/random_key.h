// A record's place in a shuffled order, from the job's seed and its number in reading order:
// the same permutation whether the records are held in memory or sorted in runs on disk.
#pragma once

#include <cstdint>

namespace sortwell {

inline uint64_t RandomKey(uint64_t seed, uint64_t seq) {
    auto mix = [](uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    return mix(seed ^ mix(seq + 0x9E3779B97F4A7C15ull));
}

}  // namespace sortwell

// Memory for the big arrays of a job (records, their lines, sort keys). Large blocks are
// mapped with transparent huge pages where the system allows it: the jobs touch them in
// random order, and huge pages save most of the page faults and TLB misses that costs.
#pragma once

#include <cstddef>
#include <new>

namespace sortwell {

void* AllocateLarge(size_t bytes);  // throws std::bad_alloc when out of memory
void FreeLarge(void* block, size_t bytes) noexcept;
// Grows or shrinks a block, keeping its bytes; a large block's pages are moved, not copied.
void* ResizeLarge(void* block, size_t oldBytes, size_t newBytes);

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const {
        return true;
    }
};

}  // namespace sortwell

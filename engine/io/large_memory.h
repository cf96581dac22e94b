// Memory for the big arrays of a job (records, their lines, sort keys). Large blocks are
// mapped with transparent huge pages where the system allows it: the jobs touch them in
// random order, and huge pages save most of the page faults and TLB misses that costs.
#pragma once

#include <cstddef>
#include <new>

namespace sortwell {

// Throws std::bad_alloc when out of memory. `hugePages`: worth it for blocks visited all over;
// a huge page is resident as soon as one byte of it is touched, so blocks that grow a little
// at a time without filling their room do better without.
void* AllocateLarge(size_t bytes, bool hugePages = true);
void FreeLarge(void* block, size_t bytes) noexcept;
// Grows or shrinks a block, keeping its bytes; a large block's pages are moved, not copied.
void* ResizeLarge(void* block, size_t oldBytes, size_t newBytes, bool hugePages = true);

// Pages mapped for a block of any size, grown by moving its pages: no heap, so nothing is left
// behind in it as the block grows. Sizes are rounded up to whole pages.
void* MapPages(size_t bytes, bool hugePages);
void* RemapPages(void* block, size_t oldBytes, size_t newBytes, bool hugePages);
void UnmapPages(void* block, size_t bytes) noexcept;
size_t PageRounded(size_t bytes);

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

/*
 * Hands out raw memory through two families of functions that throw std::bad_alloc on failure and
 * store no size with the block. The first takes small blocks from malloc and large ones from mmap,
 * picking the way back from the size alone, so callers must pass the exact size last asked for.
 * The second maps whole pages and, with huge pages wanted, aligns big blocks to 2 MiB. Blocks of
 * one family must not be released through the other.
 */
#include "io/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sortwell {

namespace {
constexpr size_t kLargeBlock = size_t{4} << 20;
}

void* AllocateLarge(size_t bytes, bool hugePages) {
    if (bytes < kLargeBlock) {
        // malloc(0) may return null, which would pass for a failure here.
        if (void* block = std::malloc(bytes ? bytes : 1)) return block;
        throw std::bad_alloc();
    }
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Only a hint: its result is ignored, as the block works with ordinary pages too.
    if (hugePages) ::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void FreeLarge(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargeBlock) {
        std::free(block);
    } else {
        ::munmap(block, bytes);
    }
}

// When this throws, the old block is still valid and still the caller's.
void* ResizeLarge(void* block, size_t oldBytes, size_t newBytes, bool hugePages) {
    if (!block) return AllocateLarge(newBytes, hugePages);
    if (oldBytes >= kLargeBlock && newBytes >= kLargeBlock) {
        void* moved = ::mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        if (hugePages && newBytes > oldBytes) ::madvise(moved, newBytes, MADV_HUGEPAGE);
        return moved;
    }
    if (oldBytes < kLargeBlock && newBytes < kLargeBlock) {
        void* moved = std::realloc(block, newBytes ? newBytes : 1);
        if (!moved) throw std::bad_alloc();
        return moved;
    }
    // The size crosses the threshold, so the block changes allocator and must be copied: growing 1
    // MiB to 8 MiB copies 1 MiB from the heap into a mapping.
    void* fresh = AllocateLarge(newBytes, hugePages);
    std::memcpy(fresh, block, oldBytes < newBytes ? oldBytes : newBytes);
    FreeLarge(block, oldBytes);
    return fresh;
}

// Rounds up: 1 gives 4096, 4096 stays, 4097 gives 8192, and 0 stays 0.
size_t PageRounded(size_t bytes) {
    constexpr size_t kPage = 4096;
    return (bytes + kPage - 1) / kPage * kPage;
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Pages at an address that is a multiple of the huge page size: only whole aligned huge pages
// can back a block, and a block that moves between aligned places keeps them.
void* MapAligned(size_t bytes) {
    const size_t span = bytes + kHugePage;
    void* raw =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(raw);
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    // With 4 MiB wanted and a start at 5 MiB, the span is 5 to 11; 6 to 10 is kept and both ends
    // are unmapped. The outer remainder makes the step 0 when the start is already aligned.
    char* const aligned = start + ((kHugePage - at % kHugePage) % kHugePage);
    if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
    char* const end = aligned + bytes;
    if (start + span > end) ::munmap(end, static_cast<size_t>(start + span - end));
    return aligned;
}

}  // namespace

void* MapPages(size_t bytes, bool hugePages) {
    const size_t rounded = PageRounded(bytes);
    void* block;
    if (hugePages && rounded >= kHugePage) {
        block = MapAligned(rounded);
    } else {
        block = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
    }
    if (hugePages) ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void* RemapPages(void* block, size_t oldBytes, size_t newBytes, bool hugePages) {
    if (!block) return MapPages(newBytes, hugePages);
    const size_t oldRounded = PageRounded(oldBytes), newRounded = PageRounded(newBytes);
    void* moved = MAP_FAILED;
    if (hugePages && newRounded >= kHugePage && newRounded > oldRounded) {
        // In place where the room after it is free; otherwise to a new aligned place.
        moved = ::mremap(block, oldRounded, newRounded, 0);
        if (moved == MAP_FAILED) {
            void* target = MapAligned(newRounded);
            // MREMAP_FIXED replaces the pages reserved at the target, so only a failed move has to
            // unmap them.
            moved = ::mremap(block, oldRounded, newRounded, MREMAP_MAYMOVE | MREMAP_FIXED,
                             target);
            if (moved == MAP_FAILED) ::munmap(target, newRounded);
        }
    } else {
        moved = ::mremap(block, oldRounded, newRounded, MREMAP_MAYMOVE);
    }
    if (moved == MAP_FAILED) throw std::bad_alloc();
    if (hugePages && newBytes > oldBytes) ::madvise(moved, newRounded, MADV_HUGEPAGE);
    return moved;
}

void UnmapPages(void* block, size_t bytes) noexcept {
    if (block) ::munmap(block, PageRounded(bytes));
}

}  // namespace sortwell

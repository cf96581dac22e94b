/*
 * Serves blocks in two ways. The Large functions take sizes under 4 MiB from the heap and others
 * from mmap; nothing records which, so the byte count passed back must be the one the block was
 * last given, as it alone picks the release. The Pages functions map at every size.
 */
#include "io/large_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace sortwell {

namespace {
constexpr size_t kLargeBlock = size_t{4} << 20;
}

void* AllocateLarge(size_t bytes) {
    if (bytes < kLargeBlock) {
        // Zero bytes become one, so a null from malloc can only mean failure.
        if (void* block = std::malloc(bytes ? bytes : 1)) return block;
        throw std::bad_alloc();
    }
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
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

void* ResizeLarge(void* block, size_t oldBytes, size_t newBytes) {
    if (!block) return AllocateLarge(newBytes);
    if (oldBytes >= kLargeBlock && newBytes >= kLargeBlock) {
        void* moved = ::mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        return moved;
    }
    if (oldBytes < kLargeBlock && newBytes < kLargeBlock) {
        void* moved = std::realloc(block, newBytes ? newBytes : 1);
        if (!moved) throw std::bad_alloc();
        return moved;
    }
    // The size crosses the threshold: from 3 MiB to 5 MiB, 3 MiB are copied from heap to pages.
    // The old block goes last, so a throw leaves it intact.
    void* fresh = AllocateLarge(newBytes);
    std::memcpy(fresh, block, oldBytes < newBytes ? oldBytes : newBytes);
    FreeLarge(block, oldBytes);
    return fresh;
}

size_t PageRounded(size_t bytes) {
    constexpr size_t kPage = 4096;
    // 5000 gives 9095 / 4096 = 2 pages, 8192 bytes; 0 stays 0, which mmap refuses, so MapPages(0)
    // throws.
    return (bytes + kPage - 1) / kPage * kPage;
}

void* MapPages(size_t bytes) {
    void* block = ::mmap(nullptr, PageRounded(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void* RemapPages(void* block, size_t oldBytes, size_t newBytes) {
    if (!block) return MapPages(newBytes);
    void* moved =
        ::mremap(block, PageRounded(oldBytes), PageRounded(newBytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
}

void UnmapPages(void* block, size_t bytes) noexcept {
    if (block) ::munmap(block, PageRounded(bytes));
}

}  // namespace sortwell

// Memory for the big arrays of a job (records, their lines, sort keys). Large blocks are
// mapped pages of their own, in small pages: on the virtual machines these jobs run on, a
// fresh huge page costs far more to fault in than the 512 small pages it stands for (the host
// backs it anew), more than its fewer TLB misses ever give back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace sortwell {

// Throws std::bad_alloc when out of memory.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* block, size_t bytes) noexcept;
// Grows or shrinks a block, keeping its bytes; a large block's pages are moved, not copied.
void* ResizeLarge(void* block, size_t oldBytes, size_t newBytes);

// Pages mapped for a block of any size, grown by moving its pages: no heap, so nothing is left
// behind in it as the block grows. Sizes are rounded up to whole pages.
void* MapPages(size_t bytes);
void* RemapPages(void* block, size_t oldBytes, size_t newBytes);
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

// A block of memory that grows in place where it can (its pages are moved, never copied).
template <typename T>
class GrowingArray {
  public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    ~GrowingArray() { UnmapPages(data_, capacity_ * sizeof(T)); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    // Elements the mapped pages hold; those past size() may be read, never relied on.
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    void Reserve(size_t count) {
        if (count <= capacity_) return;
        data_ = static_cast<T*>(
            RemapPages(data_, capacity_ * sizeof(T), count * sizeof(T)));
        capacity_ = PageRounded(count * sizeof(T)) / sizeof(T);
    }
    // Room for `count` more elements at the end; Commit makes them part of the array.
    T* Extend(size_t count) {
        if (size_ + count > capacity_) Reserve(std::max(size_ + count, capacity_ + capacity_ / 2));
        return data_ + size_;
    }
    void Commit(size_t count) { size_ += count; }
    void Append(const T* items, size_t count) {
        if (count == 0) return;
        std::memcpy(Extend(count), items, count * sizeof(T));
        size_ += count;
    }
    void Resize(size_t count) {
        Reserve(count);
        size_ = count;
    }
    // No elements, the pages kept for the ones added next: faulting them in again would cost
    // more than keeping them.
    void Empty() { size_ = 0; }
    void Clear() {
        UnmapPages(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

  private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace sortwell

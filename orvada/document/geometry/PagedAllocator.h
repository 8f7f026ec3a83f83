#pragma once

#include <cstddef>
#include <new>
#include <sys/mman.h>

namespace orvada {

// Allocates large arrays straight from the kernel, so that freeing one gives its memory back
// at once (the C library keeps freed blocks below a threshold that it raises as it goes, and
// a load's buffers would linger as its peak), and so that a reader can give back the part of
// a buffer it has copied on (releasePages). Small arrays come from the heap as usual. Leaves
// what it makes uninitialised: a buffer is written before it is read.
template <typename T> struct PagedAllocator
{
    using value_type = T;
    static constexpr std::size_t PagedBytes = std::size_t(1) << 20;
    static constexpr std::size_t HugePageBytes = std::size_t(4) << 20;

    PagedAllocator() = default;
    template <typename U> PagedAllocator(const PagedAllocator<U> &) { }

    T *allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < PagedBytes)
            return static_cast<T *>(::operator new(bytes));
        void *p
            = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        // Large pages where the kernel has them to give: a page fault a 2 MiB, not a 4 KiB.
        if (bytes >= HugePageBytes)
            ::madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < PagedBytes)
            ::operator delete(p);
        else
            ::munmap(p, bytes);
    }
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(static_cast<Args &&>(args)...);
    }

    bool operator==(const PagedAllocator &) const { return true; }
};

// Gives back the whole pages within [begin, end) of a buffer of capacity elements that a
// PagedAllocator made; they read as zero afterwards. Does nothing for a small buffer.
template <typename T>
void releasePages(const T *buffer, std::size_t capacity, const T *begin, const T *end)
{
    if (capacity * sizeof(T) < PagedAllocator<T>::PagedBytes)
        return;
    constexpr std::size_t Page = 4096;
    const auto first = (reinterpret_cast<std::size_t>(begin) + Page - 1) / Page * Page;
    const auto last = reinterpret_cast<std::size_t>(end) / Page * Page;
    (void)buffer;
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

} // namespace orvada

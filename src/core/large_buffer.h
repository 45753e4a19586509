// Working buffers of tens of megabytes that effects read at random places.
//
// LargeBufferAllocator gives a std::vector storage that the kernel may back with 2 MiB pages: a
// 12-megapixel plane then takes a few dozen page faults instead of thousands when it is first
// written, and random reads into it miss the address-translation cache far less often. Small
// buffers come from the ordinary heap. The contents are exactly those of an ordinary vector.
#pragma once

#include <QImage>

#include <cstddef>
#include <new>

namespace pictavo {

// At least `bytes` bytes, 2 MiB aligned when large (see largeBufferThreshold()); never null
// (throws std::bad_alloc). Release with freeLargeBuffer(p, bytes).
void* allocateLargeBuffer(std::size_t bytes);
void freeLargeBuffer(void* p, std::size_t bytes) noexcept;

template <class T> struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <class U> LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateLargeBuffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeLargeBuffer(p, n * sizeof(T)); }
    template <class U> bool operator==(const LargeBufferAllocator<U>&) const noexcept { return true; }
};

// Asks the processor to start fetching the cache line at p for a coming read; the random walks
// over large buffers issue it a few steps ahead of where they read.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// A premultiplied BGRA picture (uninitialised pixels) whose pixel memory comes from
// allocateLargeBuffer and is released with the last copy of the image. Null when it cannot be had.
QImage makeLargeSurfaceUninitialised(int width, int height);

} // namespace pictavo

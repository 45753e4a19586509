/*
 * Hands out working buffers in two ways, split at 4 MiB. Smaller requests come from operator new.
 * Larger ones are rounded up to whole 2 MiB pages, allocated 2 MiB aligned with aligned_alloc, and
 * on Linux marked for huge pages. The byte count passed to freeLargeBuffer therefore picks which
 * release matches. makeLargeSurfaceUninitialised wraps such a buffer in a QImage and stores the
 * pointer and size for the image's cleanup callback.
 */
#include "core/large_buffer.h"

#include "core/pixel.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pictavo {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this the heap's own pages are as good and nothing is rounded up.
constexpr std::size_t kLargeThreshold = std::size_t(4) << 20;

// Rounds up to a whole number of huge pages, so 5 MiB becomes 6 MiB; aligned_alloc needs the size
// to be a multiple of the alignment.
std::size_t roundedSize(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* allocateLargeBuffer(std::size_t bytes) {
    if (bytes < kLargeThreshold) return ::operator new(bytes == 0 ? 1 : bytes);
    // Keeps bytes + kHugePage - 1 in roundedSize from wrapping past the largest size_t.
    if (bytes > std::size_t(-1) - kHugePage) throw std::bad_alloc();
    const std::size_t size = roundedSize(bytes);
    void* p = std::aligned_alloc(kHugePage, size);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: without transparent huge pages the buffer is an ordinary one.
    (void)madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void freeLargeBuffer(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    // The same threshold test as in allocateLargeBuffer, so the caller must pass the byte count it
    // allocated with, or operator new memory would reach free.
    if (bytes < kLargeThreshold)
        ::operator delete(p);
    else
        std::free(p);
}

QImage makeLargeSurfaceUninitialised(int width, int height) {
    if (width <= 0 || height <= 0) return QImage();
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    // If width x height x 4 wrapped, dividing back no longer gives height, and the surface is
    // refused as null.
    if (bytes / 4 / std::size_t(width) != std::size_t(height)) return QImage();
    void* p = nullptr;
    try {
        p = allocateLargeBuffer(bytes);
    } catch (const std::bad_alloc&) {
        return QImage();
    }
    struct Block {
        void* p;
        std::size_t bytes;
    };
    // The cleanup callback receives one void*, so the pointer and its size travel together in this
    // heap block, which the callback deletes.
    auto* block = new Block{p, bytes};
    QImage image(
        static_cast<uchar*>(p), width, height, qsizetype(width) * 4, kPremultiplied,
        [](void* info) {
            auto* b = static_cast<Block*>(info);
            freeLargeBuffer(b->p, b->bytes);
            delete b;
        },
        block);
    if (image.isNull()) {
        freeLargeBuffer(p, bytes);
        delete block;
    }
    return image;
}

} // namespace pictavo

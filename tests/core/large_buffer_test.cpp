#include "core/large_buffer.h"

#include "core/pixel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace pictavo {
namespace {

using LargeBytes = std::vector<std::uint8_t, LargeBufferAllocator<std::uint8_t>>;

// Below and above the size from which buffers are page-aligned: each keeps its contents through
// growth, and a large one starts on a 2 MiB boundary.
TEST(LargeBuffer, VectorsKeepTheirContentsSmallOrLarge) {
    for (std::size_t size : {std::size_t(0), std::size_t(1000), std::size_t(5) << 20, std::size_t(9) << 20}) {
        SCOPED_TRACE(size);
        LargeBytes bytes(size);
        std::iota(bytes.begin(), bytes.end(), std::uint8_t(7));
        bytes.push_back(42); // reallocates: moves the contents into a new buffer
        ASSERT_EQ(bytes.size(), size + 1);
        for (std::size_t k = 0; k < size; k += 4099)
            ASSERT_EQ(bytes[k], std::uint8_t(7 + k));
        EXPECT_EQ(bytes.back(), 42);
        if (bytes.capacity() >= (std::size_t(4) << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % (std::uintptr_t(2) << 20), 0u);
        }
    }
}

TEST(LargeBuffer, SurfaceIsAWritablePictureThatOutlivesItsFirstHandle) {
    QImage copy;
    {
        QImage image = makeLargeSurfaceUninitialised(1500, 1200); // 7.2 MB: a large buffer
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(1500, 1200));
        EXPECT_EQ(image.format(), kPremultiplied);
        EXPECT_EQ(image.bytesPerLine(), 1500 * 4);
        image.fill(0xFF204060u);
        reinterpret_cast<TAlphaColor*>(image.scanLine(1199))[1499] = 0xFF010203u;
        copy = image; // shares the pixel memory
    }
    EXPECT_EQ(reinterpret_cast<const TAlphaColor*>(copy.constScanLine(0))[0], 0xFF204060u);
    EXPECT_EQ(reinterpret_cast<const TAlphaColor*>(copy.constScanLine(1199))[1499], 0xFF010203u);
    EXPECT_TRUE(makeLargeSurfaceUninitialised(0, 10).isNull());
    EXPECT_TRUE(makeLargeSurfaceUninitialised(10, -1).isNull());
}

} // namespace
} // namespace pictavo

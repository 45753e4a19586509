// gaussianBlurInto: the blur written into a picture the caller owns.
#include "core/pixel.h"
#include "core/raster.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

// Stripes and a gradient, so that any blur changes most pixels.
QImage stripes(int w, int h) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] =
                (x / 3 + y / 5) % 2 ? makeColor(255, 250, unsigned(4 * y), 20) : makeColor(200, 10, 60, 90);
    }
    return image;
}

TEST(GaussianBlurInto, OverwritesWhateverTheTargetHeldAndKeepsTheSource) {
    const QImage src = stripes(57, 43);
    const QImage source = src.copy();
    struct Case {
        float sx, sy;
        TileMode tile;
    };
    for (const Case& c : {Case{2.5f, 2.5f, TileMode::Clamp}, Case{40.0f, 40.0f, TileMode::Clamp},
                          Case{0.0f, 3.0f, TileMode::Decal}, Case{0.0f, 0.0f, TileMode::Decal}}) {
        const QImage expected = gaussianBlur(src, c.sx, c.sy, c.tile);
        QImage dst = makeSurface(57, 43);
        dst.fill(0xff00ff00u); // leftovers must not show through
        ASSERT_TRUE(gaussianBlurInto(src, dst, c.sx, c.sy, c.tile));
        EXPECT_EQ(dst, expected) << "sigma " << c.sx << ", " << c.sy;

        QImage shared = src; // shares the source's pixels: it must detach, not blur in place
        ASSERT_TRUE(gaussianBlurInto(src, shared, c.sx, c.sy, c.tile));
        EXPECT_EQ(shared, expected) << "sigma " << c.sx << ", " << c.sy;
        EXPECT_EQ(src, source) << "the source is untouched";
    }
}

TEST(GaussianBlurInto, RefusesATargetThatDoesNotFit) {
    const QImage src = stripes(20, 10);
    QImage wrongSize = makeSurface(20, 11);
    QImage straight(20, 10, QImage::Format_ARGB32);
    straight.fill(0xff123456u);
    const QImage straightBefore = straight.copy();
    EXPECT_FALSE(gaussianBlurInto(src, wrongSize, 2.0f, 2.0f));
    EXPECT_FALSE(gaussianBlurInto(src, straight, 2.0f, 2.0f));
    EXPECT_EQ(straight, straightBefore);
    QImage dst = makeSurface(20, 10);
    EXPECT_FALSE(gaussianBlurInto(QImage(), dst, 2.0f, 2.0f));
}

} // namespace
} // namespace pictavo

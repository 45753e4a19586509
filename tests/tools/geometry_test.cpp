/*
 * Tests the geometry tools: quarter-turn rotation checked pixel by pixel, mapping a selection on
 * screen through pan and zoom to a crop rectangle, cropping, Mitchell cubic resizing against a sum
 * computed in the test, size limits, and the aspect-locked size figures. The fixtures come from
 * numbered(), so a pixel that lands in the wrong place changes a compared value.
 */
#include "tools/geometry.h"

#include "support/mitchell_reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pictavo {
namespace {

// Every pixel distinct: value encodes its position, alpha varies so premultiplied values stay valid.
QImage numbered(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha runs 128..255, and each colour channel is taken modulo a, so no channel
            // exceeds alpha and the premultiplied value stays valid.
            const unsigned a = 128 + (x + y) % 128;
            reinterpret_cast<quint32*>(image.scanLine(y))[x] =
                (a << 24) | ((x % a) << 16) | ((y % a) << 8) | ((x * 7 + y) % a);
        }
    return image;
}

// Reads the raw 32-bit word, so comparisons are exact, alpha included; pixel() would
// unpremultiply.
quint32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// Clockwise sends (x, y) to (h - 1 - y, x), counter-clockwise to (y, w - 1 - x); the 1 x 5 and odd
// 130 x 67 sizes catch swapped or off-by-one indices.
TEST(RotateImage90, MapsEveryPixelByTheQuarterTurnFormula) {
    for (const QSize size : {QSize(3, 2), QSize(1, 5), QSize(130, 67)}) {
        const QImage src = numbered(size.width(), size.height());
        const int w = src.width(), h = src.height();
        const QImage cw = RotateImage90(src, RotateDirection::Clockwise);
        const QImage ccw = RotateImage90(src, RotateDirection::CounterClockwise);
        ASSERT_EQ(cw.size(), QSize(h, w));
        ASSERT_EQ(ccw.size(), QSize(h, w));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(at(cw, h - 1 - y, x), at(src, x, y)) << x << "," << y;
                ASSERT_EQ(at(ccw, y, w - 1 - x), at(src, x, y)) << x << "," << y;
            }
    }
}

TEST(RotateImage90, ThreeByTwoCornersLandWhereTheUserSeesThem) {
    const QImage src = numbered(3, 2);
    const QImage cw = RotateImage90(src, RotateDirection::Clockwise);
    EXPECT_EQ(at(cw, 1, 0), at(src, 0, 0)); // top-left goes to the top-right
    const QImage ccw = RotateImage90(src, RotateDirection::CounterClockwise);
    EXPECT_EQ(at(ccw, 0, 2), at(src, 0, 0)); // top-left goes to the bottom-left
}

// Four turns either way, or one turn and its opposite, must give back the same pixels.
TEST(RotateImage90, FourTurnsGiveBackThePictureAndOppositeTurnsCancel) {
    const QImage src = numbered(77, 41);
    for (const auto d : {RotateDirection::Clockwise, RotateDirection::CounterClockwise}) {
        QImage image = src;
        for (int k = 0; k < 4; ++k)
            image = RotateImage90(image, d);
        EXPECT_EQ(image, src);
    }
    EXPECT_EQ(
        RotateImage90(RotateImage90(src, RotateDirection::Clockwise), RotateDirection::CounterClockwise),
        src);
    // A null picture stays null.
    EXPECT_TRUE(RotateImage90(QImage(), RotateDirection::Clockwise).isNull());
}

struct CropCase {
    const char* name;
    QRectF selection;
    QPointF pan;
    float zoom;
    QRect expected;
};

// Zoom 0.5: left 20 / 0.5 = 40, width 41 / 0.5 = 82, height 82 clipped to 100 - 40 = 60. Partly
// off: x 0..50 less pan 10 is -10..40, clipped to 0..40.
TEST(CropRectFromSelection, TruncatesAndClipsToThePicture) {
    const QSize image(200, 100);
    const CropCase cases[] = {
        // zoom 2: 101 screen pixels give 50 image pixels; left = trunc((51 - 10) / 2) = 20.
        {"zoom 2", QRectF(51, 31, 101, 61), QPointF(10, 10), 2, QRect(20, 10, 50, 30)},
        {"one pixel inside at zoom 1", QRectF(11, 11, 198, 98), QPointF(10, 10), 1, QRect(1, 1, 198, 98)},
        {"partly left of and above the picture", QRectF(0, 0, 50, 40), QPointF(10, 20), 1,
         QRect(0, 0, 40, 20)},
        {"reaching past the right edge", QRectF(150, 0, 100, 50), QPointF(0, 0), 1, QRect(150, 0, 50, 50)},
        {"zoom 0.5", QRectF(20, 20, 41, 41), QPointF(0, 0), 0.5f, QRect(40, 40, 82, 60)},
        {"wholly off the picture", QRectF(300, 0, 50, 50), QPointF(0, 0), 1, QRect()},
    };
    for (const CropCase& c : cases) {
        const QRect r = cropRectFromSelection(c.selection, c.pan, c.zoom, image);
        // An empty result is checked with isEmpty only, since its position carries no meaning.
        if (c.expected.isEmpty())
            EXPECT_TRUE(r.isEmpty()) << c.name;
        else
            EXPECT_EQ(r, c.expected) << c.name;
    }
}

TEST(CropImage, CopiesTheRectangleAndRefusesAnEmptyOne) {
    const QImage src = numbered(20, 10);
    const QImage part = CropImage(src, QRect(3, 2, 5, 4));
    ASSERT_EQ(part.size(), QSize(5, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(at(part, x, y), at(src, x + 3, y + 2));
    // A rectangle wholly outside the 20 x 10 picture gives a null picture.
    EXPECT_TRUE(CropImage(src, QRect(30, 0, 5, 5)).isNull());
}

using test_reference::mitchell;

TEST(ResizeImage, SamplesWithMitchellsCubic) {
    // A horizontal ramp on one channel, opaque: the 2x enlargement of each output pixel is the
    // Mitchell-weighted sum of the clamped source row at the mapped centre.
    const int w = 8;
    QImage src(w, 1, QImage::Format_ARGB32_Premultiplied);
    const int values[w] = {0, 0, 255, 255, 40, 200, 10, 90};
    for (int x = 0; x < w; ++x)
        reinterpret_cast<quint32*>(src.scanLine(0))[x] = 0xFF000000u | quint32(values[x]);
    QString error;
    const QImage out = ResizeImage(src, QSize(16, 1), &error);
    ASSERT_FALSE(out.isNull()) << error.toStdString();
    ASSERT_EQ(out.size(), QSize(16, 1));
    for (int X = 0; X < 16; ++X) {
        // Output centre X + 0.5 maps back at half scale: X = 0 gives -0.25, so base is -1 and the
        // taps run -2..1.
        const double sx = (X + 0.5) / 2 - 0.5;
        const int base = int(std::floor(sx));
        double sum = 0, weights = 0;
        for (int k = base - 1; k <= base + 2; ++k) {
            const double wgt = mitchell(sx - k);
            // Taps before 0 or past w - 1 take the edge pixel.
            sum += wgt * values[std::clamp(k, 0, w - 1)];
            weights += wgt;
        }
        // Mitchell has negative lobes, so the sum can pass 0 or 255 next to the 0/255 steps;
        // channels stay in 0..255.
        const double expected = std::clamp(sum / weights, 0.0, 255.0);
        EXPECT_NEAR(double(at(out, X, 0) & 0xFF), expected, 1.0) << "x " << X;
        // An opaque source stays opaque.
        EXPECT_EQ(at(out, X, 0) >> 24, 0xFFu);
    }
}

TEST(ResizeImage, RefusesImpossibleSizesWithAMessage) {
    const QImage src = numbered(4, 4);
    // Zero and negative sides, a width past 20000, and 20000 x 20000, whose sides are allowed but
    // whose size is not.
    for (const QSize size : {QSize(0, 10), QSize(10, -1), QSize(20001, 10), QSize(20000, 20000)}) {
        QString error;
        EXPECT_TRUE(ResizeImage(src, size, &error).isNull()) << size.width() << "x" << size.height();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(resizeRefusal(QSize(16000, 16000)).isEmpty()); // 1 GiB exactly is allowed
}

TEST(ResizeFiguresTest, FollowTheAspectLock) {
    // 4000 x 3000: width 1000 gives height 750; 50 % gives 2000 x 1500.
    EXPECT_EQ(lockedHeightForWidth(4000, 3000, 1000), 750);
    EXPECT_EQ(lockedWidthForHeight(4000, 3000, 1500), 2000);
    const ResizeFigures half = lockedSizeForPercent(4000, 3000, 50);
    EXPECT_EQ(half.width, 2000);
    EXPECT_EQ(half.height, 1500);
    // Beyond the range the partner is clamped and the lock breaks.
    EXPECT_EQ(lockedHeightForWidth(100, 10000, 20000), 20000);
    // 4000 x 3000 is wider than the square box, so width sets the limit: 1000 x 750; the tall
    // picture swaps the roles.
    const ResizeFigures fit = fitSizeInBox(4000, 3000, QSize(1000, 1000));
    EXPECT_EQ(fit.width, 1000);
    EXPECT_EQ(fit.height, 750);
    const ResizeFigures tall = fitSizeInBox(3000, 4000, QSize(1000, 1000));
    EXPECT_EQ(tall.width, 750);
    EXPECT_EQ(tall.height, 1000);
    // Zero height gives aspect 1 rather than a division by zero.
    EXPECT_EQ(resizeAspect(10, 0), 1.0f);
}

} // namespace
} // namespace pictavo

/*
 * Checks Canvas against the direct drawImage function, gaussianBlur and QPainter. The tests cover
 * image draws under the save/restore transform stack with a paint, source-rect limits under
 * rotation, fills, strokes, anti-aliasing and dashes, blend modes of shapes, layers clipped to
 * their bounds, and image filters. The helpers read and write raw 32-bit premultiplied pixels, so
 * expected values are compared bit for bit unless a tolerance is given.
 */
#include "core/canvas.h"
#include "core/pixel.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <functional>

namespace pictavo {
namespace {

using u32 = std::uint32_t;

u32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const u32*>(image.constScanLine(y))[x];
}

// Stores f's value as is, with no conversion, so f must return premultiplied colours.
QImage filled(int w, int h, const std::function<u32(int, int)>& f) {
    QImage image(w, h, kPremultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<u32*>(image.scanLine(y))[x] = f(x, y);
    return image;
}

u32 opaque(u32 r, u32 g, u32 b) {
    return makeColor(255, r, g, b);
}

// Returns the largest difference over the four 8-bit channels, alpha included.
int difference(u32 a, u32 b) {
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return d;
}

QImage stampImage() {
    return filled(16, 16, [](int x, int y) {
        // Each colour channel (a, a/2, a/3) stays at or below alpha, so the value is valid
        // premultiplied. Example: at (3, 3), a = (48 + 21) % 256 = 69, giving channels 69, 34 and
        // 23.
        const u32 a = u32((x * 16 + y * 7) % 256);
        return makeColor(a, a, a / 2, a / 3);
    });
}

TEST(Canvas, ImageDrawsFollowTheTransformStackAndThePaint) {
    const QImage stamp = stampImage();
    QImage viaCanvas = makeSurface(64, 48);
    Paint paint;
    paint.setAlpha(128);
    paint.colorFilter = ColorFilter::blend(QColor(0, 200, 100), BlendMode::SrcIn);
    QTransform expected;
    {
        Canvas canvas(viaCanvas);
        canvas.save();
        canvas.translate(30, 20);
        canvas.rotate(30);
        canvas.scale(1.5, 1.5);
        // The matrix is captured before the draw, so the direct path can reproduce translate, then
        // rotate, then scale.
        expected = canvas.matrix();
        canvas.drawImage(stamp, -8, -8, Sampling::High, &paint);
        canvas.restore();
        EXPECT_TRUE(canvas.matrix().isIdentity());
        canvas.drawImage(stamp, 0, 0); // plain copy at the origin
    }
    QImage direct = makeSurface(64, 48);
    // QTransform multiplies row vectors, so the -8 offset is applied in the stamp's own
    // coordinates before the canvas matrix. The paint's alpha of 128 becomes an opacity of 128 /
    // 255.
    drawImage(direct, stamp, QTransform::fromTranslate(-8, -8) * expected, Sampling::High, paint.colorFilter,
              128 / 255.0f);
    drawImage(direct, stamp, QTransform(), Sampling::Low);
    EXPECT_EQ(viaCanvas, direct);
    // The rotated stamp spans about 17 pixels around (30, 20), so (3, 3) holds only the plain
    // copy.
    EXPECT_EQ(at(viaCanvas, 3, 3), at(stamp, 3, 3));
}

TEST(Canvas, ImageRectUnderRotationStaysInsideTheSourceRect) {
    // Only the red left half is the source rect, so any blue pixel in the output would mean
    // sampling read past the rect.
    const QImage src = filled(8, 4, [](int x, int) { return x < 4 ? opaque(255, 0, 0) : opaque(0, 0, 255); });
    QImage dst = makeSurface(60, 60);
    Canvas canvas(dst);
    canvas.translate(30, 30);
    canvas.rotate(33);
    for (Sampling s : {Sampling::Low, Sampling::Medium, Sampling::High})
        canvas.drawImageRect(src, QRectF(0, 0, 4, 4), QRectF(-20, -20, 40, 40), s);
    int red = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const u32 p = at(dst, x, y);
            // Only fully empty or pure red pixels are allowed: no blue from filtering across the
            // rect's edge and no partial edge coverage.
            ASSERT_TRUE(p == 0 || p == opaque(255, 0, 0)) << x << "," << y;
            red += p != 0;
        }
    // A 40 x 40 destination covers 1600 pixels; the 80 of slack absorbs the stair-stepped rotated
    // edges.
    EXPECT_NEAR(red, 1600, 80);
}

TEST(Canvas, ShapesFillStrokeAndAntiAlias) {
    QImage dst = makeSurface(20, 10);
    Canvas canvas(dst);
    canvas.clear(QColor(255, 255, 255));
    Paint fill;
    fill.color = QColor(255, 0, 0, 128);
    canvas.drawRect(QRectF(2, 2, 5, 4), fill);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool in = x >= 2 && x < 7 && y >= 2 && y < 6;
            // Half-transparent red over white: red stays 255, green and blue halve.
            ASSERT_EQ(at(dst, x, y), in ? opaque(255, 127, 127) : opaque(255, 255, 255)) << x << "," << y;
        }
    // Anti-aliased: a rectangle edge through the middle of a pixel covers it half.
    Paint smooth;
    smooth.antiAlias = true;
    // The paint's default colour is black, as the check at x = 12 shows. Pixel 10 spans 10 to 11,
    // and the edge at 10.5 covers half of it, so red falls to about 128.
    canvas.drawRect(QRectF(10.5, 2, 4, 4), smooth);
    EXPECT_NEAR(redOf(at(dst, 10, 3)), 128, 2);
    EXPECT_EQ(at(dst, 12, 3), opaque(0, 0, 0));
    // A dashed hairline: 3 on, 2 off.
    Paint dashed;
    dashed.style = Paint::Style::Stroke;
    dashed.dash = {3, 2};
    // A y of 8.5 centres the hairline on row 8, so each lit pixel is fully black.
    canvas.drawLine(QPointF(0, 8.5), QPointF(20, 8.5), dashed);
    for (int x = 0; x < 15; ++x)
        EXPECT_EQ(at(dst, x, 8) == opaque(0, 0, 0), x % 5 < 3) << x;
}

TEST(Canvas, BlendModesOfShapes) {
    const u32 backdrop = opaque(200, 100, 50);
    QImage dst = filled(20, 20, [&](int, int) { return backdrop; });
    Canvas canvas(dst);
    Paint multiply;
    multiply.color = QColor(128, 255, 0);
    multiply.blendMode = BlendMode::Multiply;
    canvas.drawRect(QRectF(0, 0, 5, 5), multiply);
    // Multiply gives 200 * 128/255 ≈ 100, 100 * 255/255 = 100 and 50 * 0 = 0.
    EXPECT_LE(difference(at(dst, 2, 2), opaque(100, 100, 0)), 1);
    // Color mode through coverage: inside a grey of the backdrop's luminosity, outside untouched.
    Paint colour;
    colour.color = QColor(90, 90, 90);
    colour.blendMode = BlendMode::Color;
    canvas.drawCircle(QPointF(12, 12), 4, colour);
    const u32 inside = at(dst, 12, 12);
    EXPECT_EQ(redOf(inside), greenOf(inside));
    // 0.3 * 200 + 0.59 * 100 + 0.11 * 50 = 124.5. The tolerance of 1 covers rounding either way.
    EXPECT_NEAR(redOf(inside), std::lround(0.3 * 200 + 0.59 * 100 + 0.11 * 50), 1);
    // Both sample points lie 5 pixels from the centre, beyond the radius of 4.
    EXPECT_EQ(at(dst, 17, 12), backdrop);
    EXPECT_EQ(at(dst, 12, 17), backdrop);
    // Modulate leaves pixels outside the shape alone too.
    Paint modulate;
    modulate.color = QColor(255, 0, 255);
    modulate.blendMode = BlendMode::Modulate;
    canvas.drawRect(QRectF(15, 0, 3, 3), modulate);
    // Modulate multiplies the channels: 200 * 1, 100 * 0, 50 * 1.
    EXPECT_EQ(at(dst, 16, 1), opaque(200, 0, 50));
    EXPECT_EQ(at(dst, 19, 1), backdrop);
    // A colour filter changes the paint's colour.
    Paint filtered;
    filtered.color = QColor(255, 0, 0);
    filtered.colorFilter = ColorFilter::blend(QColor(0, 0, 255), BlendMode::SrcIn);
    canvas.drawRect(QRectF(0, 15, 3, 3), filtered);
    EXPECT_EQ(at(dst, 1, 16), opaque(0, 0, 255));
}

TEST(Canvas, LayersCompositeWithTheirPaintWithinTheirBounds) {
    const QImage backdrop = filled(30, 30, [](int x, int y) { return opaque(u32(x * 8), u32(y * 8), 100); });
    QImage viaLayer = backdrop.copy();
    {
        Canvas canvas(viaLayer);
        Paint layerPaint;
        layerPaint.blendMode = BlendMode::Multiply;
        const QRectF bounds(0, 0, 20, 30);
        canvas.saveLayer(&bounds, &layerPaint);
        Paint fill;
        fill.color = QColor(250, 128, 60);
        // The layer's 20-pixel-wide bounds clip the fill to x 5..20, which is why the QPainter
        // reference fills a width of 15.
        canvas.drawRect(QRectF(5, 5, 20, 10), fill); // the part beyond x = 20 is cut by the bounds
        canvas.restore();
    }
    QImage direct = backdrop.copy();
    {
        QPainter painter(&direct);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(QRect(5, 5, 15, 10), QColor(250, 128, 60));
    }
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_LE(difference(at(viaLayer, x, y), at(direct, x, y)), 1) << x << "," << y;
    EXPECT_EQ(at(viaLayer, 22, 8), at(backdrop, 22, 8));
}

TEST(Canvas, ImageFilterAppliesToTheDrawBeforeBlending) {
    const QImage square = filled(30, 30, [](int x, int y) {
        return x >= 10 && x < 20 && y >= 10 && y < 20 ? opaque(255, 255, 255) : 0u;
    });
    QImage dst = makeSurface(30, 30);
    Canvas canvas(dst);
    Paint blurred;
    blurred.imageFilter = blurImageFilter(3, 3);
    canvas.drawImage(square, 0, 0, Sampling::Low, &blurred);
    // The canvas starts empty and the blur runs before compositing, so the result equals a Decal
    // blur, in which pixels outside the square count as transparent.
    EXPECT_EQ(dst, gaussianBlur(square, 3, 3, TileMode::Decal));

    // A sharpening convolution chained after a colour filter, as a photo adjustment uses them.
    QImage grey = filled(10, 10, [](int, int) { return opaque(100, 100, 100); });
    Canvas greyCanvas(grey);
    Paint chain;
    chain.imageFilter =
        composeImageFilters(convolutionImageFilter({0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, 0),
                            colorFilterImageFilter(ColorFilter::matrix(
                                {2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0})));
    chain.blendMode = BlendMode::Src;
    // A copy is drawn because the source must not be the same picture the canvas is writing into.
    greyCanvas.drawImage(grey.copy(), 0, 0, Sampling::Low, &chain);
    EXPECT_EQ(at(grey, 5, 5), opaque(200, 200, 200));
}

} // namespace
} // namespace pictavo

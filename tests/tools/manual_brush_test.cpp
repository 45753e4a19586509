// The manual brush's pixel rules on small fixtures: the stamp's shape, stamping along a stroke, the
// mask's bounds, the mapping from the view onto the picture, the enlarged rectangle, the blend
// formula, and painting an effect in through a mask with a recording test effect.
#include "tools/manual_brush.h"

#include "core/pixel.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace pictavo {
namespace {

int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]);
}

quint32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// ---- The stamp ---------------------------------------------------------------------------------------

// The alpha a stamp of radius r and the given softness should have at distance d from its centre
// (the gradient is opaque out to (1 - softness) r, then falls linearly to 0 at r).
double expectedStampAlpha(double d, double r, double softness) {
    if (d >= r) return 0;
    if (softness <= 0.01) return 255;
    const double inner = std::max(0.0, 1 - softness) * r;
    if (d <= inner) return 255;
    return 255 * (r - d) / (r - inner);
}

TEST(BuildStampImage, SizeAndRadialSoftnessFollowTheGradientStops) {
    const float size = 40;
    const double r = size / 2;
    for (float softness : {0.0f, 0.005f, 0.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "softness " << softness);
        const QImage stamp = BuildStampImage(size, softness);
        ASSERT_EQ(stamp.size(), QSize(42, 42));
        const double c = stamp.width() / 2.0;
        for (int y = 0; y < stamp.height(); ++y)
            for (int x = 0; x < stamp.width(); ++x) {
                const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
                // The rim's anti-aliasing and the gradient's 8-bit steps may differ a little.
                if (std::abs(d - r) < 1.0) continue;
                ASSERT_NEAR(alphaAt(stamp, x, y), expectedStampAlpha(d, r, softness), 4)
                    << "at " << x << "," << y << " (distance " << d << ")";
                const QRgb p = reinterpret_cast<const QRgb*>(stamp.constScanLine(y))[x];
                ASSERT_TRUE(qRed(p) == qAlpha(p) && qGreen(p) == qAlpha(p) && qBlue(p) == qAlpha(p))
                    << "white";
            }
    }
}

TEST(BuildStampImage, TinyAndZeroSizes) {
    EXPECT_EQ(BuildStampImage(0, 0.5f).size(), QSize(2, 2));
    EXPECT_EQ(GetMaskBounds(BuildStampImage(0, 0.5f)), QRect()) << "a brush of size 0 leaves no mark";
    EXPECT_EQ(BuildStampImage(1.4f, 0).size(), QSize(3, 3));
    EXPECT_EQ(BuildStampImage(500, 0).size(), QSize(502, 502));
}

// ---- Stamping along a stroke ---------------------------------------------------------------------------

// A 1 x 1 opaque stamp marks exactly the pixel under each stamp centre.
QImage dotStamp() {
    QImage dot = makeSurface(1, 1);
    dot.fill(0xFFFFFFFFu);
    return dot;
}

TEST(StrokeStamper, StampsEveryFifthOfTheBrushSizeAndWaitsForAFullStep) {
    const QImage dot = dotStamp();
    QImage canvas = makeSurface(40, 20);
    StrokeStamper stamper;
    const float brush = 10; // step 2
    stamper.stampAt(canvas, dot, {10.5, 10.5});
    EXPECT_EQ(stamper.stampTo(canvas, dot, brush, {11.5, 10.5}), 0) << "closer than a step";
    EXPECT_EQ(stamper.lastStamp(), QPointF(10.5, 10.5)) << "the last stamp stays";
    EXPECT_EQ(stamper.stampTo(canvas, dot, brush, {11.9, 10.5}), 0);
    // From the last stamp, not from the previous pointer: 10 pixels = 5 steps.
    EXPECT_EQ(stamper.stampTo(canvas, dot, brush, {20.5, 10.5}), 5);
    EXPECT_EQ(stamper.lastStamp(), QPointF(20.5, 10.5));
    for (int x = 0; x < 40; ++x) {
        const bool stamped = x >= 10 && x <= 20 && x % 2 == 0;
        EXPECT_EQ(alphaAt(canvas, x, 10), stamped ? 255 : 0) << "x " << x;
    }
    // 7 pixels = 3.5 steps: three stamps evenly spread, the last one on the pointer.
    EXPECT_EQ(stamper.stampTo(canvas, dot, brush, {20.5, 17.5}), 3);
    EXPECT_EQ(GetMaskBounds(canvas), QRect(QPoint(10, 10), QPoint(20, 17)));
    EXPECT_EQ(alphaAt(canvas, 20, 17), 255);

    // A tiny brush still steps by at least one pixel.
    QImage fine = makeSurface(20, 4);
    StrokeStamper small;
    small.stampAt(fine, dot, {0.5, 1.5});
    EXPECT_EQ(small.stampTo(fine, dot, 2, {0.9, 1.5}), 0);
    EXPECT_EQ(small.stampTo(fine, dot, 2, {5.5, 1.5}), 5);
    // Without a last stamp a point just stamps.
    small.forget();
    EXPECT_EQ(small.stampTo(fine, dot, 2, {15.5, 2.5}), 1);
    EXPECT_EQ(alphaAt(fine, 15, 2), 255);
}

TEST(StrokeStamper, OverlappingSoftStampsAddUpSourceOver) {
    const QImage stamp = BuildStampImage(20, 1);
    QImage canvas = makeSurface(40, 40);
    StrokeStamper stamper;
    stamper.stampAt(canvas, stamp, {20, 20});
    const int once = alphaAt(canvas, 26, 20);
    ASSERT_GT(once, 20);
    ASSERT_LT(once, 200);
    stamper.stampAt(canvas, stamp, {20, 20});
    EXPECT_NEAR(alphaAt(canvas, 26, 20), once + once * (255 - once) / 255.0, 1);
}

// ---- Mask bounds and the mapping onto the picture ------------------------------------------------------

TEST(GetMaskBounds, SmallestRectangleOfEveryVisiblePixel) {
    EXPECT_EQ(GetMaskBounds(QImage()), QRect());
    QImage mask = makeSurface(10, 8);
    EXPECT_EQ(GetMaskBounds(mask), QRect()) << "all transparent";
    mask.setPixel(3, 4, qRgba(1, 1, 1, 1)); // the faintest alpha counts
    EXPECT_EQ(GetMaskBounds(mask), QRect(3, 4, 1, 1));
    mask.setPixel(5, 2, 0xFFFFFFFFu);
    mask.setPixel(1, 7, 0x80808080u);
    EXPECT_EQ(GetMaskBounds(mask), QRect(QPoint(1, 2), QPoint(5, 7)));
    mask.setPixel(9, 0, 0xFFFFFFFFu);
    EXPECT_EQ(GetMaskBounds(mask), QRect(QPoint(1, 0), QPoint(9, 7)));
}

TEST(ImageMaskBounds, ViewBoundsMappedThroughPanAndZoomAndClippedToThePicture) {
    const QSize picture(100, 50);
    struct Case {
        QRect view;
        QPointF pan;
        float zoom;
        QRectF expected;
    };
    const Case cases[] = {
        {QRect(100, 60, 20, 10), {40, 20}, 2, QRectF(30, 20, 10, 5)},
        {QRect(10, 10, 5, 5), {10, 10}, 1, QRectF(0, 0, 5, 5)},
        {QRect(0, 0, 30, 30), {10, 10}, 1, QRectF(0, 0, 20, 20)},        // partly on the view's margin
        {QRect(0, 0, 5, 5), {10, 10}, 1, QRectF()},                      // wholly on the margin
        {QRect(105, 5, 40, 5), {0, 0}, 1, QRectF()},                     // right of the picture
        {QRect(5, 5, 10, 10), {-20.5, 0}, 0.5f, QRectF(51, 10, 20, 20)}, // fractional pan, zoomed out
        {QRect(), {0, 0}, 1, QRectF()},
    };
    for (const Case& c : cases) {
        const QRectF got = imageMaskBounds(c.view, c.pan, c.zoom, picture);
        EXPECT_EQ(got.isEmpty(), c.expected.isEmpty()) << "view " << c.view.x() << "," << c.view.y();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(got, c.expected) << "view " << c.view.x() << "," << c.view.y();
        }
    }
}

TEST(EnlargedEffectRect, OnePercentAndFourPixelsEachSideRoundedOutwardAndClipped) {
    const QSize picture(200, 100); // margins 6 across, 5 down
    const struct {
        QRectF bounds;
        QRect expected;
    } cases[] = {
        {QRectF(QPointF(50, 40), QPointF(60, 50)), QRect(44, 35, 22, 20)},
        {QRectF(QPointF(10.3, 20.7), QPointF(12.2, 22.1)), QRect(4, 15, 15, 13)},
        {QRectF(QPointF(1, 1), QPointF(3, 3)), QRect(0, 0, 9, 8)},             // clipped top-left
        {QRectF(QPointF(195, 90), QPointF(200, 100)), QRect(189, 85, 11, 15)}, // clipped bottom-right
        {QRectF(QPointF(0, 0), QPointF(200, 100)), QRect(0, 0, 200, 100)},     // the whole picture
        {QRectF(), QRect()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enlargedEffectRect(c.bounds, picture), c.expected)
            << c.bounds.x() << "," << c.bounds.y() << " " << c.bounds.width() << "x" << c.bounds.height();
    // 1 % of a large picture: 4000 x 3000 gives 44 and 34 pixels.
    EXPECT_EQ(enlargedEffectRect(QRectF(1000, 1000, 10, 10), {4000, 3000}), QRect(956, 966, 98, 78));
}

TEST(ImageSpaceMask, TheViewsMaskShiftedAndScaledOntoThePicture) {
    QImage view = makeSurface(60, 40);
    for (int y = 12; y < 20; ++y)
        for (int x = 14; x < 30; ++x)
            view.setPixel(x, y, qRgba(200, 200, 200, 200));
    // Zoom 1, whole-pixel pan: the same pixels, shifted by the pan.
    const QImage shifted = imageSpaceMask(view, {30, 20}, {10, 8}, 1);
    ASSERT_EQ(shifted.size(), QSize(30, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(at(shifted, x, y), at(view, x + 10, y + 8)) << x << "," << y;
    // Zoom 2: every picture pixel covers 2 x 2 view pixels; inside the block it is the block's value.
    const QImage zoomed = imageSpaceMask(view, {20, 15}, {10, 8}, 2);
    ASSERT_EQ(zoomed.size(), QSize(20, 15));
    EXPECT_EQ(alphaAt(zoomed, 4, 4), 200); // view (18..20, 16..18)
    EXPECT_EQ(alphaAt(zoomed, 1, 1), 0);   // view (12..14, 10..12)
    EXPECT_EQ(GetMaskBounds(zoomed), QRect(QPoint(2, 2), QPoint(9, 5)));
}

// ---- The blend ------------------------------------------------------------------------------------------

QImage opaqueGradient(QSize size, int seed) {
    QImage image = makeSurface(size.width(), size.height());
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 37 + seed * 11) & 255, (y * 53 + seed) & 255, (x * y + seed * 7) & 255));
    return image;
}

TEST(BlendThroughMask, EachPixelMovesFromBaseToEffectByOpacityTimesMask) {
    const QSize size(24, 16);
    const QImage base = opaqueGradient(size, 1);
    const QRect R(5, 3, 12, 9);
    const QImage effect = opaqueGradient(R.size(), 9);
    QImage mask = makeSurface(size.width(), size.height());
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int a = (x * 23 + y * 41) % 256;
            mask.setPixel(x, y, qRgba(a, a, a, a));
        }
    for (float opacity : {0.0f, 0.5f, 0.8f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "opacity " << opacity);
        const QImage out = blendThroughMask(base, effect, mask, R, opacity);
        ASSERT_EQ(out.size(), size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb b = base.pixel(x, y), o = out.pixel(x, y);
                ASSERT_EQ(qAlpha(o), 255);
                if (!R.contains(x, y)) {
                    ASSERT_EQ(o, b) << "outside the rectangle at " << x << "," << y;
                    continue;
                }
                const QRgb e = effect.pixel(x - R.x(), y - R.y());
                const double k = opacity * alphaAt(mask, x, y) / 255.0;
                auto expect = [&](int bc, int ec) { return bc + (ec - bc) * k; };
                ASSERT_NEAR(qRed(o), expect(qRed(b), qRed(e)), 2) << x << "," << y;
                ASSERT_NEAR(qGreen(o), expect(qGreen(b), qGreen(e)), 2) << x << "," << y;
                ASSERT_NEAR(qBlue(o), expect(qBlue(b), qBlue(e)), 2) << x << "," << y;
                if (opacity == 0) {
                    ASSERT_EQ(o, b);
                }
                if (opacity == 1 && alphaAt(mask, x, y) == 255) {
                    ASSERT_EQ(o, e);
                }
            }
    }
}

TEST(GreyscaleMask, GreyLevelIsTheMasksAlphaBothWays) {
    QImage grey(256, 2, QImage::Format_ARGB32);
    for (int v = 0; v < 256; ++v) {
        grey.setPixel(v, 0, qRgb(v, v, v));
        grey.setPixel(v, 1, qRgba(255, 255, 255, v)); // white fading out: over black
    }
    const QImage mask = maskFromGreyscale(grey);
    ASSERT_EQ(mask.format(), kPremultiplied);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(at(mask, v, 0), quint32(qRgba(v, v, v, v))) << v;
        EXPECT_EQ(alphaAt(mask, v, 1), v) << v;
    }
    const QImage back = greyscaleFromMask(mask);
    EXPECT_EQ(maskFromGreyscale(back), mask);
}

// ---- Painting an effect in through a mask ----------------------------------------------------------------

// A test effect: records what it was given and paints the inverse of its source over what Dest held.
struct Seen {
    QSize source, dest;
    QImage destAtStart, base;
    int calls = 0;
} seen;

void recordingInvert(const QImage& Source, QImage& Dest, int, int, int, int, int, bool, EffectContext& ctx) {
    ++seen.calls;
    seen.source = Source.size();
    seen.dest = Dest.size();
    seen.destAtStart = Dest.copy();
    seen.base = ctx.baseImage();
    ctx.CheckCancellation();
    for (int y = 0; y < Source.height(); ++y)
        for (int x = 0; x < Source.width(); ++x)
            Dest.setPixel(x, y, Source.pixel(x, y) ^ 0x00FFFFFFu);
}

const EffectEntry kTestEffects[] = {
    {7, "Invert", recordingInvert, {{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}}}},
};

TEST(PaintEffectThroughMask, RendersOnTheEnlargedRectangleFromTheSourceOverTheResultsPart) {
    const QSize size(200, 100);
    const QImage source = opaqueGradient(size, 2);
    const QImage base = opaqueGradient(size, 5); // the displayed result differs from the source
    QImage mask = makeSurface(size.width(), size.height());
    for (int y = 40; y < 50; ++y)
        for (int x = 50; x < 60; ++x)
            mask.setPixel(x, y, 0xFFFFFFFFu);
    HeadlessHost host;
    host.load(base);
    EffectRunner runner(host, kTestEffects);
    seen = {};
    const MaskedEffectResult r =
        paintEffectThroughMask(runner, source, base, mask, QRectF(GetMaskBounds(mask)), {7, {}, 0.5f, {}});
    ASSERT_EQ(r.status, MaskedEffectStatus::Painted);
    const QRect R(44, 35, 22, 20);
    EXPECT_EQ(r.rect, R);
    EXPECT_EQ(seen.source, R.size());
    EXPECT_EQ(seen.dest, R.size());
    EXPECT_EQ(seen.destAtStart, source.copy(R)) << "the canvas starts as the source's part";
    EXPECT_EQ(seen.base, base.copy(R)) << "effects paint over the result's part";
    QImage rendering = source.copy(R);
    for (int y = 0; y < R.height(); ++y)
        for (int x = 0; x < R.width(); ++x)
            rendering.setPixel(x, y, rendering.pixel(x, y) ^ 0x00FFFFFFu);
    EXPECT_EQ(r.result, blendThroughMask(base, rendering, mask, R, 0.5f));
    // After the call the effects see the displayed picture again.
    runner.ProcessEffectOnSurface(source, rendering, 7, 0, 0, 0, 0, 0);
    EXPECT_EQ(seen.base, base);

    // A mask on nothing of the picture does nothing.
    seen = {};
    EXPECT_EQ(
        paintEffectThroughMask(runner, source, base, makeSurface(200, 100), QRectF(), {7, {}, 1, {}}).status,
        MaskedEffectStatus::NothingToDo);
    EXPECT_EQ(seen.calls, 0);
}

TEST(PaintEffectThroughMask, CancellationLeavesBySilentAbortAndClearsTheBaseImage) {
    const QImage picture = opaqueGradient({40, 30}, 3);
    QImage mask = makeSurface(40, 30);
    mask.fill(0xFFFFFFFFu);
    HeadlessHost host;
    host.load(picture);
    EffectRunner runner(host, kTestEffects);
    runner.requestCancel();
    EXPECT_THROW(paintEffectThroughMask(runner, picture, picture.copy(1, 1, 40, 30), mask,
                                        QRectF(0, 0, 40, 30), {7, {}, 1, {}}),
                 SilentAbort);
    runner.clearCancelRequest();
    QImage dest;
    runner.ProcessEffectOnSurface(picture, dest, 7, 0, 0, 0, 0, 0);
    EXPECT_EQ(seen.base, picture) << "the base image of the cancelled call is gone";
}

} // namespace
} // namespace pictavo

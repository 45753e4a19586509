/*
 * Checks the four combine modes. CombineImages lays a blend picture, scaled by an amount, over the
 * base from the top-left corner, working on premultiplied pixels and returning a new premultiplied
 * picture of the base's size; drawCombinedView paints that same result into a view rectangle,
 * scaled if needed. Identity cases are compared exactly, the general case against a floating-point
 * formula per channel within 1.5 units, and the view against src-over of the whole result onto the
 * view's background. combineModeFromName maps the modes' names, in any case, back to modes.
 */
#include "tools/combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace pictavo {
namespace {

// Raw 32-bit pixel, compared with packed premultiplied ARGB values.
quint32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// Opaque, every pixel a different colour.
QImage opaqueColours(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<quint32*>(image.scanLine(y))[x] =
                qRgba((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * 13 + y * 3 + 40) % 256, 255);
    return image;
}

// Premultiplied pixels with alpha from 40 to 255, so that the modes' alpha terms show.
QImage translucentColours(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha is 40 plus 0..215, so it runs from 40 to 255.
            const int a = 40 + (x * 29 + y * 17 + seed * 7) % 216;
            // Each channel is taken modulo a + 1, so it never exceeds alpha and the pixel is a
            // valid premultiplied value.
            auto c = [&](int k) { return (x * k + y * (k + 3) + seed) % (a + 1); };
            reinterpret_cast<quint32*>(image.scanLine(y))[x] = qRgba(c(31), c(13), c(53), a);
        }
    return image;
}

QImage filled(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Premultiplied src-over per byte, alpha included: s + d(255 − sa)/255, rounded to nearest by the
// +127; a source of 0 with alpha 0 returns d unchanged.
quint32 srcOverReference(quint32 s, quint32 d) {
    const int sa = qAlpha(s);
    quint32 out = 0;
    for (const int shift : {24, 16, 8, 0}) {
        const int sc = (s >> shift) & 255, dc = (d >> shift) & 255;
        out |= quint32(sc + (dc * (255 - sa) + 127) / 255) << shift;
    }
    return out;
}

struct IdentityCase {
    const char* name;
    CombineMode mode;
    float amount;
    // Builds the blend picture from the base's size, so that solid fills match it.
    std::function<QImage(QSize)> blend;
    bool showsBlend; // the overlap shows the blend picture itself rather than the base
};

TEST(CombineImages, ModeIdentitiesOnAnOpaqueBase) {
    const QImage base = opaqueColours(23, 17);
    const QImage other = translucentColours(23, 17, 5);
    // Multiply with opaque white: with s = sa = da = 1 the formula gives 0 + 0 + d = d; at 37%, s
    // = sa = 0.37 gives d·0.63 + 0.37·d = d again. Lighten with black gives d + 0 − min(0, d·sa) =
    // d.
    const IdentityCase cases[] = {
        {"normal at 100% shows the blend", CombineMode::Normal, 1.0f,
         [&](QSize) { return opaqueColours(23, 17).mirrored(true, false); }, true},
        {"normal at 0% keeps the base", CombineMode::Normal, 0.0f, [&](QSize) { return other; }, false},
        {"multiply at 0% keeps the base", CombineMode::Multiply, 0.0f, [&](QSize) { return other; }, false},
        {"multiply with white keeps the base", CombineMode::Multiply, 1.0f,
         [](QSize s) { return filled(s.width(), s.height(), 0xFFFFFFFF); }, false},
        {"multiply with white at 37% keeps the base", CombineMode::Multiply, 0.37f,
         [](QSize s) { return filled(s.width(), s.height(), 0xFFFFFFFF); }, false},
        {"darken with white keeps the base", CombineMode::Darken, 1.0f,
         [](QSize s) { return filled(s.width(), s.height(), 0xFFFFFFFF); }, false},
        {"lighten with black keeps the base", CombineMode::Lighten, 1.0f,
         [](QSize s) { return filled(s.width(), s.height(), 0xFF000000); }, false},
        {"lighten with black at 60% keeps the base", CombineMode::Lighten, 0.6f,
         [](QSize s) { return filled(s.width(), s.height(), 0xFF000000); }, false},
        {"fully transparent blend keeps the base", CombineMode::Normal, 1.0f,
         [](QSize s) { return filled(s.width(), s.height(), 0); }, false},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Converted before use so that the expected picture compares with the output word for
        // word.
        const QImage blend = c.blend(base.size()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage out = CombineImages(base, blend, c.amount, c.mode);
        ASSERT_EQ(out.size(), base.size());
        // Every pixel must equal the expected picture exactly, with no rounding allowance.
        const QImage& expected = c.showsBlend ? blend : base;
        for (int y = 0; y < base.height(); ++y)
            for (int x = 0; x < base.width(); ++x)
                ASSERT_EQ(at(out, x, y), at(expected, x, y)) << x << "," << y;
    }
}

// The separable modes on premultiplied colours in 0..1 (s over d, s already scaled by the amount).
double reference(CombineMode mode, double s, double sa, double d, double da) {
    // Darken takes the larger of s·da and d·sa out of the sum and Lighten the smaller; for opaque
    // pixels this gives min(s, d) and max(s, d). Applied to the alpha byte, Normal gives sa + da(1
    // − sa).
    switch (mode) {
    case CombineMode::Normal:
        return s + d * (1 - sa);
    case CombineMode::Multiply:
        return s * (1 - da) + d * (1 - sa) + s * d;
    case CombineMode::Darken:
        return s + d - std::max(s * da, d * sa);
    case CombineMode::Lighten:
        return s + d - std::min(s * da, d * sa);
    }
    // Reached only for values outside the four modes.
    return 0;
}

TEST(CombineImages, EveryModeFollowsItsFormulaOnTranslucentPictures) {
    const QImage base = translucentColours(19, 13, 1);
    const QImage blend = translucentColours(19, 13, 9);
    // Casting 0..3 relies on the modes and combineModeNames sharing that order.
    for (int m = 0; m < 4; ++m)
        for (const float amount : {1.0f, 0.5f, 0.2f}) {
            const auto mode = CombineMode(m);
            SCOPED_TRACE(combineModeNames()[m].toStdString() + " at " + std::to_string(amount));
            const QImage out = CombineImages(base, blend, amount, mode);
            ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
            // The reference uses the amount rounded to a step of 1/255: 0.5 becomes 128/255 ≈
            // 0.502 and 0.2 becomes 51/255.
            const double a = std::lround(amount * 255) / 255.0;
            for (int y = 0; y < base.height(); ++y)
                for (int x = 0; x < base.width(); ++x) {
                    const quint32 s = at(blend, x, y), d = at(base, x, y), r = at(out, x, y);
                    const double sa = qAlpha(s) / 255.0 * a, da = qAlpha(d) / 255.0;
                    for (const int shift : {24, 16, 8, 0}) {
                        // The blend's colour and alpha are both scaled by the amount; the base's
                        // are used as stored.
                        const double sc = ((s >> shift) & 255) / 255.0 * a, dc = ((d >> shift) & 255) / 255.0;
                        const double want = reference(mode, sc, sa, dc, da) * 255;
                        // 1.5 units allows for rounding in 8-bit arithmetic.
                        ASSERT_NEAR(double((r >> shift) & 255), want, 1.5)
                            << "pixel " << x << "," << y << " byte " << shift / 8;
                    }
                }
        }
}

TEST(CombineImages, ABlendOfAnotherSizeCoversOnlyTheTopLeftOverlap) {
    const QImage base = opaqueColours(20, 12);
    const QImage red = filled(1, 1, 0xFFFF0000);
    struct Case {
        QSize blendSize;
        QSize covered;
    } cases[] = {{{7, 5}, {7, 5}}, {{35, 30}, {20, 12}}, {{35, 4}, {20, 4}}, {{1, 1}, {1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blendSize.width() << "x" << c.blendSize.height());
        // Scaling a 1 by 1 red pixel gives a solid red picture of any size.
        const QImage blend = red.scaled(c.blendSize);
        const QImage out = CombineImages(base, blend, 1.0f, CombineMode::Normal);
        ASSERT_EQ(out.size(), base.size()); // the result keeps the base's size
        for (int y = 0; y < base.height(); ++y)
            for (int x = 0; x < base.width(); ++x) {
                const bool inside = x < c.covered.width() && y < c.covered.height();
                // Opaque red at full amount in Normal mode replaces the base exactly inside the
                // overlap, and the base is untouched outside it.
                ASSERT_EQ(at(out, x, y), inside ? 0xFFFF0000u : at(base, x, y)) << x << "," << y;
            }
    }
}

TEST(CombineImages, AcceptsPicturesThatAreNotPremultipliedAndLeavesTheInputsAlone) {
    QImage base(4, 3, QImage::Format_RGB32);
    base.fill(qRgb(200, 100, 50));
    QImage blend(4, 3, QImage::Format_ARGB32); // straight alpha: half-transparent white
    blend.fill(qRgba(255, 255, 255, 128));
    const QImage baseBefore = base.copy(), blendBefore = blend.copy();
    const QImage out = CombineImages(base, blend, 1.0f, CombineMode::Normal);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    // 128/255 of white over the base colour.
    const quint32 p = at(out, 2, 1);
    EXPECT_EQ(qAlpha(p), 255);
    // Half-transparent white adds 128/255 of the gap to white: 200 + 55·128/255 ≈ 227.6 for red
    // and 50 + 205·128/255 ≈ 152.9 for blue.
    EXPECT_NEAR(qRed(p), 200 + (255 - 200) * 128 / 255.0, 1);
    EXPECT_NEAR(qBlue(p), 50 + (255 - 50) * 128 / 255.0, 1);
    // The inputs are compared with copies made before the call, so any conversion must work on
    // copies.
    EXPECT_EQ(base, baseBefore);
    EXPECT_EQ(blend, blendBefore);
}

TEST(CombineImages, MissingPicturesAreRefusedWithTheirMessage) {
    QString error;
    EXPECT_TRUE(
        CombineImages(QImage(), filled(2, 2, 0xFF000000), 0.5f, CombineMode::Normal, &error).isNull());
    // The base is checked first, and each message names the picture that is missing.
    EXPECT_EQ(error, QStringLiteral("No base image loaded."));
    EXPECT_TRUE(
        CombineImages(filled(2, 2, 0xFF000000), QImage(), 0.5f, CombineMode::Normal, &error).isNull());
    EXPECT_EQ(error, QStringLiteral("No blend image selected."));
}

TEST(DrawCombinedView, ShowsTheBlendResultWhereverThePictureLies) {
    const QImage base = translucentColours(40, 30, 2), blend = opaqueColours(25, 50);
    for (int m = 0; m < 4; ++m) {
        const auto mode = CombineMode(m);
        SCOPED_TRACE(combineModeNames()[m].toStdString());
        // The whole result at the same amount is the reference the view must reproduce.
        const QImage whole = CombineImages(base, blend, 0.4f, mode);
        // One view pixel per picture pixel, the picture partly outside the view: exactly its pixels.
        QImage view(32, 24, QImage::Format_ARGB32_Premultiplied);
        view.fill(0xFF2A2A2A);
        // The target rectangle has the picture's own size, so view pixel (x, y) shows picture
        // pixel (x + 5, y − 3); with the view 32 wide, x + 5 < 40 always holds, and only the rows
        // above 3 fall outside.
        drawCombinedView(view, base, blend, 0.4f, mode, QRectF(-5, 3, 40, 30));
        for (int y = 0; y < view.height(); ++y)
            for (int x = 0; x < view.width(); ++x) {
                const bool inside = y >= 3 && x + 5 < 40;
                const quint32 want =
                    inside ? srcOverReference(at(whole, x + 5, y - 3), 0xFF2A2A2A) : 0xFF2A2A2A;
                ASSERT_EQ(at(view, x, y), want) << x << "," << y;
            }
    }
    // Without a blend picture the view shows the base (the right button held).
    QImage view(40, 30, QImage::Format_ARGB32_Premultiplied);
    view.fill(0);
    drawCombinedView(view, base, QImage(), 1.0f, CombineMode::Normal, QRectF(0, 0, 40, 30));
    // On a fully transparent view, src-over leaves the base's pixels exactly.
    EXPECT_EQ(view, base);
}

TEST(DrawCombinedView, ScaledViewMatchesTheScaledResultOnFlatAreas) {
    // Two flat halves: away from the seam, resampling is exact, so the view equals the result.
    QImage base(60, 40, QImage::Format_ARGB32_Premultiplied);
    base.fill(0xFF804020);
    const QImage blend = filled(30, 40, 0xFF2060C0);
    // The blend covers the left 30 columns, so the seam lies at picture x = 30, which is view x =
    // 75 at the 2.5 scale.
    const QImage whole = CombineImages(base, blend, 0.7f, CombineMode::Multiply);
    QImage view(150, 100, QImage::Format_ARGB32_Premultiplied);
    view.fill(0);
    drawCombinedView(view, base, blend, 0.7f, CombineMode::Multiply, QRectF(0, 0, 150, 100));
    // Every pixel well inside a flat half has the same value, so the view pixel and the picture
    // pixel need only lie on the same side of the seam, not map onto each other.
    EXPECT_EQ(at(view, 20, 50), at(whole, 5, 20));   // under the blend
    EXPECT_EQ(at(view, 130, 50), at(whole, 55, 20)); // base alone
}

TEST(CombineModeFromName, NamesOfTheListInAnyCase) {
    EXPECT_EQ(combineModeFromName(QStringLiteral("normal")), CombineMode::Normal);
    EXPECT_EQ(combineModeFromName(QStringLiteral("MULTIPLY")), CombineMode::Multiply);
    EXPECT_EQ(combineModeFromName(QStringLiteral("Darken")), CombineMode::Darken);
    EXPECT_EQ(combineModeFromName(QStringLiteral("lighten")), CombineMode::Lighten);
    // A name outside the four modes gives no mode.
    EXPECT_EQ(combineModeFromName(QStringLiteral("screen")), std::nullopt);
}

} // namespace
} // namespace pictavo

/*
 * Tests for the raster routines against references computed in the test. They cover drawImage and
 * drawImageRect under each Sampling level, blend modes checked against double-precision formulas
 * and QPainter, layers, nine-patches, colour matrices and blend colours, Gaussian blur, drop
 * shadows and 3x3 convolution. Inputs are premultiplied images filled pixel by pixel through
 * makeImage, mostly from randomImage's fixed LCG, so runs repeat exactly. Checks read raw 32-bit
 * words with pixelAt and compare them exactly or within a stated channel tolerance, and
 * validPremultiplied catches colour above alpha. Several tests run the same operation again under
 * SerialScope and require identical images.
 */
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/raster.h"
#include "core/raster_internal.h"

#include "support/mitchell_reference.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace pictavo {
namespace {

using u32 = std::uint32_t;

// Reads one pixel as its raw word. Nothing is checked, so the image must be 32 bits per pixel and
// (x, y) must lie inside it.
u32 pixelAt(const QImage& image, int x, int y) {
    return reinterpret_cast<const u32*>(image.constScanLine(y))[x];
}

// Calls f once per pixel in row order, and f must return valid premultiplied words because the
// image is tagged premultiplied.
QImage makeImage(int w, int h, const std::function<u32(int, int)>& f) {
    QImage image(w, h, kPremultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<u32*>(image.scanLine(y))[x] = f(x, y);
    return image;
}

// Valid premultiplied pixels with every alpha from 0 to 255, from a fixed LCG.
QImage randomImage(int w, int h, std::uint32_t seed) {
    // seed is captured by reference and advanced four times per pixel, so the picture depends on
    // makeImage visiting rows in order. Each colour byte is next() * a / 255, floored, so it never
    // exceeds the alpha a.
    return makeImage(w, h, [&](int, int) {
        auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
        const u32 a = next();
        return makeColor(a, next() * a / 255, next() * a / 255, next() * a / 255);
    });
}

u32 opaque(u32 r, u32 g, u32 b) {
    return makeColor(255, r, g, b);
}

std::string hex(u32 p) {
    char text[16];
    // Eight hex digits and the terminator fit in the 16-byte buffer.
    std::snprintf(text, sizeof text, "%08X", p);
    return text;
}

// In premultiplied form no colour channel can exceed alpha, so any channel above it exposes
// rounding or cubic overshoot.
bool validPremultiplied(u32 p) {
    const u32 a = alphaOf(p);
    return redOf(p) <= a && greenOf(p) <= a && blueOf(p) <= a;
}

// Returns the largest absolute difference over all four bytes, alpha included, used as the
// tolerance measure against references.
int maxChannelDifference(u32 a, u32 b) {
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return d;
}

const char* name(Sampling s) {
    return s == Sampling::Low ? "low" : s == Sampling::Medium ? "medium" : "high";
}

// --- drawImage: geometry ---------------------------------------------------------------------------

class DrawImageSampling : public ::testing::TestWithParam<Sampling> {};

TEST_P(DrawImageSampling, IdentityAndIntegerTranslationCopyPixelsExactly) {
    // The identity must copy the pixels exactly in every sampling mode, so no filter may soften an
    // aligned image. The translation (5, -3) puts source (x - 5, y + 3) at (x, y), and uncovered
    // pixels stay 0.
    const QImage src = randomImage(37, 23, 7);
    QImage dst = makeSurface(37, 23);
    drawImage(dst, src, QTransform(), GetParam());
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(pixelAt(dst, x, y), pixelAt(src, x, y)) << x << "," << y;

    QImage moved = makeSurface(37, 23);
    drawImage(moved, src, QTransform::fromTranslate(5, -3), GetParam());
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // The condition x >= 5 starts at source column 0, and y + 3 < 23 keeps the source row
            // inside its 23 rows, so the top three source rows fall off the canvas.
            const bool inside = x >= 5 && y + 3 < 23;
            ASSERT_EQ(pixelAt(moved, x, y), inside ? pixelAt(src, x - 5, y + 3) : 0u) << x << "," << y;
        }
}

TEST_P(DrawImageSampling, RotatedConstantImageIsConstantInside) {
    const u32 colour = opaque(200, 120, 40);
    const QImage src = makeImage(64, 48, [&](int, int) { return colour; });
    // For each scale, every pixel whose centre maps into the source must equal the constant
    // exactly. So each filter's weights must sum to one, and edge pixels must not fade toward
    // transparent.
    for (double scale : {1.0, 0.3, 1.7}) {
        QTransform t;
        t.translate(60, 10).rotate(30).scale(scale, scale);
        QImage dst = makeSurface(140, 120);
        drawImage(dst, src, t, GetParam());
        const QTransform inv = t.inverted();
        int inside = 0;
        for (int y = 0; y < dst.height(); ++y)
            for (int x = 0; x < dst.width(); ++x) {
                const QPointF p = inv.map(QPointF(x + 0.5, y + 0.5));
                if (p.x() < 0 || p.y() < 0 || p.x() >= 64 || p.y() >= 48) {
                    ASSERT_EQ(pixelAt(dst, x, y), 0u) << name(GetParam()) << " outside " << x << "," << y;
                } else {
                    ++inside;
                    ASSERT_EQ(pixelAt(dst, x, y), colour)
                        << name(GetParam()) << " scale " << scale << " at " << x << "," << y;
                }
            }
        // This guards against a transform that misses the canvas and so passes without testing
        // anything.
        EXPECT_GT(inside, 100);
    }
}

TEST_P(DrawImageSampling, ResultsAreValidPremultipliedAndThreadedEqualsSerial) {
    const QImage src = randomImage(300, 260, 11);
    QTransform t;
    t.translate(200, -40).rotate(37).scale(1.3, 0.9);
    QImage threaded = makeSurface(600, 500);
    // The canvas starts with a non-zero backdrop, so with opacity 0.8 the blend mixes real
    // backdrop bytes in both runs.
    threaded.fill(0x80402010u);
    QImage serial = threaded.copy();
    drawImage(threaded, src, t, GetParam(), 0.8f);
    {
        SerialScope scope;
        drawImage(serial, src, t, GetParam(), 0.8f);
    }
    ASSERT_EQ(threaded, serial);
    for (int y = 0; y < threaded.height(); ++y)
        for (int x = 0; x < threaded.width(); ++x)
            ASSERT_TRUE(validPremultiplied(pixelAt(threaded, x, y))) << hex(pixelAt(threaded, x, y));
}

// The name generator turns the parameter into the suffixes low, medium and high.
INSTANTIATE_TEST_SUITE_P(AllSamplings, DrawImageSampling,
                         ::testing::Values(Sampling::Low, Sampling::Medium, Sampling::High),
                         [](const auto& info) { return std::string(name(info.param)); });

// A destination pixel is drawn exactly when its centre maps into the source rectangle.
TEST(DrawImage, CoversExactlyThePixelsWhoseCentresMapInside) {
    // The source is all opaque white, so a covered pixel is never 0 and an uncovered one stays 0.
    const QImage src = makeImage(13, 9, [](int, int) { return opaque(255, 255, 255); });
    struct Case {
        const char* what;
        QTransform t;
    };
    // The non-zero third column makes this a projective transform, so its inverse carries a w
    // term.
    QTransform perspective(0.9, 0.05, 0.001, -0.1, 1.1, 0.0015, 20, 15, 1);
    const Case cases[] = {
        {"fractional translation", QTransform::fromTranslate(3.5, 2.25)},
        {"scale up", QTransform(2.6, 0, 0, 3.1, 1.3, 0.7)},
        {"mirror", QTransform(-1.5, 0, 0, 1.25, 30.2, 4)},
        {"rotation 30", QTransform().translate(20, 3).rotate(30).scale(2, 2)},
        {"rotation 45 exact",
         QTransform().translate(20, 20).rotate(45).scale(std::sqrt(2.0), std::sqrt(2.0))},
        {"rotation -17 shrink", QTransform().translate(5, 12).rotate(-17).scale(0.37, 0.53)},
        {"shear", QTransform(1, 0.4, 0.7, 1, 2, 3)},
        {"quarter turn", QTransform(0, 1, -1, 0, 20, 4)},
        {"perspective", perspective},
    };
    for (const Case& c : cases) {
        for (Sampling s : {Sampling::Low, Sampling::Medium, Sampling::High}) {
            QImage dst = makeSurface(48, 40);
            drawImage(dst, src, c.t, s);
            const QTransform inv = c.t.inverted();
            for (int y = 0; y < dst.height(); ++y)
                for (int x = 0; x < dst.width(); ++x) {
                    // The reference maps each pixel centre through the inverse itself. The affine
                    // case groups the terms as written, which settles centres that land right on
                    // an edge, and drawImage has to decide those the same way.
                    const double X = x + 0.5, Y = y + 0.5;
                    double u, v, w = 1;
                    if (inv.isAffine()) {
                        u = inv.m11() * X + (inv.m21() * Y + inv.dx());
                        v = inv.m12() * X + (inv.m22() * Y + inv.dy());
                    } else {
                        w = inv.m13() * X + inv.m23() * Y + inv.m33();
                        u = (inv.m11() * X + inv.m21() * Y + inv.dx()) / w;
                        v = (inv.m12() * X + inv.m22() * Y + inv.dy()) / w;
                    }
                    // Requiring w > 0 drops points behind the projective horizon. The bounds are
                    // half-open, so a centre mapping to exactly u = 13 is outside.
                    const bool expected = w > 0 && u >= 0 && v >= 0 && u < 13 && v < 9;
                    ASSERT_EQ(pixelAt(dst, x, y) != 0, expected)
                        << c.what << " " << name(s) << " at " << x << "," << y;
                }
        }
    }
}

// --- drawImage: sampling formulas ------------------------------------------------------------------

using test_reference::mitchell;

TEST(DrawImage, HighSamplingIsMitchellCubicWithClampedEdges) {
    // One opaque grey line, as a row and as a column; a translation by a fraction puts every
    // sample at the same phase.
    const int n = 16;
    // The greys (i * 97 + 13) mod 256 jump from pixel to pixel, so neighbouring taps differ and a
    // wrong weight shows.
    auto grey = [](int i) { return int((i * 97 + 13) % 256); };
    auto greyPixel = [&](int i) { return opaque(u32(grey(i)), u32(grey(i)), u32(grey(i))); };
    for (bool vertical : {false, true}) {
        const QImage src = vertical ? makeImage(1, n, [&](int, int y) { return greyPixel(y); })
                                    : makeImage(n, 1, [&](int x, int) { return greyPixel(x); });
        for (double shift : {0.5, 0.25, 0.8}) {
            QImage dst = vertical ? makeSurface(1, n + 2) : makeSurface(n + 2, 1);
            drawImage(dst, src,
                      vertical ? QTransform::fromTranslate(0, shift) : QTransform::fromTranslate(shift, 0),
                      Sampling::High);
            for (int k = 0; k < n + 2; ++k) {
                const u32 got = vertical ? pixelAt(dst, 0, k) : pixelAt(dst, k, 0);
                // u is the source coordinate of destination centre k + 0.5, and outside [0, n)
                // nothing may be drawn.
                const double u = k + 0.5 - shift;
                if (u < 0 || u >= n) {
                    EXPECT_EQ(got, 0u) << k;
                    continue;
                }
                // Measuring p from texel centres, taps i0 - 1 to i0 + 2 get weight mitchell(p -
                // i), with indexes clamped to the row's ends. For example, shift 0.25 and k = 0
                // give u = 0.25, p = -0.25 and i0 = -1, so taps -2 to 1 are used and taps -2 and
                // -1 both read texel 0.
                const double p = u - 0.5;
                const int i0 = int(std::floor(p));
                double sum = 0;
                for (int i = i0 - 1; i <= i0 + 2; ++i)
                    sum += mitchell(p - i) * grey(std::clamp(i, 0, n - 1));
                // The sum is clamped to 0..255 because the cubic's negative lobes can push it out
                // of range, and the result must be within one step of it.
                EXPECT_NEAR(redOf(got), std::clamp(sum, 0.0, 255.0), 1.0)
                    << (vertical ? "column" : "row") << " shift " << shift << " at " << k;
                EXPECT_EQ(alphaOf(got), 255u);
            }
        }
    }
}

TEST(DrawImage, HighSamplingNeverMakesColourAboveAlpha) {
    // Sharp alpha steps are where a cubic overshoots.
    const QImage src = makeImage(40, 40, [](int x, int y) {
        // Cells alternate between opaque white and a pixel of alpha 20 whose green is also 20, so
        // the colour sits at its alpha and any overshoot past it fails.
        return ((x / 3 + y / 2) % 2) ? makeColor(255, 255, 255, 255) : makeColor(20, 0, 20, 0);
    });
    const QImage noisy = randomImage(40, 40, 3);
    for (const QImage* image : {&src, &noisy}) {
        for (double angle : {0.0, 13.0, 30.0, 77.0}) {
            QTransform t;
            // The image's centre is shifted to the origin by fractional offsets, then scaled,
            // rotated and moved to (50, 50), so samples land at uneven phases.
            t.translate(50, 50).rotate(angle).scale(1.37, 1.37).translate(-20.3, -20.1);
            QImage dst = makeSurface(100, 100);
            drawImage(dst, *image, t, Sampling::High);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    ASSERT_TRUE(validPremultiplied(pixelAt(dst, x, y)))
                        << hex(pixelAt(dst, x, y)) << " angle " << angle;
        }
    }
}

TEST(DrawImage, BilinearHalfwayBetweenOpaqueAndTransparentHasNoDarkFringe) {
    // Texel 0 is opaque red and texel 1 is fully transparent.
    const QImage src = makeImage(2, 1, [](int x, int) { return x == 0 ? opaque(255, 0, 0) : 0u; });
    QImage dst = makeSurface(3, 1);
    drawImage(dst, src, QTransform::fromTranslate(0.5, 0), Sampling::Medium);
    // Pixel 1's centre maps to source x = 1.0, halfway between the two texel centres.
    const u32 p = pixelAt(dst, 1, 0);
    // Blending in premultiplied terms gives alpha (255 + 0) / 2 with red equal to it. Averaging
    // straight colours would mix in the transparent texel's black.
    EXPECT_NEAR(alphaOf(p), 127.5, 0.5) << hex(p);
    EXPECT_EQ(redOf(p), alphaOf(p)) << "premultiplied red at full strength, " << hex(p);
    EXPECT_EQ(greenOf(p), 0u);
    // Pixel 0's centre maps to source x = 0.0, and with clamped edges the bilinear taps at -0.5
    // and +0.5 both read texel 0.
    EXPECT_EQ(pixelAt(dst, 0, 0), opaque(255, 0, 0));
}

TEST(DrawImage, MediumShrinksThroughBoxHalvedLevels) {
    // A one-pixel checkerboard: sampled plainly it aliases to black or white; through the pyramid
    // every 2 x 2 box averages to grey.
    const QImage board = makeImage(
        128, 128, [](int x, int y) { return (x + y) % 2 ? opaque(255, 255, 255) : opaque(0, 0, 0); });
    QImage dst = makeSurface(16, 16);
    // Scale 0.125 takes 128 to 16, which is three box halvings, 128 to 64 to 32 to 16. Each 2 x 2
    // box of the board holds two whites and two blacks, 510 / 4 = 127.5, which rounds to 128 and
    // stays 128 on later levels.
    drawImage(dst, board, QTransform::fromScale(0.125, 0.125), Sampling::Medium);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(pixelAt(dst, x, y), opaque(128, 128, 128)) << x << "," << y;
    // Low reads the same level with nearest sampling.
    QImage low = makeSurface(16, 16);
    drawImage(low, board, QTransform::fromScale(0.125, 0.125), Sampling::Low);
    EXPECT_EQ(pixelAt(low, 7, 9), opaque(128, 128, 128));
    // The cached pyramid follows a change of the image.
    QImage changed = board;
    changed.fill(opaque(10, 20, 30));
    drawImage(dst, changed, QTransform::fromScale(0.125, 0.125), Sampling::Medium);
    EXPECT_EQ(pixelAt(dst, 5, 5), opaque(10, 20, 30));
    // Painting through QPainter changes the pixels without calling fill, and the reduced levels
    // must still follow the new content.
    QPainter(&changed).fillRect(changed.rect(), QColor(40, 50, 60));
    drawImage(dst, changed, QTransform::fromScale(0.125, 0.125), Sampling::Medium);
    EXPECT_EQ(pixelAt(dst, 5, 5), opaque(40, 50, 60));
    // Up to a shrink of 2 plain bilinear is kept, and it shows the pattern's beats.
    QImage mild = makeSurface(80, 80);
    // Scale 1 / 1.6 shrinks by less than 2, so plain bilinear sampling of the full image is
    // expected.
    drawImage(mild, board, QTransform::fromScale(1 / 1.6, 1 / 1.6), Sampling::Medium);
    int strong = 0;
    for (int x = 0; x < 80; ++x)
        strong += std::abs(int(redOf(pixelAt(mild, x, 3))) - 128) > 40; // row 3 samples at v = 5.1
    // More than 10 of the 80 pixels must stray over 40 from grey, which shows the beats survive.
    EXPECT_GT(strong, 10);
}

TEST(DrawImageRect, NeverReadsOutsideTheSourceRectangle) {
    // Red on the left half, blue on the right; drawing the left half enlarged must show no blue.
    const QImage src =
        makeImage(8, 4, [](int x, int) { return x < 4 ? opaque(255, 0, 0) : opaque(0, 0, 255); });
    for (Sampling s : {Sampling::Low, Sampling::Medium, Sampling::High}) {
        QImage dst = makeSurface(40, 20);
        // The 4 x 4 left half is drawn into 33 x 17 at (3.3, 1.7). The pixel centres inside that
        // rectangle are x 3 to 35 and y 2 to 18, exactly 33 by 17 of them, and none may pick up
        // blue from the right half.
        drawImageRect(dst, src, QRectF(0, 0, 4, 4), QRectF(3.3, 1.7, 33, 17), s);
        int drawn = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                const u32 p = pixelAt(dst, x, y);
                if (!p) continue;
                ++drawn;
                ASSERT_EQ(p, opaque(255, 0, 0)) << name(s) << " " << x << "," << y;
            }
        EXPECT_EQ(drawn, 33 * 17) << name(s);
    }
    // A rectangle reaching beyond the image draws only the part inside, at the mapped place.
    QImage dst = makeSurface(16, 4);
    // Source x 4 to 12 reaches past the 8-wide image, and the draw doubles it. Pixel 7's centre
    // maps to source 7.75, which is blue, while pixel 8's maps to 8.25, outside, so it stays 0.
    drawImageRect(dst, src, QRectF(4, 0, 8, 4), QRectF(0, 0, 16, 4), Sampling::Low);
    EXPECT_EQ(pixelAt(dst, 7, 0), opaque(0, 0, 255));
    EXPECT_EQ(pixelAt(dst, 8, 0), 0u);
}

TEST(DrawImageRect, ShrunkCellsOfOneSheetUseTheirOwnPyramids) {
    const QImage sheet =
        makeImage(128, 64, [](int x, int) { return x < 64 ? opaque(255, 0, 0) : opaque(0, 0, 255); });
    // The cells are drawn in the order 0, 1, 0, each shrunk eightfold. Even the corner pixels 0
    // and 7 must keep their own cell's colour pure, including when cell 0 comes back after cell 1.
    for (int cell : {0, 1, 0}) {
        QImage dst = makeSurface(8, 8);
        drawImageRect(dst, sheet, QRectF(64 * cell, 0, 64, 64), QRectF(0, 0, 8, 8), Sampling::Medium);
        EXPECT_EQ(pixelAt(dst, 0, 0), cell ? opaque(0, 0, 255) : opaque(255, 0, 0)) << cell;
        EXPECT_EQ(pixelAt(dst, 7, 7), cell ? opaque(0, 0, 255) : opaque(255, 0, 0)) << cell;
    }
}

TEST(DrawImage, DegenerateTransformsDrawNothing) {
    const QImage src = randomImage(8, 8, 1);
    const double nan = std::nan("");
    // A zero scale, a NaN entry, a translation of 1e300 and a scale of 1e-300 must all leave the
    // surface unchanged under both filtered modes.
    for (const QTransform& t : {QTransform::fromScale(0, 1), QTransform(nan, 0, 0, 1, 0, 0),
                                QTransform::fromTranslate(1e300, 0), QTransform::fromScale(1e-300, 1e-300)}) {
        QImage dst = makeSurface(16, 16);
        drawImage(dst, src, t, Sampling::Medium);
        drawImage(dst, src, t, Sampling::High);
        EXPECT_EQ(dst, makeSurface(16, 16));
    }
    // An enormous enlargement shows one source pixel over the whole destination.
    QImage dst = makeSurface(16, 16);
    // At scale 1e12 every destination centre falls inside source pixel 0.
    drawImage(dst, src, QTransform::fromScale(1e12, 1e12), Sampling::Low);
    EXPECT_EQ(pixelAt(dst, 15, 15), pixelAt(src, 0, 0));
}

TEST(DrawImage, DrawingAnImageOntoItselfReadsTheOriginalPixels) {
    QImage image = makeImage(10, 1, [](int x, int) { return opaque(u32(x * 20), 0, 0); });
    const QImage before = image.copy();
    // In Src mode, shifting right by one must copy each pixel from the image as it was before the
    // draw. Pixel 0 maps to source x = -0.5, outside the image, so it keeps its value.
    drawImage(image, image, QTransform::fromTranslate(1, 0), Sampling::Low, 1.0f, BlendMode::Src);
    for (int x = 1; x < 10; ++x)
        EXPECT_EQ(pixelAt(image, x, 0), pixelAt(before, x - 1, 0)) << x;
    EXPECT_EQ(pixelAt(image, 0, 0), pixelAt(before, 0, 0));
}

TEST(DrawImage, ConvertsOtherFormats) {
    QImage straight(2, 1, QImage::Format_ARGB32);
    straight.setPixel(0, 0, qRgba(255, 0, 0, 128));
    straight.setPixel(1, 0, qRgba(0, 255, 0, 255));
    QImage dst(2, 1, QImage::Format_RGB32);
    dst.fill(Qt::black);
    // Straight red at alpha 128 premultiplies to red 128 and lands over opaque black, which gives
    // opaque (128, 0, 0). The RGB32 destination must end up in the premultiplied format.
    drawImage(dst, straight, QTransform(), Sampling::Low);
    EXPECT_EQ(dst.format(), kPremultiplied);
    EXPECT_EQ(pixelAt(dst, 0, 0), opaque(128, 0, 0));
    EXPECT_EQ(pixelAt(dst, 1, 0), opaque(0, 255, 0));
}

// --- Blending ------------------------------------------------------------------------------------

// Reference blend in doubles on premultiplied 0..1 values.
u32 referenceBlend(BlendMode mode, u32 s, u32 d) {
    // Each channel is computed in 0..1 premultiplied terms. The value rest = sc(1 - da) + dc(1 -
    // sa) is the part of each layer lying outside the other, and the separable modes add it. Alpha
    // is source-over's sa + da - sa * da unless the mode sets its own.
    auto ch = [](u32 p, int shift) { return ((p >> shift) & 255) / 255.0; };
    const double sa = ch(s, 24), da = ch(d, 24);
    double out[4];
    for (int c = 0; c < 3; ++c) {
        const double sc = ch(s, 8 * c), dc = ch(d, 8 * c);
        const double rest = sc * (1 - da) + dc * (1 - sa);
        switch (mode) {
        case BlendMode::SrcOver:
            out[c] = sc + dc * (1 - sa);
            break;
        case BlendMode::Src:
            out[c] = sc;
            break;
        case BlendMode::Clear:
            out[c] = 0;
            break;
        case BlendMode::SrcIn:
            out[c] = sc * da;
            break;
        case BlendMode::DstIn:
            out[c] = dc * sa;
            break;
        case BlendMode::SrcATop:
            out[c] = sc * da + dc * (1 - sa);
            break;
        case BlendMode::Multiply:
            out[c] = sc * dc + rest;
            break;
        case BlendMode::Screen:
            out[c] = sc + dc - sc * dc;
            break;
        case BlendMode::Overlay:
            // Overlay branches on the backdrop: 2 dc <= da means the backdrop colour is at most
            // half its alpha.
            out[c] = (2 * dc <= da ? 2 * sc * dc : sa * da - 2 * (da - dc) * (sa - sc)) + rest;
            break;
        case BlendMode::Darken:
            out[c] = std::min(sc * da, dc * sa) + rest;
            break;
        case BlendMode::Lighten:
            out[c] = std::max(sc * da, dc * sa) + rest;
            break;
        case BlendMode::Plus:
            out[c] = std::min(1.0, sc + dc);
            break;
        case BlendMode::Modulate:
            out[c] = sc * dc;
            break;
        // Color is not separable and is not run through this reference, so its entry only fills
        // the switch.
        case BlendMode::Color:
            out[c] = 0;
            break;
        }
    }
    switch (mode) {
    case BlendMode::Src:
        out[3] = sa;
        break;
    case BlendMode::Clear:
        out[3] = 0;
        break;
    case BlendMode::SrcIn:
    case BlendMode::Modulate:
        out[3] = sa * da;
        break;
    case BlendMode::DstIn:
        out[3] = da * sa;
        break;
    case BlendMode::SrcATop:
        out[3] = da;
        break;
    case BlendMode::Plus:
        out[3] = std::min(1.0, sa + da);
        break;
    default:
        out[3] = sa + da - sa * da;
    }
    u32 p = 0;
    for (int c = 0; c < 4; ++c)
        p |= u32(std::lround(out[c] * 255)) << (8 * c);
    return p;
}

const char* modeName(BlendMode m) {
    // The array is indexed by the enum's integer value, so its order must follow BlendMode's
    // declaration.
    static const char* names[] = {"SrcOver", "Src",     "Clear",  "SrcIn",   "DstIn", "SrcATop", "Multiply",
                                  "Screen",  "Overlay", "Darken", "Lighten", "Plus",  "Color",   "Modulate"};
    return names[int(m)];
}

TEST(Blending, SeparableModesFollowTheirFormulasAndAgreeWithQPainter) {
    // Each mode must be within one step of referenceBlend and within two of QPainter. Modulate is
    // compared only with the reference.
    const BlendMode modes[] = {BlendMode::SrcOver, BlendMode::Src,     BlendMode::Clear,    BlendMode::SrcIn,
                               BlendMode::DstIn,   BlendMode::SrcATop, BlendMode::Multiply, BlendMode::Screen,
                               BlendMode::Overlay, BlendMode::Darken,  BlendMode::Lighten,  BlendMode::Plus,
                               BlendMode::Modulate};
    const QImage sources = randomImage(64, 16, 21), backdrops = randomImage(64, 16, 22);
    for (BlendMode mode : modes) {
        QImage ours = backdrops.copy();
        // With Low sampling and the identity, each result pixel is only the blend of the matching
        // source and backdrop pixels.
        drawImage(ours, sources, QTransform(), Sampling::Low, 1.0f, mode);
        QImage qt = backdrops.copy();
        if (mode != BlendMode::Modulate) {
            QPainter painter(&qt);
            painter.setCompositionMode(toCompositionMode(mode));
            painter.drawImage(0, 0, sources);
        }
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) {
                const u32 s = pixelAt(sources, x, y), d = pixelAt(backdrops, x, y), got = pixelAt(ours, x, y);
                ASSERT_LE(maxChannelDifference(got, referenceBlend(mode, s, d)), 1)
                    << modeName(mode) << " s=" << hex(s) << " d=" << hex(d) << " got " << hex(got)
                    << " expected " << hex(referenceBlend(mode, s, d));
                ASSERT_TRUE(validPremultiplied(got)) << modeName(mode) << " " << hex(got);
                if (mode != BlendMode::Modulate) {
                    ASSERT_LE(maxChannelDifference(got, pixelAt(qt, x, y)), 2)
                        << modeName(mode) << " vs QPainter s=" << hex(s) << " d=" << hex(d);
                }
            }
    }
}

// The stamp loop (vectorised four pixels at a time) against the exact rounded formulas.
TEST(Blending, StampSpanMatchesExactRoundingForAllAlphas) {
    // Each byte is scaled exactly to p * f / 255 and rounded half away from zero.
    auto scale = [](u32 p, u32 f) {
        u32 out = 0;
        for (int s = 0; s < 32; s += 8)
            out |= u32(std::lround(((p >> s) & 255) * f / 255.0)) << s;
        return out;
    };
    const u32 tint = makeColor(200, 180, 20, 90);
    std::vector<u32> src, dst;
    // Every alpha appears with colours 0, a / 3, a / 2 and a, over five fixed backdrops, which
    // gives 256 * 4 * 5 pixels in one span.
    for (u32 a = 0; a < 256; ++a)
        for (u32 c : {0u, a / 3, a / 2, a})
            for (u32 d : {0u, 0x80402010u, 0xFFFFFFFFu, 0xFF000000u, 0x7F7F007Fu}) {
                src.push_back(makeColor(a, c, a - c, c / 2));
                dst.push_back(d);
            }
    for (u32 opacity : {255u, 128u, 7u}) {
        for (const u32* t : {static_cast<const u32*>(nullptr), &tint}) {
            std::vector<u32> out = dst;
            // srcOverSpan writes into out in place, and a null tint pointer means the stamp's own
            // colour is used.
            raster::srcOverSpan(out.data(), src.data(), int(src.size()), opacity, t);
            for (std::size_t i = 0; i < src.size(); ++i) {
                // With a tint, the stamp's colour is dropped: the tint is scaled by the stamp's
                // alpha times opacity, rounded once. Without one, the stamp pixel is scaled by
                // opacity. Either way the backdrop keeps 255 minus the scaled alpha.
                u32 s = t ? scale(*t, u32(std::lround(alphaOf(src[i]) * opacity / 255.0)))
                          : scale(src[i], opacity);
                const u32 expected = s + scale(dst[i], 255 - alphaOf(s));
                ASSERT_EQ(out[i], expected) << "s=" << hex(src[i]) << " d=" << hex(dst[i]) << " opacity "
                                            << opacity << (t ? " tinted" : "");
            }
        }
    }
}

TEST(Blending, OpacityScalesTheSourceBeforeBlending) {
    const QImage src = makeImage(1, 1, [](int, int) { return opaque(200, 100, 0); });
    QImage dst = makeImage(1, 1, [](int, int) { return opaque(0, 0, 255); });
    // The source is scaled by 128 / 255 to alpha 128, red 100 and green 50. The blue backdrop
    // keeps 255 * 127 / 255 = 127, and alpha sums to 255.
    drawImage(dst, src, QTransform(), Sampling::Low, 0.5f);
    // Opacity 0.5 is 128 / 255 of the source.
    EXPECT_EQ(pixelAt(dst, 0, 0), makeColor(255, 100, 50, 127));
}

u32 luminosity(u32 p) {
    // The weights 0.3, 0.59 and 0.11 act on premultiplied bytes, which equal straight bytes for
    // the opaque pixels used here.
    return u32(std::lround(0.3 * redOf(p) + 0.59 * greenOf(p) + 0.11 * blueOf(p)));
}

TEST(Blending, ColorModeTakesHueAndSaturationFromSourceAndLuminosityFromBackdrop) {
    const u32 backdrops[] = {opaque(200, 30, 60), opaque(20, 180, 90), opaque(90, 90, 250),
                             opaque(255, 255, 0)};
    for (u32 d : backdrops) {
        // A grey source: the result is the grey of the backdrop's luminosity.
        QImage dst = makeImage(1, 1, [&](int, int) { return d; });
        // A grey source has no hue or saturation, so the result must be the grey at the backdrop's
        // luminosity.
        blendColorMode(dst, makeImage(1, 1, [](int, int) { return opaque(128, 128, 128); }));
        const u32 p = pixelAt(dst, 0, 0);
        EXPECT_EQ(redOf(p), greenOf(p)) << hex(d) << " -> " << hex(p);
        EXPECT_EQ(greenOf(p), blueOf(p)) << hex(d) << " -> " << hex(p);
        EXPECT_NEAR(double(redOf(p)), double(luminosity(d)), 1.0) << hex(d) << " -> " << hex(p);
        EXPECT_EQ(alphaOf(p), 255u);
        // A coloured source on that backdrop keeps the backdrop's luminosity and the source's hue order.
        QImage tinted = makeImage(1, 1, [&](int, int) { return d; });
        // Source channels 40 < 120 < 200 set the order the result's channels must keep.
        blendColorMode(tinted, makeImage(1, 1, [](int, int) { return opaque(40, 120, 200); }));
        const u32 t = pixelAt(tinted, 0, 0);
        EXPECT_NEAR(double(luminosity(t)), double(luminosity(d)), 2.0) << hex(d) << " -> " << hex(t);
        EXPECT_LE(redOf(t), greenOf(t)) << hex(t);
        EXPECT_LE(greenOf(t), blueOf(t)) << hex(t);
    }
    // Half opacity lands halfway between the backdrop and the full blend.
    QImage dst = makeImage(1, 1, [](int, int) { return opaque(200, 30, 60); });
    // This is a 1 x 1 source at the origin with opacity 0.5.
    blendColorMode(dst, makeImage(1, 1, [](int, int) { return opaque(128, 128, 128); }), QPoint(0, 0), 0.5f);
    EXPECT_NEAR(double(redOf(pixelAt(dst, 0, 0))), (200 + luminosity(opaque(200, 30, 60))) / 2.0, 1.5);
    // Transparent source pixels leave the backdrop; an offset places the source.
    QImage wide = makeImage(3, 1, [](int, int) { return opaque(200, 30, 60); });
    // The source is placed at x = 1. Its transparent pixel lands on wide's pixel 1 and leaves it
    // as it was, and its grey pixel lands on pixel 2. Pixel 0 lies outside the source.
    blendColorMode(wide, makeImage(2, 1, [](int x, int) { return x ? opaque(9, 9, 9) : 0u; }), QPoint(1, 0));
    EXPECT_EQ(pixelAt(wide, 0, 0), opaque(200, 30, 60));
    EXPECT_EQ(pixelAt(wide, 1, 0), opaque(200, 30, 60));
    EXPECT_EQ(redOf(pixelAt(wide, 2, 0)), greenOf(pixelAt(wide, 2, 0)));
}

TEST(Layer, CompositedWithMultiplyEqualsPaintingDirectlyInMultiply) {
    const QImage backdrop = randomImage(50, 40, 5), stamp = randomImage(20, 20, 6);
    QTransform t;
    t.translate(25, 5).rotate(20);
    QImage direct = backdrop.copy();
    drawImage(direct, stamp, t, Sampling::High, 1.0f, BlendMode::Multiply);
    QImage layered = backdrop.copy();
    {
        // The layer gives an image to draw into, which is composited onto layered in Multiply mode
        // when the layer leaves scope. The result must equal drawing with Multiply directly.
        Layer layer(layered, BlendMode::Multiply);
        drawImage(layer.image(), stamp, t, Sampling::High);
    }
    EXPECT_EQ(layered, direct);

    // With QPainter drawing into the layer: the same as QPainter multiplying directly.
    QImage painted = backdrop.copy();
    {
        QPainter p(&painted);
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        p.fillRect(QRect(5, 5, 30, 20), QColor(200, 100, 50, 180));
    }
    QImage viaLayer = backdrop.copy();
    Layer layer(viaLayer, BlendMode::Multiply, 1.0f);
    // restore() composites the layer at once, before the comparison below. QPainter's fill must
    // give within one step of QPainter multiplying directly.
    QPainter(&layer.image()).fillRect(QRect(5, 5, 30, 20), QColor(200, 100, 50, 180));
    layer.restore();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_LE(maxChannelDifference(pixelAt(viaLayer, x, y), pixelAt(painted, x, y)), 1)
                << x << "," << y;
}

TEST(Layer, DestinationInClearsWhereTheLayerIsEmpty) {
    QImage dst = makeImage(4, 1, [](int, int) { return opaque(10, 20, 30); });
    {
        // DstIn scales the backdrop by the layer's alpha, so empty layer pixels clear it. Alpha
        // 128 turns 10, 20, 30 into 5, 10, 15 (for example 1280 / 255 = 5.02) and alpha into 128.
        Layer layer(dst, BlendMode::DstIn, 1.0f);
        reinterpret_cast<u32*>(layer.image().scanLine(0))[1] = makeColor(128, 0, 0, 0);
    }
    EXPECT_EQ(pixelAt(dst, 0, 0), 0u);
    EXPECT_EQ(pixelAt(dst, 1, 0), makeColor(128, 5, 10, 15));
}

// --- Nine-patch ------------------------------------------------------------------------------------

TEST(NinePatch, CornersAreCopiedUnscaledAndEdgesStretchAlongOneAxis) {
    // 9 x 9 with a 3 x 3 centre at (3, 3); every source pixel distinct in the corners.
    const QImage src = makeImage(9, 9, [](int x, int y) {
        // Corners get colours from both x and y. Edge pixels vary only across their edge, so
        // stretching an edge along its length leaves its pixels unchanged and the checks stay
        // exact.
        const bool cornerX = x < 3 || x > 5, cornerY = y < 3 || y > 5;
        if (cornerX && cornerY) return opaque(u32(x * 25), u32(y * 25), 7);
        if (cornerY) return opaque(0, u32(y * 25), 200); // top and bottom edges: constant along x
        if (cornerX) return opaque(u32(x * 25), 0, 100); // left and right edges: constant along y
        return opaque(50, 50, 50);
    });
    QImage dst = makeSurface(30, 40);
    // The centre rectangle (3, 3, 3, 3) leaves 3-pixel corners. The target at (2, 4), size 25 x
    // 31, puts the right corners at x 24 to 26 and the bottom ones at y 32 to 34, with (27, 35)
    // and (1, 4) just outside.
    drawNinePatch(dst, src, QRect(3, 3, 3, 3), QRectF(2, 4, 25, 31), Sampling::High);
    auto srcOf = [&](int sx, int sy) { return pixelAt(src, sx, sy); };
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(pixelAt(dst, 2 + i, 4 + j), srcOf(i, j)) << "top left " << i << "," << j;
            EXPECT_EQ(pixelAt(dst, 2 + 22 + i, 4 + j), srcOf(6 + i, j)) << "top right " << i << "," << j;
            EXPECT_EQ(pixelAt(dst, 2 + i, 4 + 28 + j), srcOf(i, 6 + j)) << "bottom left " << i << "," << j;
            EXPECT_EQ(pixelAt(dst, 2 + 22 + i, 4 + 28 + j), srcOf(6 + i, 6 + j))
                << "bottom right " << i << "," << j;
        }
    // Row 5 of the top edge, between the corners, must hold source row 1's edge colour.
    for (int x = 5; x < 24; ++x)
        EXPECT_EQ(pixelAt(dst, x, 5), srcOf(4, 1)) << "top edge " << x;
    for (int y = 7; y < 32; ++y)
        EXPECT_EQ(pixelAt(dst, 3, y), srcOf(1, 4)) << "left edge " << y;
    EXPECT_EQ(pixelAt(dst, 15, 20), opaque(50, 50, 50));
    EXPECT_EQ(pixelAt(dst, 1, 4), 0u);
    EXPECT_EQ(pixelAt(dst, 27, 35), 0u);

    // Narrower than the two corners: the corners shrink and share the width.
    QImage narrow = makeSurface(4, 9);
    // Width 4 is below the 3 + 3 of the two corners, so the corners shrink to share it and no
    // target pixel is left empty.
    drawNinePatch(narrow, src, QRect(3, 3, 3, 3), QRectF(0, 0, 4, 9), Sampling::Low);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_NE(pixelAt(narrow, x, y), 0u) << x << "," << y;
}

// --- Colour filters --------------------------------------------------------------------------------

TEST(ColorMatrix, IdentityRoundTripIsExactForEveryPremultipliedValue) {
    // Every (alpha, colour <= alpha) pair: unpremultiplying, rounding and premultiplying again
    // lands on the same byte because the error is below half a step whenever alpha < 255.
    QImage image(256, 256, kPremultiplied);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            // Row a is alpha a, with colours min(a, c), min(a, 255 - c) and half the first, so
            // every byte stays at or below alpha.
            const u32 v = u32(std::min(a, c));
            reinterpret_cast<u32*>(image.scanLine(a))[c] =
                makeColor(u32(a), v, u32(std::min(a, 255 - c)), v / 2);
        }
    QImage filtered = image.copy();
    // The identity matrix goes through unpremultiply, round and premultiply, and must give back
    // every byte exactly.
    applyColorMatrix(filtered, kIdentityColorMatrix);
    EXPECT_EQ(filtered, image);
}

TEST(ColorMatrix, ComputesOnStraightValuesInByteUnits) {
    QImage image = makeImage(4, 1, [](int x, int) {
        const u32 values[] = {opaque(0, 0, 0), opaque(255, 255, 255), makeColor(128, 64, 32, 0), 0u};
        return values[x];
    });
    // White with alpha 1 - luminance, written with normalised offsets.
    const ColorMatrix normalized{0, 0, 0, 0, 1, 0,       0,       0,       0, 1,
                                 0, 0, 0, 0, 1, -0.299f, -0.587f, -0.114f, 0, 1};
    // Each row of five ends in its offset, and the normalised offset 1 must become 255 in byte
    // units, as opaque black turning opaque white shows.
    applyColorMatrix(image, colorMatrixFromNormalized(normalized));
    EXPECT_EQ(pixelAt(image, 0, 0), opaque(255, 255, 255));
    // White has luminance 255, so its alpha becomes 0 and the premultiplied pixel is all zeros.
    EXPECT_EQ(pixelAt(image, 1, 0), 0u);
    // Straight (128, 64, 0) has luminance 0.299 * 128 + 0.587 * 64 = 75.8: alpha 179.
    const u32 a = u32(std::lround(255 - (0.299 * 128 + 0.587 * 64)));
    EXPECT_EQ(pixelAt(image, 2, 0), makeColor(a, a, a, a));
    EXPECT_EQ(pixelAt(image, 3, 0), opaque(255, 255, 255)) << "transparent black has luminance 0";

    // A grey-scale matrix on a half-transparent pixel: computed on straight values, re-premultiplied.
    QImage half = makeImage(1, 1, [](int, int) { return makeColor(102, 102, 0, 0); }); // straight red
    const ColorMatrix grey{0.25f, 0.5f, 0.25f, 0, 0, 0.25f, 0.5f, 0.25f, 0, 0,
                           0.25f, 0.5f, 0.25f, 0, 0, 0,     0,    0,     1, 0};
    // Straight red 255 through the 0.25 weights gives 63.75, rounded to 64, and premultiplying at
    // alpha 102 gives 6528 / 255 = 25.6, rounded to 26.
    applyColorMatrix(half, grey);
    const u32 g = div255(64 * 102); // straight 64 (255 / 4, rounded) at alpha 102
    EXPECT_EQ(pixelAt(half, 0, 0), makeColor(102, g, g, g));
}

TEST(BlendColor, SrcInKeepsAlphaAndTakesTheColour) {
    QImage image = randomImage(32, 8, 9);
    const QImage before = image.copy();
    // SrcIn keeps each pixel's alpha and replaces its colour with the colour premultiplied by that
    // alpha.
    applyBlendColor(image, QColor(40, 160, 220), BlendMode::SrcIn);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) {
            const u32 a = alphaOf(pixelAt(before, x, y));
            EXPECT_EQ(pixelAt(image, x, y), makeColor(a, div255(40 * a), div255(160 * a), div255(220 * a)))
                << hex(pixelAt(before, x, y));
        }
    // The colour's own alpha scales the result.
    QImage one = makeImage(1, 1, [](int, int) { return opaque(1, 2, 3); });
    // The colour's alpha 128 times the pixel's alpha 255 gives 128, and red 255 scaled the same
    // way gives 128.
    applyBlendColor(one, QColor(255, 0, 0, 128), BlendMode::SrcIn);
    EXPECT_EQ(pixelAt(one, 0, 0), makeColor(128, 128, 0, 0));
    // Modulate multiplies every channel, alpha included.
    QImage mod = makeImage(1, 1, [](int, int) { return makeColor(200, 200, 100, 50); });
    // Modulate scales each byte by the colour's byte: alpha and red by 255 stay 200, green 100 *
    // 128 / 255 = 50.2 becomes 50, and blue times 0 becomes 0.
    applyBlendColor(mod, QColor(255, 128, 0, 255), BlendMode::Modulate);
    EXPECT_EQ(pixelAt(mod, 0, 0), makeColor(200, 200, div255(100 * 128), 0));
}

TEST(BlendColor, FilterOnADrawTintsTheStampKeepingItsAlpha) {
    const QImage stamp =
        makeImage(8, 8, [](int x, int) { return makeColor(u32(x * 30), u32(x * 10), 0, u32(x * 30)); });
    QImage dst = makeSurface(8, 8);
    // The filter tints the stamp green at its own alpha before opacity 0.5, which is 128 / 255,
    // scales it over the transparent canvas.
    drawImage(dst, stamp, QTransform(), Sampling::Low,
              ColorFilter::blend(QColor(0, 255, 0), BlendMode::SrcIn), 0.5f);
    for (int x = 0; x < 8; ++x) {
        const u32 a = div255(u32(x * 30) * 128);
        EXPECT_EQ(pixelAt(dst, x, 3), makeColor(a, 0, a, 0)) << x;
    }
}

// --- Blur ------------------------------------------------------------------------------------------

TEST(GaussianBlur, ConstantImageStaysConstantWithClamp) {
    const u32 colour = makeColor(180, 90, 30, 170);
    const QImage src = makeImage(41, 29, [&](int, int) { return colour; });
    const std::pair<float, float> sigmas[] = {
        {0.5f, 0.5f}, {1.5f, 0.0f}, {2.0f, 2.0f}, {7.3f, 3.1f}, {40.0f, 40.0f}};
    // Sigma 40 is larger than the 41 x 29 image, so clamping must hold everywhere, and sigma 0 on
    // y must leave that axis alone.
    for (auto [sx, sy] : sigmas) {
        const QImage out = gaussianBlur(src, sx, sy, TileMode::Clamp);
        ASSERT_EQ(out.size(), src.size());
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 41; ++x)
                ASSERT_EQ(pixelAt(out, x, y), colour)
                    << "sigma " << sx << "," << sy << " at " << x << "," << y;
    }
}

TEST(GaussianBlur, DecalFadesTheBorderClampKeepsItOpaque) {
    const QImage src = makeImage(60, 50, [](int, int) { return opaque(255, 255, 255); });
    for (float sigma : {1.0f, 6.0f}) {
        const QImage decal = gaussianBlur(src, sigma, sigma, TileMode::Decal);
        const QImage clamp = gaussianBlur(src, sigma, sigma, TileMode::Clamp);
        // The share m of a discrete Gaussian on one side of the edge, the pixel itself included:
        // an edge pixel keeps m of its alpha, a corner pixel m squared.
        double m = 0, total = 0;
        // Sums the sampled Gaussian over -60 to 60 and the part at i >= 0. Decal reads transparent
        // outside the image, so edge and corner alphas must match 255 m and 255 m squared within
        // 8.
        for (int i = -60; i <= 60; ++i) {
            const double g = std::exp(-i * i / (2.0 * sigma * sigma));
            total += g;
            if (i >= 0) m += g;
        }
        m /= total;
        EXPECT_NEAR(alphaOf(pixelAt(decal, 0, 25)), 255 * m, 8.0) << sigma;
        EXPECT_NEAR(alphaOf(pixelAt(decal, 0, 0)), 255 * m * m, 8.0) << sigma;
        // The centre is at least 25 pixels, over four sigma, from every edge, so it stays opaque
        // white.
        EXPECT_EQ(pixelAt(decal, 30, 25), opaque(255, 255, 255)) << sigma;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x)
                ASSERT_EQ(pixelAt(clamp, x, y), opaque(255, 255, 255)) << sigma;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x)
                ASSERT_TRUE(validPremultiplied(pixelAt(decal, x, y)));
    }
}

TEST(GaussianBlur, ImpulseResponseHasTheRequestedSigma) {
    for (float sigma : {0.8f, 1.9f, 2.0f, 5.0f, 12.5f}) {
        // Width 2 * int(5 sigma) + 21 leaves more than five sigma either side of centre c, so
        // Decal loses almost nothing of the impulse.
        const int size = 2 * int(5 * sigma) + 21, c = size / 2;
        const QImage wide =
            makeImage(size, 1, [&](int x, int) { return x == c ? opaque(255, 255, 255) : 0u; });
        const QImage out = gaussianBlur(wide, sigma, 0.0f, TileMode::Decal);
        // The blurred alpha is read as a distribution: its sum must stay near 255, its mean near
        // c, and its standard deviation within 15% of sigma.
        double sum = 0, mean = 0, var = 0;
        for (int x = 0; x < size; ++x)
            sum += alphaOf(pixelAt(out, x, 0));
        for (int x = 0; x < size; ++x)
            mean += (x - c) * double(alphaOf(pixelAt(out, x, 0))) / sum;
        for (int x = 0; x < size; ++x)
            var += (x - c - mean) * (x - c - mean) * alphaOf(pixelAt(out, x, 0)) / sum;
        EXPECT_NEAR(sum, 255.0, 255.0 * 0.1) << sigma;
        EXPECT_NEAR(mean, 0.0, 0.25) << sigma;
        EXPECT_NEAR(std::sqrt(var), sigma, 0.15 * sigma) << sigma;
    }
}

TEST(GaussianBlur, ThreadedEqualsSerialAndAxesAreIndependent) {
    const QImage src = randomImage(520, 300, 17);
    const QImage threaded = gaussianBlur(src, 3.3f, 1.2f, TileMode::Clamp);
    QImage serial;
    {
        SerialScope scope;
        serial = gaussianBlur(src, 3.3f, 1.2f, TileMode::Clamp);
    }
    EXPECT_EQ(threaded, serial);
    // Sigma 0 on an axis leaves that axis alone: a vertical blur keeps a horizontal stripe pattern
    // column by column.
    const QImage stripes =
        makeImage(20, 10, [](int x, int) { return x % 2 ? opaque(255, 255, 255) : opaque(0, 0, 0); });
    // The stripes vary only with x, so a blur with sigma 0 on x and any sigma on y must return
    // them unchanged.
    const QImage vertical = gaussianBlur(stripes, 0.0f, 3.0f, TileMode::Clamp);
    EXPECT_EQ(vertical, stripes);
}

TEST(DropShadow, ShadowIsTheTintedBlurredAlphaOffsetUnderTheSource) {
    const QImage src = makeImage(
        20, 20, [](int x, int y) { return x >= 5 && x < 10 && y >= 5 && y < 10 ? opaque(255, 0, 0) : 0u; });
    // No blur: the shadow is the silhouette in the colour, moved by the offset.
    const QImage only = dropShadow(src, 3, 4, 0, 0, QColor(0, 0, 255, 128), true);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool in = x >= 8 && x < 13 && y >= 9 && y < 14;
            ASSERT_EQ(pixelAt(only, x, y), in ? makeColor(128, 0, 0, 128) : 0u) << x << "," << y;
        }
    // Without that argument the source is drawn over the shadow. (12, 13) lies inside the shadow
    // but outside the source, so it has black with some alpha and no red.
    const QImage both = dropShadow(src, 3, 4, 2, 2, QColor(0, 0, 0, 255));
    EXPECT_EQ(pixelAt(both, 6, 6), opaque(255, 0, 0)) << "source on top";
    EXPECT_GT(alphaOf(pixelAt(both, 12, 13)), 0u) << "blurred shadow below and right";
    EXPECT_EQ(redOf(pixelAt(both, 12, 13)), 0u);
    EXPECT_EQ(pixelAt(both, 2, 2), 0u);
}

// --- Convolution -----------------------------------------------------------------------------------

TEST(Convolve3x3, ConstantStaysConstantAndIdentityKernelCopies) {
    // The sharpen weights sum to 1 (3.8 - 4 * 0.7), so a constant image must stay constant whether
    // alpha is convolved or kept.
    const std::array<float, 9> sharpen{0, -0.7f, 0, -0.7f, 3.8f, -0.7f, 0, -0.7f, 0};
    const u32 colour = makeColor(200, 150, 100, 50);
    const QImage flat = makeImage(9, 7, [&](int, int) { return colour; });
    for (bool alpha : {true, false}) {
        const QImage out = convolve3x3(flat, sharpen, 1.0f, 0.0f, QPoint(1, 1), TileMode::Clamp, alpha);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(pixelAt(out, x, y), colour) << alpha << " " << x << "," << y;
    }
    const QImage noisy = randomImage(9, 7, 4);
    // With the default arguments the centre tap, index 4, reads the pixel itself, so the identity
    // kernel must copy the image.
    EXPECT_EQ(convolve3x3(noisy, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1.0f, 0.0f), noisy);
}

TEST(Convolve3x3, OffsetGainBiasTilesAndAlpha) {
    const QImage src = makeImage(5, 5, [](int x, int y) { return opaque(u32(x * 50), u32(y * 50), 0); });
    // The single tap at index 0 with offset (1, 1) reads (x - 1, y - 1).
    const QImage shifted =
        convolve3x3(src, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1.0f, 0.0f, QPoint(1, 1), TileMode::Decal);
    // Tap 0 with offset (1, 1) reads (x - 1, y - 1). At x = 0 Decal reads transparent, and Clamp
    // reads column 0 again.
    EXPECT_EQ(pixelAt(shifted, 3, 2), pixelAt(src, 2, 1));
    EXPECT_EQ(pixelAt(shifted, 0, 2), 0u) << "decal reads transparent outside";
    const QImage clamped =
        convolve3x3(src, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1.0f, 0.0f, QPoint(1, 1), TileMode::Clamp);
    EXPECT_EQ(pixelAt(clamped, 0, 2), pixelAt(src, 0, 1));
    // Offset (0, 0) puts the kernel's first tap on the pixel itself.
    EXPECT_EQ(convolve3x3(src, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1.0f, 0.0f, QPoint(0, 0)), src);
    // gain * sum + bias * 255, clamped and kept premultiplied.
    const QImage biased = convolve3x3(src, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0.5f, 0.1f);
    // Gain 0.5 and bias 0.1 on opaque (200, 100, 0) give alpha 127.5 + 25.5 = 153, red 125.5
    // rounded to 126, green 75.5 rounded to 76 and blue 25.5 rounded to 26.
    EXPECT_EQ(pixelAt(biased, 4, 2), makeColor(153, 126, 76, 26)); // alpha 0.5*255 + 25.5 = 153
    // Without convolveAlpha the alpha of the pixel stays and the colour is convolved straight.
    const QImage half = makeImage(
        3, 1, [](int x, int) { return x == 1 ? makeColor(128, 128, 0, 0) : makeColor(255, 0, 0, 0); });
    // Taps 3 and 5 average the left and right neighbours. Pixel 1 sits between opaque blacks, so
    // it gets red 0 and keeps alpha 128. Pixel 0 clamps on its left and reads pixel 1 as straight
    // red 255 on its right, giving 127.5, rounded to 128.
    const QImage kept = convolve3x3(half, {0, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0}, 1.0f, 0.0f, QPoint(1, 1),
                                    TileMode::Clamp, false);
    EXPECT_EQ(alphaOf(pixelAt(kept, 1, 0)), 128u);
    EXPECT_EQ(redOf(pixelAt(kept, 1, 0)), 0u);
    EXPECT_EQ(alphaOf(pixelAt(kept, 0, 0)), 255u);
    EXPECT_EQ(redOf(pixelAt(kept, 0, 0)), 128u) << "straight red 255 at the neighbour, half of it";
}

} // namespace
} // namespace pictavo

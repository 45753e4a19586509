/*
 * Checks SimilaritySmoothSurface_MT against a plain restatement of the filter and against small
 * hand-worked pictures. noisyPicture builds seeded premultiplied inputs, referenceSmooth restates
 * the filter loop by loop, and smoothed runs the real filter on a copy so each test can compare
 * whole images. Each reference pass gates every window pixel by its squared RGB distance to the
 * centre guide pixel. It weights the gated pixels by a spatial Gaussian times a range weight, then
 * alternates between two buffers from pass to pass.
 */
#include "effect_test_support.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/random.h"
#include "effects/painting/similarity_smooth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace pictavo {
namespace {

using namespace effect_test;

// Premultiplied noise around a few colours, with some transparent and half-transparent pixels.
QImage noisyPicture(int w, int h, std::uint32_t seed, bool withAlpha) {
    // One stream feeds both the alpha picks and the channel noise, so a given seed always yields
    // the same picture only while the order of the Random calls stays as it is.
    RandomGenerator rng(seed);
    QImage image = makeSurface(w, h);
    const int bases[3][3] = {{200, 60, 40}, {90, 110, 200}, {120, 120, 120}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The base colour follows the column third plus the five-row band: for w = 12, x = 5
            // and y = 7 the index is 5 * 3 / 12 + 7 / 5 = 2, the grey. max(1, w) keeps the
            // division defined.
            const int* b = bases[(x * 3 / std::max(1, w) + y / 5) % 3];
            int a = 255;
            if (withAlpha) {
                const int pick = rng.Random(10);
                // One pick in ten is fully transparent, one in ten gets an alpha from 60 to 209,
                // and the rest stay opaque.
                a = pick == 0 ? 0 : pick == 1 ? 60 + rng.Random(150) : 255;
            }
            auto channel = [&](int c) {
                // The ±20 noise is clamped to 0..255 before it is scaled by alpha, so no channel
                // exceeds its alpha.
                return int(div255(unsigned(std::clamp(c + rng.Random(41) - 20, 0, 255) * a)));
            };
            image.setPixel(x, y,
                           makeColor(unsigned(a), unsigned(channel(b[0])), unsigned(channel(b[1])),
                                     unsigned(channel(b[2]))));
        }
    return image;
}

// The fields follow the argument order of SimilaritySmoothSurface_MT after the guide.
struct Settings {
    int radius, threshold, iterations;
    bool useRange;
    float spatialSigma, rangeSigma;
};

// The filter written out pixel by pixel, window pixel by window pixel, as plainly as possible.
QImage referenceSmooth(const QImage& surface, const QImage& guideImage, const Settings& s) {
    const int w = surface.width(), h = surface.height(), R = s.radius;
    std::vector<TAlphaColor> a(std::size_t(w) * h), b(a.size()), original(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            original[std::size_t(y) * w + x] = pixelAt(surface, x, y);
    a = original;
    // While this stays empty, each pass uses its own input as the guide.
    std::vector<TAlphaColor> fixedGuide;
    if (!guideImage.isNull()) {
        // A guide whose size differs from the surface falls back to the surface's original pixels,
        // and that guide stays fixed for all passes.
        fixedGuide = original; // a guide of another size: the surface's own pixels
        if (guideImage.size() == surface.size())
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    fixedGuide[std::size_t(y) * w + x] = pixelAt(guideImage, x, y);
    }
    float sigma = s.spatialSigma;
    // Sigma is raised to at least R / 2.5 and never below 0.5. For R = 5, a sigma of 1.2 becomes
    // 2.0.
    if (s.spatialSigma < R / 2.5) sigma = float(std::max(0.5, R / 2.5));
    const int K = 2 * R + 1;
    std::vector<float> spatial(std::size_t(K) * K);
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
            spatial[std::size_t(dy + R) * K + (dx + R)] =
                float(std::exp(-0.5 * (dx * dx + dy * dy) / (double(sigma) * sigma)));
    // The gate compares squared distances, so a distance exactly equal to the threshold still
    // passes.
    const int thr2 = s.threshold * s.threshold;

    for (int n = 1; n <= s.iterations; ++n) {
        float range[256];
        // The range sigma grows by a fifth of its value with each pass: pass 3 uses 1.4 times
        // rangeSigma.
        const double sr = s.rangeSigma * ((n - 1) * 0.2 + 1);
        // With range off, every difference weighs 1. A range sigma of 0 lets only exact matches
        // through.
        for (int d = 0; d < 256; ++d)
            range[d] = !s.useRange ? 1.0f
                       : sr == 0   ? (d == 0 ? 1.0f : 0.0f)
                                   : float(std::exp(-(d * d) / (2 * sr * sr)));
        // Odd passes read a and write b, even passes do the reverse, so the last pass's output is
        // in b exactly when the count is odd.
        const std::vector<TAlphaColor>& in = n % 2 ? a : b;
        std::vector<TAlphaColor>& out = n % 2 ? b : a;
        const std::vector<TAlphaColor>& guide = fixedGuide.empty() ? in : fixedGuide;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TAlphaColor g = in[std::size_t(y) * w + x], o = guide[std::size_t(y) * w + x];
                // Transparent centres are copied through unchanged.
                if (alphaOf(g) == 0) {
                    out[std::size_t(y) * w + x] = g;
                    continue;
                }
                float sr_ = 0, sg = 0, sb = 0, sw = 0;
                int ir = 0, ig = 0, ib = 0, count = 0;
                // The window is cut at the picture edges rather than mirrored.
                for (int ky = std::max(-R, -y); ky <= std::min(R, h - 1 - y); ++ky)
                    for (int kx = std::max(-R, -x); kx <= std::min(R, w - 1 - x); ++kx) {
                        const TAlphaColor p = guide[std::size_t(y + ky) * w + (x + kx)];
                        const TAlphaColor e = in[std::size_t(y + ky) * w + (x + kx)];
                        const int dR = redOf(o) - redOf(p), dG = greenOf(o) - greenOf(p),
                                  dB = blueOf(o) - blueOf(p);
                        // The gate looks at the guide pixel, while the sums take the input pixel.
                        // Transparent input pixels are left out even when they pass the gate.
                        if (dR * dR + dG * dG + dB * dB <= thr2 && alphaOf(e) != 0) {
                            const float W = spatial[std::size_t(ky + R) * K + (kx + R)] *
                                            range[std::max({std::abs(dR), std::abs(dG), std::abs(dB)})];
                            sr_ += W * redOf(e), sg += W * greenOf(e), sb += W * blueOf(e), sw += W;
                        }
                        // This 3 x 3 mean ignores the gate and counts only non-transparent pixels.
                        if (std::abs(kx) <= 1 && std::abs(ky) <= 1 && alphaOf(e) != 0)
                            ir += redOf(e), ig += greenOf(e), ib += blueOf(e), ++count;
                    }
                const int alpha = alphaOf(g);
                TAlphaColor result = g;
                if (sw > 0.001f) {
                    const float v = float(1.0 / double(sw));
                    auto channel = [&](float sum) {
                        // Each channel is rounded to nearest and clamped to the centre's alpha,
                        // which keeps the result valid premultiplied.
                        return unsigned(std::clamp(int(std::nearbyint(sum * v)), 0, alpha));
                    };
                    result = makeColor(unsigned(alpha), channel(sr_), channel(sg), channel(sb));
                } else if (count > 0) {
                    result = makeColor(unsigned(alpha), unsigned(std::min(ir / count, alpha)),
                                       unsigned(std::min(ig / count, alpha)),
                                       unsigned(std::min(ib / count, alpha)));
                }
                out[std::size_t(y) * w + x] = result;
            }
    }
    // This follows the buffer alternation above. With zero passes it reads a, which still holds
    // the original.
    const std::vector<TAlphaColor>& last = s.iterations % 2 ? b : a;
    QImage result = makeSurface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            result.setPixel(x, y, last[std::size_t(y) * w + x]);
    return result;
}

// The image is taken by value, so the caller's picture is left as it was. No progress callback is
// passed.
QImage smoothed(QImage image, const Settings& s, const QImage& guide = QImage(), int threads = 0) {
    SimilaritySmoothSurface_MT(image, guide, s.radius, s.threshold, s.iterations, s.useRange, s.spatialSigma,
                               s.rangeSigma, threads, nullptr);
    return image;
}

// Each case runs once opaque and once with alpha, and every pixel must match exactly.
TEST(SimilaritySmooth, MatchesThePlainFilterBitForBit) {
    // Widths around the 8-pixel blocks of the fast filter, guides of every kind, range on and off,
    // radii up to beyond the picture.
    struct Case {
        int w, h;
        Settings s;
        // Code 2 makes a guide one column wider, which exercises the fallback to the surface's own
        // pixels.
        int guide; // 0 none, 1 same size, 2 another size
    };
    const Case cases[] = {
        {1, 1, {5, 30, 3, false, 1.2f, 5.0f}, 0},   {7, 5, {5, 30, 3, false, 1.2f, 5.0f}, 0},
        {8, 9, {2, 60, 2, false, 1.0f, 5.0f}, 0},   {9, 3, {1, 255, 1, false, 0.3f, 5.0f}, 0},
        {17, 12, {3, 40, 3, true, 2.0f, 5.0f}, 0},  {23, 14, {4, 50, 2, true, 1.5f, 12.0f}, 1},
        {16, 16, {2, 25, 1, false, 1.0f, 5.0f}, 1}, {12, 10, {2, 45, 2, false, 1.0f, 5.0f}, 2},
        {5, 40, {0, 30, 2, false, 1.0f, 5.0f}, 0},  {13, 11, {3, 60, 2, true, 1.0f, 0.0f}, 0},
        {40, 3, {9, 35, 3, false, 1.2f, 5.0f}, 0},
    };
    // The seed advances with every picture made, so the surface and its guide never share noise.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " radius " +
                         std::to_string(c.s.radius) + (alpha ? " with alpha" : " opaque") + " guide " +
                         std::to_string(c.guide));
            const QImage picture = noisyPicture(c.w, c.h, seed++, alpha);
            QImage guide;
            if (c.guide == 1) guide = noisyPicture(c.w, c.h, seed++, false);
            if (c.guide == 2) guide = noisyPicture(c.w + 1, c.h, seed++, false);
            const QImage expected = referenceSmooth(picture, guide, c.s);
            const QImage actual = smoothed(picture, c.s, guide);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(pixelAt(actual, x, y), pixelAt(expected, x, y)) << "pixel " << x << "," << y;
        }
    }
}

// The serial result is the baseline. The default thread count, three threads and one thread must
// all reproduce it.
TEST(SimilaritySmooth, SameResultOnAnyNumberOfThreads) {
    const QImage picture = noisyPicture(301, 207, 77, true);
    const Settings s{5, 30, 3, false, 1.2f, 5.0f};
    QImage serial;
    {
        // For the lifetime of this scope, every parallel loop runs inline and in order.
        SerialScope scope;
        serial = smoothed(picture, s);
    }
    EXPECT_EQ(smoothed(picture, s), serial);
    EXPECT_EQ(smoothed(picture, s, QImage(), 3), serial);
    EXPECT_EQ(smoothed(picture, s, QImage(), 1), serial);
    // This rules out a pass in which nothing changed and all the results were trivially equal.
    EXPECT_NE(serial, picture);
}

TEST(SimilaritySmooth, WindowIsClippedAtTheBorderNotMirrored) {
    // Red 10, 20, 40 in a row; radius 1, spatial sigma 1 (neighbour weight e^-0.5), every colour
    // passes the gate. The end pixels average with their one neighbour only.
    QImage row = makeSurface(3, 1);
    row.setPixel(0, 0, makeColor(255, 10, 0, 0));
    row.setPixel(1, 0, makeColor(255, 20, 0, 0));
    row.setPixel(2, 0, makeColor(255, 40, 0, 0));
    // A threshold of 255 compares against 65025, far above the largest squared difference here
    // (900).
    const QImage out = smoothed(row, {1, 255, 1, false, 1.0f, 5.0f});
    // (10 + 20 w) / (1 + w) = 13.8, (20 + 50 w) / (1 + 2 w) = 22.7, (40 + 20 w) / (1 + w) = 32.4.
    EXPECT_EQ(redOf(pixelAt(out, 0, 0)), 14);
    EXPECT_EQ(redOf(pixelAt(out, 1, 0)), 23);
    EXPECT_EQ(redOf(pixelAt(out, 2, 0)), 32);
}

TEST(SimilaritySmooth, OnlyNeighboursWithinTheThresholdMix) {
    // Two flat halves whose colours lie 30 or 31 apart: with threshold 30 the first pair blends
    // along the border (the distance itself is included), the second stays as it is.
    for (int difference : {30, 31}) {
        QImage picture = makeSurface(12, 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x)
                picture.setPixel(x, y, makeColor(255, x < 6 ? 100 : 100 + difference, 90, 80));
        // Radius 5 puts each border pixel's opposite neighbours inside the window. The spatial
        // sigma is raised to 2.0.
        const QImage out = smoothed(picture, {5, 30, 1, false, 1.2f, 5.0f});
        if (difference == 31) {
            EXPECT_EQ(out, picture);
        } else {
            EXPECT_GT(redOf(pixelAt(out, 5, 3)), 100);
            EXPECT_LT(redOf(pixelAt(out, 6, 3)), 130);
        }
    }
}

TEST(SimilaritySmooth, TransparentPixelsNeitherChangeNorContribute) {
    // Grey and transparent in a checker board; every colour passes the gate. If the transparent
    // pixels counted, the grey would darken.
    QImage picture = makeSurface(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, (x + y) % 2 ? 0u : makeColor(255, 100, 100, 100));
    // A threshold of 1000 passes every colour. The grey pixels average only one another, and the
    // transparent ones stay 0.
    EXPECT_EQ(smoothed(picture, {3, 1000, 3, false, 1.2f, 5.0f}), picture);
}

TEST(SimilaritySmooth, MixedAlphaStaysValidPremultiplied) {
    // Neighbours of higher alpha carry larger stored colour bytes; the mean must not exceed the
    // centre's alpha.
    QImage picture = makeSurface(6, 6);
    picture.fill(0xFFFFFFFFu);
    picture.setPixel(2, 2, makeColor(40, 40, 40, 40));
    // The white neighbours average near 255, so the clamp to the centre's alpha of 40 is what
    // keeps the pixel at 40.
    const QImage out = smoothed(picture, {2, 1000, 1, false, 1.0f, 5.0f});
    EXPECT_EQ(pixelAt(out, 2, 2), makeColor(40, 40, 40, 40));
    EXPECT_TRUE(validPremultiplied(smoothed(noisyPicture(50, 40, 9, true), {5, 400, 3, false, 1.2f, 5.0f})));
}

TEST(SimilaritySmooth, SpatialSigmaIsRaisedToAFifthOfTheWindow) {
    // Radius 5: sigma 1.2 is raised to 2.0, so it smooths exactly as 2.0 does; 3.0 stays 3.0.
    const QImage picture = noisyPicture(40, 30, 5, false);
    const QImage asTwo = smoothed(picture, {5, 60, 1, false, 2.0f, 5.0f});
    EXPECT_EQ(smoothed(picture, {5, 60, 1, false, 1.2f, 5.0f}), asTwo);
    EXPECT_NE(smoothed(picture, {5, 60, 1, false, 3.0f, 5.0f}), asTwo);
}

TEST(SimilaritySmooth, ProgressBeforeEachPassAndNoPassForZeroIterations) {
    const QImage picture = noisyPicture(20, 20, 3, false);
    // An iteration count of -1 or 0 must leave the picture untouched and report no progress.
    for (int iterations : {-1, 0, 3}) {
        QImage image = picture;
        std::vector<float> calls;
        SimilaritySmoothSurface_MT(image, QImage(), 5, 30, iterations, false, 1.2f, 5.0f, 0,
                                   [&](float fraction) { calls.push_back(fraction); });
        if (iterations <= 0) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(image, picture);
        } else {
            // Each pass reports n divided by the number of iterations, ending at exactly 1.
            EXPECT_EQ(calls, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
        }
    }
}

} // namespace
} // namespace pictavo

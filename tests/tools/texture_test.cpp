/*
 * Tests the texture step. BuildLuminanceMap turns a texture into rounded per-texel luminances and
 * a truncated mean. applyTextureAt moves each non-transparent pixel's colour channels by strength
 * percent of the mean minus the texture's luminance, sampled bilinearly after scaling and
 * offsetting. A slow reference written in doubles checks applyTextureAt pixel for pixel over
 * several strengths, scales and offsets. Further cases pin down identity at strength zero,
 * clamping, the repeat period, threaded against serial runs, and the single generator draw that
 * ApplyCustomTexture uses as its offset.
 */
#include "tools/texture.h"

#include "core/parallel.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pictavo {
namespace {

// Reads the raw 32-bit pixel, so the image must use a 32-bit format and x, y must be in range.
quint32 at(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// A texture whose pixels are greys of the given values, row by row (grey g has luminance g).
QImage greyTexture(int w, int h, std::initializer_list<int> values) {
    QImage t(w, h, QImage::Format_ARGB32_Premultiplied);
    // values must hold at least w*h entries; the iterator advances once per pixel in row-major
    // order.
    auto v = values.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, ++v)
            reinterpret_cast<quint32*>(t.scanLine(y))[x] = qRgb(*v, *v, *v);
    return t;
}

// Opaque and half-transparent pixels of every kind of colour, and fully transparent ones.
QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Alpha is 0 when (x+y)%5 is 0, otherwise 255 or 128 by the parity of 3x+y: (0,0) is
            // transparent, (1,0) gives 3, odd, so 255, and (0,2) gives 2, even, so 128.
            const int a = (x + y) % 5 == 0 ? 0 : ((x * 3 + y) % 2 ? 255 : 128);
            // Colours are premultiplied, so the stored value stays valid for the premultiplied
            // format.
            reinterpret_cast<quint32*>(image.scanLine(y))[x] =
                a == 0 ? 0u : qPremultiply(qRgba((x * 37) % 256, (y * 59) % 256, (x * y) % 256, a));
        }
    return image;
}

// The texture step for one pixel straight from its description, in doubles and with no tables.
QImage referenceTexture(const QImage& image, const QImage& texture, int strength, float scale, int r) {
    const int tw = texture.width(), th = texture.height();
    std::vector<int> L(tw * th);
    long long sum = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            const QRgb p = at(texture, x, y);
            // Standard luminance weights, rounded to the nearest integer before summing, as
            // BuildLuminanceMap is expected to do.
            L[y * tw + x] = int(std::nearbyint(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p)));
            sum += L[y * tw + x];
        }
    // Integer division truncates the mean, matching what the luminance-map test asserts.
    const int mean = int(sum / (tw * th));
    // One tile spans round(size x scale) pixels, at least 1: a width of 4 at scale 0.3 gives 1.2,
    // so 1.
    const int TW = std::max(1, int(std::nearbyint(tw * scale))),
              TH = std::max(1, int(std::nearbyint(th * scale)));
    QImage out = image.copy();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = at(image, x, y);
            // Fully transparent pixels are skipped and keep their copied value.
            if (qAlpha(p) == 0) continue;
            // The offset shifts both axes; the position wraps into the tile, then divides by
            // scale. For scale 2, tw 4, TW 8, x 5, r 1: (6 % 8) / 2 = 3.0, so x0 3, x1 wraps to 0,
            // fx 0.
            const double u = ((x + r) % TW) / double(scale), v = ((y + r) % TH) / double(scale);
            const int x0 = int(u) % tw, x1 = (x0 + 1) % tw, y0 = int(v) % th, y1 = (y0 + 1) % th;
            const double fx = u - std::trunc(u), fy = v - std::trunc(v);
            // Bilinear blend of the four neighbouring texels, rounded to an integer luminance I.
            const double top = L[y0 * tw + x0] * (1 - fx) + L[y0 * tw + x1] * fx;
            const double bottom = L[y1 * tw + x0] * (1 - fx) + L[y1 * tw + x1] * fx;
            const int I = int(std::nearbyint(top * (1 - fy) + bottom * fy));
            // The shift is computed in float and added to each channel, then clamped to 0..255;
            // alpha is kept.
            const float d = float(strength) / 100.0f * float(mean - I);
            auto c = [d](int v) { return std::clamp(int(std::nearbyint(float(v) + d)), 0, 255); };
            reinterpret_cast<quint32*>(out.scanLine(y))[x] =
                qRgba(c(qRed(p)), c(qGreen(p)), c(qBlue(p)), qAlpha(p));
        }
    return out;
}

TEST(BuildLuminanceMap, RoundsEachLuminanceAndTruncatesTheMean) {
    QImage t(2, 2, QImage::Format_ARGB32_Premultiplied);
    reinterpret_cast<quint32*>(t.scanLine(0))[0] = qRgb(255, 0, 0); // 76.245 -> 76
    reinterpret_cast<quint32*>(t.scanLine(0))[1] = qRgb(0, 255, 0); // 149.685 -> 150
    reinterpret_cast<quint32*>(t.scanLine(1))[0] = qRgb(0, 0, 255); // 29.07 -> 29
    reinterpret_cast<quint32*>(t.scanLine(1))[1] = qRgb(0, 0, 0);
    const LuminanceMap map = BuildLuminanceMap(t);
    ASSERT_EQ(map.width, 2);
    EXPECT_EQ(map.at(0, 0), 76);
    EXPECT_EQ(map.at(1, 0), 150);
    EXPECT_EQ(map.at(0, 1), 29);
    // Luminances 76+150+29+0 = 255; 255/4 truncates to 63.
    EXPECT_EQ(map.mean, 63); // 255 / 4 = 63.75

    // An empty texture yields width 0 and a mean of 128.
    const LuminanceMap empty = BuildLuminanceMap(QImage());
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.mean, 128);
}

TEST(ApplyTexture, MatchesTheFormulaForScalesAndOffsets) {
    const QImage texture = greyTexture(4, 3, {10, 200, 90, 30, 250, 0, 120, 60, 77, 180, 5, 140});
    const QImage image = photo(23, 17);
    struct Case {
        int strength;
        float scale;
        int offset;
    };
    for (const Case c :
         {Case{100, 1, 0}, Case{50, 0.5f, 2}, Case{73, 2, 1}, Case{100, 0.3f, 0}, Case{30, 2.6f, 2}}) {
        QImage out = image.copy();
        applyTextureAt(out, BuildLuminanceMap(texture), c.strength, c.scale, c.offset);
        const QImage want = referenceTexture(image, texture, c.strength, c.scale, c.offset);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(at(out, x, y), at(want, x, y)) << "strength " << c.strength << " scale " << c.scale
                                                         << " offset " << c.offset << " at " << x << "," << y;
    }
}

TEST(ApplyTexture, StrengthZeroIsTheIdentityAndTransparentPixelsStay) {
    const QImage texture = greyTexture(2, 2, {0, 255, 255, 0});
    const QImage image = photo(40, 9);
    QImage out = image.copy();
    applyTextureAt(out, BuildLuminanceMap(texture), 0, 1.7f, 1);
    // Strength 0 must leave every pixel, transparent or not, unchanged.
    EXPECT_EQ(out, image);

    out = image.copy();
    applyTextureAt(out, BuildLuminanceMap(texture), 100, 1, 0);
    EXPECT_NE(out, image);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(at(image, x, y)) == 0)
                ASSERT_EQ(at(out, x, y), 0u) << x << "," << y;
            else
                ASSERT_EQ(qAlpha(at(out, x, y)), qAlpha(at(image, x, y)));
}

TEST(ApplyTexture, FullStrengthMovesByTheWholeDifferenceAndClamps) {
    // Luminances 0 and 200, mean 100: the dark texel lightens by 100, the bright one darkens by 100.
    const QImage texture = greyTexture(2, 1, {0, 200});
    QImage image(4, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(128, 20, 200));
    applyTextureAt(image, BuildLuminanceMap(texture), 100, 1, 0);
    // Pixel 0 samples luminance 0, so d is +100: 128→228, 20→120, 200→300 clamped to 255. Pixel 1
    // samples 200, so d is −100: 28, −80 clamped to 0, 100.
    EXPECT_EQ(at(image, 0, 0), qRgb(228, 120, 255));
    EXPECT_EQ(at(image, 1, 0), qRgb(28, 0, 100));
    EXPECT_EQ(at(image, 2, 0), at(image, 0, 0)); // period 2
}

TEST(ApplyTexture, ScaleSetsThePeriod) {
    // A texture of 6 distinct columns; on a flat grey picture the result repeats with the period
    // round(6 x scale) and with no shorter one.
    const QImage texture = greyTexture(6, 1, {0, 50, 100, 150, 200, 250});
    for (const auto& [scale, period] : {std::pair{0.5f, 3}, std::pair{1.0f, 6}, std::pair{2.0f, 12}}) {
        QImage image(40, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgb(128, 128, 128));
        applyTextureAt(image, BuildLuminanceMap(texture), 100, scale, 0);
        // Every pixel must equal the one a full period later.
        for (int x = 0; x + period < 40; ++x)
            ASSERT_EQ(at(image, x, 0), at(image, x + period, 0)) << "scale " << scale << " x " << x;
        // Comparing pixel 0 with pixel period/2 catches an output that repeats at half the period.
        EXPECT_NE(at(image, 0, 0), at(image, period / 2, 0)) << "scale " << scale;
    }
}

TEST(ApplyTexture, ThreadedRunMatchesSerialRun) {
    const QImage texture = greyTexture(3, 3, {1, 99, 200, 45, 160, 33, 250, 12, 80});
    const QImage image = photo(301, 407);
    QImage threaded = image.copy(), serial = image.copy();
    applyTextureAt(threaded, BuildLuminanceMap(texture), 64, 1.37f, 2);
    {
        // The second run happens while a SerialScope is alive; both runs must produce identical
        // images.
        SerialScope scope;
        applyTextureAt(serial, BuildLuminanceMap(texture), 64, 1.37f, 2);
    }
    EXPECT_EQ(threaded, serial);
}

TEST(ApplyCustomTexture, OneRandomOffsetPerApplication) {
    const QImage texture = greyTexture(5, 5, {0,   20,  40,  60,  80,  100, 120, 140, 160, 180, 200, 220, 240,
                                              250, 230, 210, 190, 170, 150, 130, 110, 90,  70,  50,  30});
    const QImage image = photo(30, 30);
    auto apply = [&](std::uint32_t seed) {
        QImage out = image.copy();
        RandomGenerator random(seed);
        ApplyCustomTexture(out, texture, 80, 1, random);
        return out;
    };
    EXPECT_EQ(apply(11), apply(11));
    // The offset is the generator's first draw in 0..4; different draws give different pictures.
    RandomGenerator a(11), b(13);
    // Seeds 11 and 13 must draw different offsets, or the next inequality could fail legitimately.
    ASSERT_NE(a.Random(5), b.Random(5));
    EXPECT_NE(apply(11), apply(13));
    // And it is that draw: the same as applying at the offset directly.
    RandomGenerator c(11);
    QImage direct = image.copy();
    // A fresh generator seeded 11 reproduces the first draw, so the direct call uses the same
    // offset.
    applyTextureAt(direct, BuildLuminanceMap(texture), 80, 1, c.Random(5));
    EXPECT_EQ(apply(11), direct);
}

} // namespace
} // namespace pictavo

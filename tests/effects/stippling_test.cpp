#include "core/pixel.h"
#include "effect_test_support.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kStippling = 201;

// 6 x 4, every pixel different: R = 40x + 10, G = 30y + 20, B = 17xy mod 256.
QImage gradientFixture() {
    QImage image = makeSurface(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixel(x, y, makeColor(255, 40 * x + 10, 30 * y + 20, (17 * x * y) % 256));
    return image;
}

// The red channels of the result, row by row.
std::vector<std::vector<int>> reds(const QImage& image) {
    std::vector<std::vector<int>> out(image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            out[y].push_back(redOf(row[x]));
    }
    return out;
}

// The darkening (P1) is the effect's only parameter.
class StipplingTest : public EffectRenderTest<> {
protected:
    StipplingTest() : EffectRenderTest({.effect = kStippling}) {}

    QImage render(const QImage& source, int darkening, bool preview = false) {
        return EffectRenderTest::render(source, {darkening, 0, 0, 0, 0}, preview);
    }
};

// Expected values worked out independently, step by step, with single-precision error terms.
TEST_F(StipplingTest, ExactDotsOnSmallFixtures) {
    // Uniform grey 128 against T = 64 / 255: the first row stays white (its error is small and
    // negative), the error piling up below turns into a pattern of black dots.
    EXPECT_EQ(reds(render(flat(8, 4, 0xFF808080u), 64)), (std::vector<std::vector<int>>{
                                                             {255, 255, 255, 255, 255, 255, 255, 255},
                                                             {255, 0, 0, 255, 0, 0, 255, 255},
                                                             {255, 255, 0, 255, 255, 0, 0, 255},
                                                             {255, 255, 0, 0, 255, 255, 0, 255},
                                                         }));
    EXPECT_EQ(reds(render(gradientFixture(), 50)), (std::vector<std::vector<int>>{
                                                       {0, 0, 0, 255, 0, 255},
                                                       {0, 255, 0, 0, 255, 255},
                                                       {0, 255, 255, 0, 255, 0},
                                                       {255, 0, 0, 255, 255, 255},
                                                   }));
    EXPECT_EQ(reds(render(gradientFixture(), 100)), (std::vector<std::vector<int>>{
                                                        {0, 0, 0, 0, 0, 0},
                                                        {0, 0, 0, 255, 255, 0},
                                                        {0, 255, 0, 0, 255, 255},
                                                        {0, 255, 255, 0, 0, 255},
                                                    }));
}

TEST_F(StipplingTest, ResultIsPureBlackAndWhiteWithTheSourceAlpha) {
    const QImage source = gradientFixture();
    const QImage out = render(source, 50);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            EXPECT_EQ(qAlpha(c), 255);
            EXPECT_TRUE(c == 0xFF000000u || c == 0xFFFFFFFFu) << x << "," << y << " " << std::hex << c;
        }
}

struct FlatCase {
    const char* name;
    TAlphaColor color;
    std::vector<int> darkenings;
    TAlphaColor expected;
};

TEST_F(StipplingTest, FlatPicturesThatCarryNoError) {
    const FlatCase cases[] = {
        // T = 0: every luminance is at least T.
        {"threshold 0 whitens black", 0xFF000000u, {0}, 0xFFFFFFFFu},
        {"threshold 0 whitens colour", 0xFF3060A0u, {0}, 0xFFFFFFFFu},
        // White and black pixels are exactly on their level: no error to spread.
        {"white stays white", 0xFFFFFFFFu, {1, 50, 64, 99, 100}, 0xFFFFFFFFu},
        {"black stays black", 0xFF000000u, {1, 50, 64, 99, 100}, 0xFF000000u},
    };
    for (const FlatCase& c : cases)
        for (int darkening : c.darkenings) {
            const QImage out = render(flat(13, 9, c.color), darkening);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(out.pixel(x, y), c.expected)
                        << c.name << ", P1 " << darkening << " at " << x << "," << y;
        }
}

TEST_F(StipplingTest, TransparentPixelsDiffuseLikeBlackOnesAndStayTransparent) {
    // A transparent pixel's bytes are 0, as an opaque black pixel's colour bytes: both pass on the
    // same error, so only their own alpha differs.
    QImage withHole = flat(7, 5, 0xFF707070u);
    QImage withBlack = withHole.copy();
    for (int x = 1; x <= 4; ++x) {
        withHole.setPixel(x, 1, 0);
        withBlack.setPixel(x, 1, 0xFF000000u);
    }
    const QImage a = render(withHole, 80), b = render(withBlack, 80);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (y == 1 && x >= 1 && x <= 4) {
                EXPECT_EQ(a.pixel(x, y), 0u) << x << "," << y;
                EXPECT_EQ(b.pixel(x, y), 0xFF000000u) << x << "," << y;
            } else {
                EXPECT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
            }
        }
}

TEST_F(StipplingTest, HalfTransparentDotsStayValidPremultiplied) {
    // Bytes (128, 128, 128, 128): luminance 0.502 against T = 50 / 255. White at alpha 128 is stored
    // as 128 in every channel; 255 would be an impossible premultiplied value.
    const QImage out = render(flat(5, 4, 0x80808080u), 50);
    EXPECT_EQ(reds(out), (std::vector<std::vector<int>>{
                             {128, 128, 128, 128, 128},
                             {128, 128, 0, 0, 128},
                             {128, 0, 128, 128, 0},
                             {128, 0, 128, 128, 0},
                         }));
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const TAlphaColor c = reinterpret_cast<const TAlphaColor*>(out.constScanLine(y))[x];
            EXPECT_TRUE(c == 0x80808080u || c == 0x80000000u) << x << "," << y << " " << std::hex << c;
        }
}

TEST_F(StipplingTest, DotsAreDrawnOverWhatTheSurfaceHolds) {
    // The manual brush hands over a surface that already holds the source; the dots go over it
    // (source-over), which differs from a blank surface where the dots are half transparent.
    const QImage source = flat(5, 4, 0x80808080u);
    QImage dest = source.copy();
    runner.ProcessEffectOnSurface(source, dest, kStippling, 50, 0, 0, 0, 0);
    // White 0x80808080 over it: 128 + 128 x 127 / 255 = 192 everywhere; black 0x80000000 adds
    // only the 64 of the grey below.
    const std::vector<std::vector<int>> whiteDots{
        {1, 1, 1, 1, 1}, {1, 1, 0, 0, 1}, {1, 0, 1, 1, 0}, {1, 0, 1, 1, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const TAlphaColor c = reinterpret_cast<const TAlphaColor*>(dest.constScanLine(y))[x];
            EXPECT_EQ(c, whiteDots[y][x] ? 0xC0C0C0C0u : 0xC0404040u)
                << x << "," << y << std::hex << " " << c;
        }
}

TEST_F(StipplingTest, ThinAndTinyPicturesKeepTheErrorInside) {
    // Error that ran past the right or bottom edge would land in the next row or outside the
    // buffer. Along a line the six neighbours reduce to the two ahead, so a row and a column dither
    // alike: 128 -> white, then 112 -> white, then 94 < 100 -> black.
    const std::vector<int> line{255, 255, 0, 255, 255, 0, 255, 255};
    std::vector<std::vector<int>> column;
    for (int v : line)
        column.push_back({v});
    EXPECT_EQ(reds(render(flat(8, 1, 0xFF808080u), 100)), (std::vector<std::vector<int>>{line}));
    EXPECT_EQ(reds(render(flat(1, 8, 0xFF808080u), 100)), column);
    EXPECT_EQ(reds(render(flat(3, 3, 0xFF808080u), 100)),
              (std::vector<std::vector<int>>{{255, 255, 0}, {0, 255, 255}, {255, 0, 0}}));
}

TEST_F(StipplingTest, PreviewAndRepeatedRunsGiveTheSamePixels) {
    const QImage source = gradientFixture().scaled(90, 70);
    const QImage first = render(source, 40);
    EXPECT_EQ(render(source, 40), first);
    EXPECT_EQ(render(source, 40, true), first);
}

} // namespace
} // namespace pictavo

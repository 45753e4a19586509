#include "effect_test_support.h"

#include "core/pixel.h"
#include "effects/effects.h"
#include "effects/sketch/felt_tip_pen.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kFeltTipPen = 202;
constexpr double kDegree = std::numbers::pi / 180.0;

// Sum of alpha / 255 over the picture: the inked area when ink goes onto a transparent picture.
double inkedArea(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += alphaOf(pixelAt(image, x, y)) / 255.0;
    return sum;
}

// ---------------------------------------------------------------------------------------------
// Derived values and the colour boost

struct SettingsCase {
    std::array<int, 5> p;
    MarkerSettings expected;
};

TEST(FeltTipPenSettings, DerivedFromTheParameters) {
    const SettingsCase cases[] = {
        // The defaults.
        {{60, 70, 30, 5, 30}, {6, 178, 30, 1.25f, 30, 70, 2}},
        // Densest grid, opaque strokes, shortest and thinnest strokes, no edges.
        {{100, 100, 0, 0, 0}, {1, 255, 2, 1.0f, 0, 100, 1}},
        // Sparsest grid, invisible strokes, widest strokes, EdgeMag floor of 5.
        {{0, 0, 1, 200, 100}, {13, 0, 2, 25.0f, 100, 5, 5}},
        // Out-of-range values clamp; 0.5 x 255 and 50 / 20 round half to even.
        {{-5, 50, 77, 6, 50}, {13, 128, 77, 1.5f, 50, 50, 2}},
        {{50, 150, 31, 7, 70}, {7, 255, 31, 1.75f, 70, 30, 4}},
        {{60, 70, 30, 5, 10}, {6, 178, 30, 1.25f, 10, 90, 1}},
    };
    for (const SettingsCase& c : cases) {
        const MarkerSettings m = markerSettings(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]);
        SCOPED_TRACE(::testing::Message()
                     << c.p[0] << "," << c.p[1] << "," << c.p[2] << "," << c.p[3] << "," << c.p[4]);
        EXPECT_EQ(m.Spacing, c.expected.Spacing);
        EXPECT_EQ(m.strokeAlpha, c.expected.strokeAlpha);
        EXPECT_EQ(m.Len, c.expected.Len);
        EXPECT_EQ(m.Width, c.expected.Width);
        EXPECT_EQ(m.Edge, c.expected.Edge);
        EXPECT_EQ(m.EdgeMag, c.expected.EdgeMag);
        EXPECT_EQ(m.EdgeRep, c.expected.EdgeRep);
    }
}

TEST(FeltTipPenSettings, SaturationBoost) {
    const struct {
        const char* name;
        TAlphaColor in, out;
    } cases[] = {
        {"grey", 0xFF646464u, 0xFF646464u},
        {"spread 34 is left alone", 0xFF648678u, 0xFF648678u},
        {"spread 35 boosts by 0", 0xFF648778u, 0xFF648778u},
        {"spread 40: +10 and -5", 0xFF648C78u, 0xFF5F9678u},
        {"boost capped at 40", 0xFF329664u, 0xFF1EBE64u},
        {"tied channels move together", 0xFFC8C864u, 0xFFF0F050u},
        {"clamped to 0 .. 255", 0xFFFA0A64u, 0xFFFF0064u},
        {"alpha kept", 0xB2329664u, 0xB21EBE64u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boostSaturation(c.in), c.out) << c.name << std::hex << " got " << boostSaturation(c.in);
}

// ---------------------------------------------------------------------------------------------
// The ink

TEST(FeltTipPenInk, AxisAlignedBarCoversWholePixelsExactly) {
    QImage paper = flat(12, 10, 0xFFFFFFFFu);
    MarkerInk ink(paper);
    // x from 3 to 8, y from 4 to 6: opaque ink multiplied onto white is the ink itself.
    ink.fillBar(QPointF(5, 5), 1, 0, 2, 3, 2, 0xFF4080C0u);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x <= 7 && y >= 4 && y <= 5;
            EXPECT_EQ(pixelAt(paper, x, y), inside ? 0xFF4080C0u : 0xFFFFFFFFu) << x << "," << y;
        }
}

TEST(FeltTipPenInk, PartlyCoveredPixelsGetTheirShare) {
    QImage clear = flat(7, 4, 0);
    MarkerInk ink(clear);
    ink.fillBar(QPointF(3.5, 2), 1, 0, 1, 1, 2, 0xFFFFFFFFu); // x from 2.5 to 4.5, rows 1 and 2
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            int expected = 0;
            if (y == 1 || y == 2) expected = x == 3 ? 255 : (x == 2 || x == 4) ? 128 : 0;
            EXPECT_EQ(alphaOf(pixelAt(clear, x, y)), expected) << x << "," << y;
        }
}

TEST(FeltTipPenInk, TurnedBarsKeepTheirArea) {
    for (double degrees : {0.0, 17.0, 45.0, 90.0, 133.0, 200.0, -65.0}) {
        QImage clear = flat(40, 40, 0);
        MarkerInk ink(clear);
        const double a = degrees * kDegree;
        ink.fillBar(QPointF(20.3, 19.6), std::cos(a), std::sin(a), 9, 11, 1.7, 0xFFFFFFFFu);
        EXPECT_NEAR(inkedArea(clear), 20 * 1.7, 0.25) << degrees << " degrees";
    }
}

TEST(FeltTipPenInk, ShapesOffThePictureAreClipped) {
    const struct {
        const char* name;
        QPointF centre;
        double back, forward, width;
        double area;
    } cases[] = {
        {"over the left edge", QPointF(0, 5), 4, 4, 2, 8},
        {"over the bottom right corner", QPointF(10, 10), 3, 3, 6, 9},
        {"wholly outside", QPointF(-50, 5), 3, 3, 3, 0},
        {"broken geometry", QPointF(5, 5), NAN, 3, 3, 0},
    };
    for (const auto& c : cases) {
        QImage clear = flat(10, 10, 0);
        MarkerInk ink(clear);
        ink.fillBar(c.centre, 1, 0, c.back, c.forward, c.width, 0xFFFFFFFFu);
        EXPECT_NEAR(inkedArea(clear), c.area, 1e-9) << c.name;
    }
}

TEST(FeltTipPenInk, CurvesHaveRoundCapsAndBow) {
    {
        // Straight, 1 wide along y = 5.5 from x = 3 to 11: row 5 full inside, caps half discs.
        QImage clear = flat(15, 11, 0);
        MarkerInk ink(clear);
        ink.strokeQuad(QPointF(3, 5.5), QPointF(7, 5.5), QPointF(11, 5.5), 1, 0xFFFFFFFFu);
        for (int x = 3; x <= 10; ++x)
            EXPECT_EQ(alphaOf(pixelAt(clear, x, 5)), 255) << x;
        EXPECT_GT(alphaOf(pixelAt(clear, 2, 5)), 0);
        EXPECT_GT(alphaOf(pixelAt(clear, 11, 5)), 0);
        EXPECT_EQ(alphaOf(pixelAt(clear, 7, 4)), 0);
        EXPECT_EQ(alphaOf(pixelAt(clear, 7, 6)), 0);
        EXPECT_NEAR(inkedArea(clear), 8 + std::numbers::pi / 4, 0.06);
    }
    {
        // Bowed: the middle of the curve lies at y = 7, three pixels above the chord at y = 10.
        QImage clear = flat(20, 14, 0);
        MarkerInk ink(clear);
        ink.strokeQuad(QPointF(2, 10), QPointF(10, 4), QPointF(18, 10), 1, 0xFFFFFFFFu);
        // At the apex the 1-wide stroke spans y = 6.5 .. 7.5: half of each of rows 6 and 7.
        EXPECT_NEAR(alphaOf(pixelAt(clear, 10, 6)) + alphaOf(pixelAt(clear, 10, 7)), 255, 10);
        EXPECT_GT(alphaOf(pixelAt(clear, 10, 6)), 60);
        EXPECT_EQ(alphaOf(pixelAt(clear, 10, 9)), 0);
        EXPECT_EQ(alphaOf(pixelAt(clear, 10, 10)), 0);
    }
}

TEST(FeltTipPenInk, MultipliesOntoThePicture) {
    const struct {
        const char* name;
        TAlphaColor backdrop, ink, expected;
    } cases[] = {
        {"white ink changes nothing", 0xFFC87828u, 0xFFFFFFFFu, 0xFFC87828u},
        {"opaque black ink", 0xFFC87828u, 0xFF000000u, 0xFF000000u},
        {"mid grey halves", 0xFFC87828u, 0xFF808080u, 0xFF643C14u},
        // 1 - 178/255 of the backdrop stays: 200 -> 60, 120 -> 36, 40 -> 12.
        {"translucent black", 0xFFC87828u, 0xB2000000u, 0xFF3C240Cu},
        // On nothing the ink is itself, premultiplied: 100 x 178 / 255 = 70, 50 x 178 / 255 = 35.
        {"onto transparent", 0x00000000u, 0xB2FF6432u, 0xB2B24623u},
    };
    for (const auto& c : cases) {
        QImage picture = flat(6, 6, c.backdrop);
        MarkerInk ink(picture);
        ink.fillBar(QPointF(3, 3), 1, 0, 3, 3, 6, c.ink);
        EXPECT_EQ(pixelAt(picture, 2, 2), c.expected)
            << c.name << std::hex << " got " << pixelAt(picture, 2, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// The effect

// Seed 7 unless a test names another.
class FeltTipPenTest : public EffectRenderTest<> {
protected:
    FeltTipPenTest()
        : EffectRenderTest(
              {.effect = kFeltTipPen, .defaults = {60, 70, 30, 5, 30}, .seed = 7, .seedEveryRender = true}) {}
};

TEST_F(FeltTipPenTest, WhitePictureLeavesThePaperOrThePreviousImage) {
    // lum 255 everywhere: no strokes and no edges.
    const QImage white = flat(40, 30, 0xFFFFFFFFu);
    const QImage previous = flat(40, 30, 0xFF336699u);
    const struct {
        const char* name;
        bool preview, erase;
        TAlphaColor expected;
    } cases[] = {
        {"full run, erase background", false, true, 0xFFFFFFFFu},
        {"full run over the previous result", false, false, 0xFF336699u},
        {"preview always starts on paper", true, false, 0xFFFFFFFFu},
        {"preview, erase background", true, true, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        host.load(previous); // the displayed picture
        host.setEraseBackground(c.erase);
        EXPECT_TRUE(allPixels(render(white, {60, 70, 30, 5, 30}, c.preview), c.expected)) << c.name;
    }
}

TEST_F(FeltTipPenTest, EdgePassRunsOnlyAboveTwo) {
    // White grid points (every 13 pixels at P1 = 0) get no marker strokes; the black bar between
    // them has edges far above EdgeMag (98 at P5 = 2, 97 at P5 = 3), which only the edge pass draws.
    QImage source = flat(40, 40, 0xFFFFFFFFu);
    for (int y = 0; y < 40; ++y)
        for (int x = 5; x <= 8; ++x)
            source.setPixel(x, y, 0xFF000000u);
    for (int edge : {0, 2, 3, 100}) {
        const QImage out = render(source, {0, 70, 30, 5, edge});
        int inked = 0, strayInk = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                if (pixelAt(out, x, y) == 0xFFFFFFFFu) continue;
                ++inked;
                strayInk += x > 14;
                EXPECT_EQ(redOf(pixelAt(out, x, y)), blueOf(pixelAt(out, x, y))) << "edge curves are grey";
            }
        SCOPED_TRACE(edge);
        if (edge <= 2) {
            EXPECT_EQ(inked, 0);
        } else {
            EXPECT_GT(inked, 40);
            EXPECT_EQ(strayInk, 0); // the curves follow the bar's edges
        }
    }
}

// One loose stroke: a flat grey picture whose other grid points are white. With P5 = 0 there is
// no edge pass, so the stroke at (13, 13) is all the ink.
QImage oneStrokePicture() {
    QImage source = flat(27, 27, 0xFF000000u); // black: a stroke is certain (r <= 1 - 0 / 400)
    for (int y = 0; y <= 26; y += 13)
        for (int x = 0; x <= 26; x += 13)
            if (x != 13 || y != 13) source.setPixel(x, y, 0xFFFFFFFFu);
    return source;
}

TEST_F(FeltTipPenTest, FlatAreasGetStrokesRisingToTheRight) {
    std::set<int> angles;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const QImage out = render(oneStrokePicture(), {0, 100, 10, 12, 0}, false, seed);
        // The principal axis of the ink, as the alpha mass of a picture of the darkness.
        QImage darkness = makeSurface(27, 27);
        int darkest = 255;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 27; ++x) {
                const int red = redOf(pixelAt(out, x, y));
                darkest = std::min(darkest, red);
                darkness.setPixel(x, y, makeColor(unsigned(255 - red), 0, 0, 0));
            }
        const double degrees = BrushOrientation(darkness) / kDegree;
        EXPECT_GE(degrees, -66.0) << "seed " << seed;
        EXPECT_LE(degrees, -24.0) << "seed " << seed;
        angles.insert(int(std::lround(degrees)));
        // Opaque ink of black + 20, multiplied onto white.
        EXPECT_EQ(darkest, 20) << "seed " << seed;
    }
    EXPECT_GT(angles.size(), 4u); // the slant is drawn anew for every stroke
}

TEST_F(FeltTipPenTest, StrokeOpacity) {
    // Grey 20 at 178 / 255 over white: 77 of the paper stays, 14 of ink is added.
    const QImage out = render(oneStrokePicture(), {0, 70, 10, 12, 0});
    int darkest = 255;
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 27; ++x)
            darkest = std::min<int>(darkest, redOf(pixelAt(out, x, y)));
    EXPECT_EQ(darkest, 91);
}

TEST_F(FeltTipPenTest, TransparentAreasEndTransparent) {
    QImage source = blockPhoto(60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x)
            source.setPixel(x, y, 0);
    const QImage out = render(source);
    int inkedOpaque = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const TAlphaColor c = pixelAt(out, x, y);
            ASSERT_EQ(alphaOf(c), x < 30 ? 0 : 255) << x << "," << y;
            if (x < 30)
                ASSERT_EQ(c, 0u) << x << "," << y;
            else
                inkedOpaque += c != 0xFFFFFFFFu;
        }
    EXPECT_GT(inkedOpaque, 30 * 40 / 2);
}

TEST_F(FeltTipPenTest, FixedSeedRepeatsAndOtherSeedsDiffer) {
    const QImage photo = blockPhoto(90, 70);
    const QImage a = render(photo, {60, 70, 30, 5, 30}, false, 11);
    EXPECT_EQ(render(photo, {60, 70, 30, 5, 30}, false, 11), a);
    EXPECT_NE(render(photo, {60, 70, 30, 5, 30}, false, 12), a);
    // A preview of the whole picture draws the same strokes on the same white paper.
    EXPECT_EQ(render(photo, {60, 70, 30, 5, 30}, true, 11), a);
}

TEST_F(FeltTipPenTest, FullRunReportsProgressAndHidesTheBar) {
    host.load(blockPhoto(200, 160));
    runner.setFixedSeed(3);
    runner.ProcessEffect(kFeltTipPen, 60, 70, 30, 5, 30, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 101);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0);
        EXPECT_LE(progress[i], 100);
        if (i > 0) {
            EXPECT_GE(progress[i], progress[i - 1]);
        }
    }
    EXPECT_NE(host.displayedImage(), host.sourceImage());
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(FeltTipPenTest, CancelledFullRunStopsAtTheNextRowAndHidesTheBar) {
    // The first tick comes on row 10 of the gradient pass; row 11 sees the flag.
    host.load(blockPhoto(300, 300));
    int first = -1;
    host.setProgressListener([&](int value) {
        if (first < 0) {
            first = value;
            runner.requestCancel();
        }
    });
    runner.ProcessEffect(kFeltTipPen, 60, 70, 30, 5, 30, false);
    runner.waitForIdle();
    EXPECT_EQ(host.progressValues(), (std::vector<int>{first, 101}));
    EXPECT_EQ(host.historySaves(), 1); // the displayed picture, kept as one state
    EXPECT_EQ(host.displayedImage(), host.sourceImage());
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(FeltTipPenTest, CancelStopsTheGradientPassInPreviewsAndFullRuns) {
    // The passes watch the window's cancel flag in both kinds of run: nothing is drawn. Only the
    // full run owns the progress bar, and hides it.
    for (bool preview : {true, false}) {
        runner.requestCancel();
        const QImage out = render(blockPhoto(80, 60), {60, 70, 30, 5, 30}, preview);
        runner.clearCancelRequest();
        EXPECT_TRUE(allPixels(out, 0u)) << (preview ? "preview" : "full");
    }
    EXPECT_EQ(host.progressValues(), (std::vector<int>{101}));
}

} // namespace
} // namespace pictavo

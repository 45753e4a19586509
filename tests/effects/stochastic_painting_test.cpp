#include "core/parallel.h"
#include "core/pixel.h"
#include "effect_test_support.h"
#include "effects/effects.h"
#include "effects/painting/stochastic_painting.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kStochastic = 305;
// Strokes of 10 .. 30 pixels, the default density and precision, opaque strokes.
constexpr std::array<int, 5> kSmall{5, 15, 20, 50, 100};

// A template atlas like the built-in one: 5 x 8 cells of 250 on white, a dark bar in each of the
// first 38 cells, turned by 15 degrees more from cell to cell.
QImage testAtlas() {
    QImage atlas(1250, 2000, QImage::Format_RGB32);
    atlas.fill(Qt::white);
    QPainter painter(&atlas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 20));
    for (int i = 0; i < 38; ++i) {
        const int column = i % 5, row = i / 5; // the atlas's cells of 250 x 250
        painter.save();
        painter.translate(column * 250 + 125, row * 250 + 125);
        painter.rotate(i * 15);
        painter.drawEllipse(QRectF(-100, -30, 200, 60));
        painter.restore();
    }
    painter.end();
    return toPremultiplied(atlas);
}

// Mean of |dR| + |dG| + |dB| over all pixels, straight colours: alpha does not count, as in the
// effect's own score of a stroke (the brush painters' error adds it).
double meanError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (double(a.width()) * a.height());
}

// ---------------------------------------------------------------------------------------------
// Derived values.

struct PlanCase {
    const char* name;
    int W, H, P1, P2, P3, P4, P5;
    int minR, maxR;
    std::int64_t N;
    int t, R, a;
};

TEST(StochasticPlan, DerivedValues) {
    const PlanCase cases[] = {
        // k = 20 / 100 x 150 + 5 = 35; 3 000 000 div 400 = 7500 blocks.
        {"documented example", 2000, 1500, 10, 50, 20, 50, 90, 20, 100, 262500, 5, 6, 229},
        {"sizes swapped", 2000, 1500, 30, 20, 20, 50, 90, 40, 60, 262500, 5, 6, 229},
        {"sizes clamped low", 2000, 1500, 0, 0, 20, 50, 90, 5, 10, 262500, 5, 6, 229},
        {"sizes clamped high", 2000, 1500, 200, 300, 20, 50, 90, 250, 250, 262500, 5, 6, 229},
        {"opacity 0 gives alpha 20", 2000, 1500, 10, 50, 20, 50, 0, 20, 100, 262500, 5, 6, 20},
        {"opacity 50 just below a half", 2000, 1500, 10, 50, 20, 50, 50, 20, 100, 262500, 5, 6, 127},
        // p > 80: k x 0.75 = 26.25; step 10 - 9 = 1; 10 attempts.
        {"high precision", 2000, 1500, 10, 50, 20, 90, 100, 20, 100, 196875, 1, 10, 255},
        // k = 110 x 0.75 = 82.5; step 0 -> 1 -> 2; attempts 11 -> 5.
        {"dense, precise", 2000, 1500, 10, 50, 70, 100, 100, 20, 100, 618750, 2, 5, 255},
        // k = 140 x 0.75 = 105; step 1 -> 2 -> 3; attempts 2.
        {"very dense", 2000, 1500, 10, 50, 90, 100, 100, 20, 100, 787500, 3, 2, 255},
        {"precision 0 counts as 1", 2000, 1500, 10, 50, 20, 0, 100, 20, 100, 262500, 10, 1, 255},
        {"under 400 pixels", 19, 21, 10, 50, 20, 50, 90, 20, 100, 0, 5, 6, 229},
        // Whole blocks: 401 div 400 = 1, times 35. Opacity 90 x 2.55 lies just below 229.5.
        {"one block", 401, 1, 10, 50, 20, 50, 90, 20, 100, 35, 5, 6, 229},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StochasticPlan p = stochasticPlan(c.W, c.H, c.P1, c.P2, c.P3, c.P4, c.P5);
        EXPECT_EQ(p.minR, c.minR);
        EXPECT_EQ(p.maxR, c.maxR);
        EXPECT_EQ(p.N, c.N);
        EXPECT_EQ(p.t, c.t);
        EXPECT_EQ(p.R, c.R);
        EXPECT_EQ(p.a, c.a);
    }
}

TEST(StochasticPlan, StrokeSizeFallsCubicallyFromMaxToMin) {
    const std::int64_t N = 262500;
    EXPECT_EQ(stochasticStrokeSize(0, N, 20, 100), 100.0f);
    EXPECT_NEAR(stochasticStrokeSize(N / 2, N, 20, 100), 20 + 80 * 0.125, 1e-4);
    EXPECT_NEAR(stochasticStrokeSize(N - 1, N, 20, 100), 20.0f, 1e-3);
    float previous = 1000;
    for (std::int64_t s = 0; s < N; s += 997) {
        const float size = stochasticStrokeSize(s, N, 20, 100);
        ASSERT_LE(size, previous) << s;
        previous = size;
    }
}

// ---------------------------------------------------------------------------------------------
// Edge grid.

TEST(StochasticEdgeGrid, FollowsTheRedChannelAlongTheEdge) {
    // Red jumps from 0 to 200 at column 40 (rows alike) or at row 40 (columns alike); a picture
    // whose only edge is green has no gradient at all.
    auto split = [](bool vertical, TAlphaColor low, TAlphaColor high) {
        QImage image = makeSurface(80, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                image.setPixel(x, y, ((vertical ? x : y) < 40) ? low : high);
        return image;
    };
    const GradientGrid vertical = stochasticEdgeGrid(split(true, 0xFF000000u, 0xFFC80000u));
    ASSERT_EQ(vertical.width, 80);
    ASSERT_EQ(vertical.height, 80);
    EXPECT_EQ(vertical.at(40, 20).Magnitude, 255);
    EXPECT_NEAR(vertical.at(40, 20).Angle, std::numbers::pi / 2, 1e-6); // the edge runs down
    EXPECT_EQ(vertical.at(10, 20).Magnitude, 0);

    const GradientGrid horizontal = stochasticEdgeGrid(split(false, 0xFF000000u, 0xFFC80000u));
    EXPECT_EQ(horizontal.at(20, 40).Magnitude, 255);
    EXPECT_NEAR(horizontal.at(20, 40).Angle, std::numbers::pi, 1e-6); // the edge runs across

    const GradientGrid green = stochasticEdgeGrid(split(true, 0xFF000000u, 0xFF00C800u));
    EXPECT_EQ(green.at(40, 20).Magnitude, 0);

    // Border cells stay 0.
    EXPECT_EQ(vertical.at(0, 20).Magnitude, 0);
    EXPECT_EQ(horizontal.at(20, 79).Magnitude, 0);
}

TEST(StochasticEdgeGrid, SizeIsAtMost256ColumnsAndNeverEmpty) {
    struct Case {
        int w, h, gw, gh;
    } cases[] = {
        {512, 300, 256, 150}, {100, 50, 100, 50}, {1000, 1, 256, 1}, {1, 1, 1, 1}, {3000, 4000, 256, 341}};
    for (const Case& c : cases) {
        const GradientGrid grid = stochasticEdgeGrid(flat(c.w, c.h, 0xFF808080u));
        EXPECT_EQ(grid.width, c.gw) << c.w << "x" << c.h;
        EXPECT_EQ(grid.height, c.gh) << c.w << "x" << c.h;
    }
}

// ---------------------------------------------------------------------------------------------
// Runs.

// The source is the document of every render.
class StochasticPaintingTest : public EffectRenderTest<> {
protected:
    StochasticPaintingTest()
        : EffectRenderTest({.effect = kStochastic,
                            .defaults = kSmall,
                            .seed = 11,
                            .document = Document::Source,
                            .resources = Resources::Own}) {
        repository.TemplateMatchingBrushes = testAtlas();
    }
};

TEST_F(StochasticPaintingTest, WithoutAnAtlasOnlyTheStartCanvasRemains) {
    host.setRepository(nullptr);
    const QImage photo = blockPhoto(60, 40);
    QImage holed = photo.copy();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x)
            holed.setPixel(x, y, 0);

    // Previews and erased full runs of an opaque picture start on white paper.
    EXPECT_EQ(render(photo), flat(60, 40, 0xFFFFFFFFu));
    EXPECT_EQ(render(holed, kSmall, true), flat(60, 40, 0xFFFFFFFFu));

    // A picture with transparency starts on its white silhouette.
    const QImage silhouette = render(holed);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(silhouette.pixel(x, y), x < 20 ? 0u : 0xFFFFFFFFu) << x << "," << y;

    // Erase background off: the displayed picture, as it is.
    host.setEraseBackground(false);
    const QImage previous = flat(60, 40, 0xFF336699u);
    host.load(photo);
    host.setDisplayedImage(previous);
    QImage dest = makeSurface(60, 40);
    ASSERT_TRUE(runner.renderSynchronously(photo, dest, kStochastic, kSmall, false));
    EXPECT_EQ(dest, previous);
}

TEST_F(StochasticPaintingTest, PaintsTowardsThePicture) {
    const QImage photo = blockPhoto(160, 120);
    const QImage white = flat(160, 120, 0xFFFFFFFFu);
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "full");
        const QImage painted = render(photo, kSmall, preview);
        EXPECT_LT(meanError(painted, photo), meanError(white, photo) / 4);
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                ASSERT_EQ(qAlpha(painted.pixel(x, y)), 255);
    }
}

TEST_F(StochasticPaintingTest, StrokesCarryTheSourceColourOverWhite) {
    // Every pixel is white, the colour (200, 90, 30), or a blend of the two: its distances from
    // white, 55 : 165 : 225 in red, green and blue, keep their ratio (within the rounding). Faint
    // stroke edges blended in 8 bits may stop a few levels short of or past the colour.
    const QImage painted = render(flat(120, 90, makeColor(255, 200, 90, 30)));
    int close = 0; // pixels within 3 levels of the colour
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb p = painted.pixel(x, y);
            const int r = 255 - qRed(p), g = 255 - qGreen(p), b = 255 - qBlue(p);
            ASSERT_EQ(qAlpha(p), 255);
            // The blend's share of the colour, from the green channel (the middle one).
            const double t = g / 165.0;
            ASSERT_LE(std::abs(r - 55 * t), 5) << x << "," << y << ": " << std::hex << p;
            ASSERT_LE(std::abs(b - 225 * t), 5) << x << "," << y << ": " << std::hex << p;
            close += std::abs(r - 55) <= 3 && std::abs(g - 165) <= 3 && std::abs(b - 225) <= 3;
        }
    EXPECT_GT(close, 120 * 90 / 2);
}

TEST_F(StochasticPaintingTest, ThinPicturesClipTheFootprint) {
    // One row or one column (35 strokes of 30 pixels, mostly outside), and the smallest picture
    // that gets strokes at all: opaque, and nothing but the paper and the colour's blends.
    for (QSize size : {QSize(500, 1), QSize(1, 500), QSize(20, 20)}) {
        const QImage painted = render(flat(size.width(), size.height(), 0xFF1E5AC8u));
        bool painting = false;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = painted.pixel(x, y);
                ASSERT_EQ(qAlpha(p), 255) << size.width() << "x" << size.height();
                ASSERT_LE(qRed(p), qBlue(p)) << size.width() << "x" << size.height();
                painting = painting || p != 0xFFFFFFFFu;
            }
        EXPECT_TRUE(painting) << size.width() << "x" << size.height();
    }
}

TEST_F(StochasticPaintingTest, NothingIsPaintedOverAnExactCopy) {
    // With the picture itself as the canvas no stroke can bring it closer, so none is drawn.
    host.setEraseBackground(false);
    const QImage photo = blockPhoto(160, 120);
    EXPECT_EQ(render(photo), photo);
}

TEST_F(StochasticPaintingTest, TransparentAreasGetNoStrokes) {
    // Left half transparent: strokes are centred on visible pixels only, and they reach at most
    // 30 x 0.75 pixels across the border.
    QImage source = blockPhoto(160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 80; ++x)
            source.setPixel(x, y, 0);
    const QImage painted = render(source);
    int visibleRight = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            if (x < 80 - 24) {
                ASSERT_EQ(painted.pixel(x, y), 0u) << x << "," << y;
            }
            if (x >= 80) visibleRight += qAlpha(painted.pixel(x, y)) == 255;
        }
    EXPECT_EQ(visibleRight, 80 * 120);
    EXPECT_LT(meanError(painted.copy(80, 0, 80, 120), source.copy(80, 0, 80, 120)), 40);
}

TEST_F(StochasticPaintingTest, SeedDecidesTheStrokes) {
    const QImage photo = blockPhoto(160, 120);
    const QImage a = render(photo);
    EXPECT_EQ(render(photo), a);
    {
        // The brush set is built on several threads; one thread gives the same picture. (A new
        // atlas, so that the set is built again.)
        SerialScope serial;
        repository.TemplateMatchingBrushes = testAtlas();
        EXPECT_EQ(render(photo), a);
    }
    runner.setFixedSeed(12);
    EXPECT_NE(render(photo), a);
}

TEST_F(StochasticPaintingTest, DrawingOnASecondThreadGivesTheSerialPicture) {
    // From a megapixel on, the strokes chosen are drawn on a thread of their own while the next
    // ones are chosen, and a choice waits for the queued strokes over its window. Large strokes on
    // a busy picture, so that such waits happen often and a stroke read before it is drawn (or
    // drawn out of order) changes the picture.
    const QImage photo = drawn(1100, 1000, [](int x, int y) -> TAlphaColor {
        return makeColor(255, (x * 7 + y * 3) & 255, (x * y / 64) & 255, ((x / 40) ^ (y / 30)) * 37 & 255);
    });
    const std::array<int, 5> large{20, 50, 4, 50, 100};
    const QImage threaded = render(photo, large);
    SerialScope serial;
    EXPECT_EQ(render(photo, large), threaded);
}

TEST_F(StochasticPaintingTest, ScoringOnTheTemplateBoxesGivesTheWholeTemplatePicture) {
    // Scores read only the box of a template's counting texels. Marks placed off-centre, long one
    // way and thin the other, and one empty cell, so that a box cut too tight or along the wrong
    // axis changes which strokes are taken.
    QImage atlas(1250, 2000, QImage::Format_RGB32);
    atlas.fill(Qt::white);
    {
        QPainter painter(&atlas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 38; ++i) {
            if (i == 7) continue;
            const int column = i % 5, row = i / 5;
            painter.save();
            painter.translate(column * 250 + 40 + (i * 37) % 170, row * 250 + 40 + (i * 53) % 170);
            painter.rotate(i * 25);
            painter.setBrush(QColor(i * 6, i * 6, i * 6));
            painter.drawRect(QRectF(-45, -6, 90, 12));
            painter.restore();
        }
    }
    repository.TemplateMatchingBrushes = toPremultiplied(atlas);

    QImage holed = blockPhoto(240, 180);
    for (int y = 40; y < 140; ++y)
        for (int x = 0; x < 100; ++x)
            holed.setPixel(x, y, 0);
    struct Case {
        const char* name;
        QImage source;
        std::array<int, 5> p;
        bool preview;
    } cases[] = {
        {"sparse scoring", blockPhoto(300, 200), {10, 50, 20, 50, 90}, false},
        {"every pixel scored", blockPhoto(200, 150), {3, 20, 40, 100, 60}, false},
        {"transparency", holed, {5, 30, 20, 50, 100}, false},
        {"preview", blockPhoto(200, 200), {10, 50, 20, 50, 90}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.load(c.source);
        auto run = [&](bool boxes) {
            QImage dest = makeSurface(c.source.width(), c.source.height());
            EffectContext ctx(runner, c.preview, 0, 31, host.eraseBackground());
            StochasticPaintingWithTemplateBoxes(c.source, dest, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4],
                                                c.preview, ctx, boxes);
            return dest;
        };
        const QImage whole = run(false);
        EXPECT_EQ(run(true), whole);
        // Strokes were taken, so the comparison is not between two blank canvases.
        EXPECT_LT(meanError(whole, c.source),
                  meanError(flat(c.source.width(), c.source.height(), 0xFFFFFFFFu), c.source) * 0.9);
    }
}

// Asks the run to cancel when the effect reads the document (while it prepares its canvas).
class CancellingHost : public HeadlessHost {
public:
    QImage sourceImage() const override {
        if (runner) runner->requestCancel();
        return HeadlessHost::sourceImage();
    }
    EffectRunner* runner = nullptr;
};

TEST(StochasticPaintingCancel, CancelWhileThePaperIsLaidStopsBeforeAnyStroke) {
    Repository repository;
    repository.TemplateMatchingBrushes = testAtlas();
    CancellingHost host;
    host.setRepository(&repository);
    EffectRunner runner(host, builtInEffects());
    host.runner = &runner;
    const QImage photo = blockPhoto(160, 120);
    host.load(photo);
    QImage dest = makeSurface(160, 120);
    EXPECT_FALSE(runner.renderSynchronously(photo, dest, kStochastic, kSmall, false));
    EXPECT_EQ(dest, flat(160, 120, 0xFFFFFFFFu));
}

TEST_F(StochasticPaintingTest, CancelledFullRunStopsAndKeepsTheLastPictureShown) {
    // A run long enough to show an intermediate picture (every 200 ms); cancelling there ends the
    // run at its next check (which hides the bar with 101) and the picture shown is what stays.
    host.load(blockPhoto(1500, 1500));
    QImage shown;
    std::vector<int> seen;
    host.setProgressListener([&](int value) {
        seen.push_back(value);
        if (value >= 0 && value <= 100 && shown.isNull()) {
            shown = host.displayedImage();
            runner.requestCancel();
        }
    });
    runner.ProcessEffect(kStochastic, 5, 15, 100, 100, 100, false);
    runner.waitForIdle();
    ASSERT_FALSE(shown.isNull()) << "no intermediate picture was shown";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[0], 100);
    EXPECT_EQ(seen[1], 101);
    const std::vector<QImage> saved = host.savedStates();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], shown);
    EXPECT_FALSE(runner.IsEffectRunning());
}

} // namespace
} // namespace pictavo

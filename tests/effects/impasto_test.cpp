/*
 * Tests the impasto brush painting in two layers. The plan tests call impastoPlan, impastoLayer
 * and impastoPhaseCount directly and pin their derived numbers: layer count, working scale, brush
 * sizes, per-layer limits and band phases. The run tests go through the BrushPaintingTest
 * fixture's render and the runner and headless host. They check coverage, seed repeatability,
 * progress reports, threaded against serial bands, unusable brush sheets, transparency, previews
 * and cancellation.
 */
#include "brush_painting_test_support.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effects/effects.h"
#include "effects/painting/impasto.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

using namespace brush_test;

// Effect number handed to the fixture, to findEffect and to ProcessEffect; all three must name the
// same effect.
constexpr int kImpasto = 303;

class ImpastoTest : public BrushPaintingTest<> {
protected:
    // The five-value array is what render uses when a test passes no parameters of its own.
    ImpastoTest() : BrushPaintingTest(kImpasto, {10, 50, 50, 50, 100}, 11) {}
};

// ---------------------------------------------------------------------------------------------
// Derived values.

TEST(ImpastoPlanTest, QualityGivesTheLayerCount) {
    // Pairs of quality and expected layer count. The steps fall between 12/13, 37/38 and 62/63,
    // and values outside 0..100 clamp: -5 behaves like 0 and 400 like 100.
    const std::pair<int, int> cases[] = {{0, 8},   {12, 8},  {13, 12},  {37, 12}, {38, 16},
                                         {62, 16}, {63, 18}, {100, 18}, {-5, 8},  {400, 18}};
    for (const auto& [q, layers] : cases)
        EXPECT_EQ(impastoPlan(800, 600, 10, 50, 50, q, 100).LayerCount, layers) << q;
}

// Above 1600 x 1200 = 1920000 pixels the plan works at half size unless quality is 98 or more.
// 1601 x 1200 = 1921200 just crosses it, and 3001 x 1201 crosses it at quality 0. The work size is
// the integer quotient by the scale.
TEST(ImpastoPlanTest, LargePicturesAreDecidedAtHalfResolutionUnlessQualityIsTop) {
    struct Case {
        int w, h, q, scale;
    };
    const Case cases[] = {{1600, 1200, 50, 1}, {1601, 1200, 50, 2},  {1601, 1200, 97, 2},
                          {1601, 1200, 98, 1}, {4000, 3000, 100, 1}, {3001, 1201, 0, 2}};
    for (const Case& c : cases) {
        const ImpastoPlan p = impastoPlan(c.w, c.h, 10, 50, 50, c.q, 100);
        EXPECT_EQ(p.ScaleFactor, c.scale) << c.w << "x" << c.h << " q " << c.q;
        EXPECT_EQ(p.WorkW, c.w / c.scale);
        EXPECT_EQ(p.WorkH, c.h / c.scale);
    }
}

// Parameter order here is width, height, the two brush sizes, an unnamed value, quality and
// opacity.
TEST(ImpastoPlanTest, BrushSizesOpacityAndLayers) {
    const ImpastoPlan p = impastoPlan(800, 600, 10, 50, 50, 50, 100);
    EXPECT_EQ(p.MinBrush, 51); // round(51.2)
    EXPECT_EQ(p.MaxBrush, 256);
    EXPECT_FLOAT_EQ(p.GlobalOpacity, 1.0f);
    EXPECT_EQ(p.RefineBase, 7);
    // The expected sum is written out so that a change to either term shows up as a mismatch.
    EXPECT_EQ(p.ScratchSize, 256 + 256 * 3 / 2); // min(256, 300) x 1.5 + 256
    EXPECT_EQ(impastoLayer(p, 0, true).CurrentBrushSize, 256);
    // Layer 0 paints with MaxBrush and the layer numbered LayerCount with MinBrush, so layers run
    // from LayerCount + 1 sizes down from large to small.
    EXPECT_EQ(impastoLayer(p, p.LayerCount, true).CurrentBrushSize, 51);

    // A first size of 0 still gives the floor of 3, and the second size is raised to it. Sizes of
    // 500 and 900 are capped at 2048, and opacity 0 is floored to 0.05.
    EXPECT_EQ(impastoPlan(800, 600, 0, 0, 50, 50, 100).MinBrush, 3);
    EXPECT_EQ(impastoPlan(800, 600, 0, 0, 50, 50, 100).MaxBrush, 3);     // never below MinBrush
    EXPECT_EQ(impastoPlan(800, 600, 60, 20, 50, 50, 100).MaxBrush, 307); // P2 < P1
    EXPECT_EQ(impastoPlan(800, 600, 500, 900, 50, 50, 100).MaxBrush, 2048);
    EXPECT_FLOAT_EQ(impastoPlan(800, 600, 10, 50, 50, 50, 0).GlobalOpacity, 0.05f);
    EXPECT_FLOAT_EQ(impastoPlan(800, 600, 10, 50, 50, 50, 40).GlobalOpacity, 0.4f);

    // Equal sizes: every layer paints with the same brush.
    const ImpastoPlan same = impastoPlan(800, 600, 30, 30, 50, 50, 100);
    // The loop runs to LayerCount inclusive, matching the end point checked above.
    for (int L = 0; L <= same.LayerCount; ++L)
        EXPECT_EQ(impastoLayer(same, L, true).CurrentBrushSize, 154);
}

TEST(ImpastoPlanTest, LayerValuesFollowTheBrushSize) {
    // Brush sizes 1 and 60 give 5 .. 307, and quality 50 gives 16 layers. Each case row is a
    // layer; its trailing comments show the arithmetic behind the step values.
    const ImpastoPlan p = impastoPlan(800, 600, 1, 60, 90, 50, 100); // 5 .. 307, 16 layers
    struct Case {
        int L;
        int size, checkStep, refine, sides, gridStep, passes;
        bool stochastic;
    };
    const Case cases[] = {
        {0, 307, 5, 7, 4, 246, 3, false}, {4, 101, 5, 7, 4, 81, 3, false}, // 302 x 0.75^4 = 95.6
        {8, 24, 3, 3, 1, 19, 3, false},                                    // 302 / 16 = 18.9
        {11, 8, 1, 1, 0, 6, 3, false},                                     // 302 x 0.3125^4 = 2.9
        {12, 6, 1, 1, 0, 1, 1, true},                                      // 12 > 16 x 0.7
        {16, 5, 1, 1, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.L);
        const ImpastoLayer l = impastoLayer(p, c.L, true);
        EXPECT_EQ(l.CurrentBrushSize, c.size);
        EXPECT_EQ(l.WorkBrushSize, c.size);
        EXPECT_EQ(l.CheckStep, c.checkStep);
        EXPECT_EQ(l.CurrentRefineCount, c.refine);
        EXPECT_EQ(l.CurrentSideSteps, c.sides);
        EXPECT_EQ(l.GridStep, c.gridStep);
        EXPECT_EQ(l.DensityLayers, c.passes);
        EXPECT_EQ(l.IsStochastic, c.stochastic);
        // The scan limit and threshold are derived from the size on the spot. For size 24 that is
        // round(16.8) + 2 = 19 and round(201.6) = 202.
        EXPECT_EQ(l.ScanLimit, roundHalfEven(c.size * 0.7) + 2);
        EXPECT_EQ(l.Threshold, roundHalfEven(c.size * c.size * 0.35));
        EXPECT_EQ(l.SkipLimit, 42); // round(22.5) + 20, half to even
        // The skip check holds only on layer 0, and only when the last argument is true, as the
        // false call below confirms.
        EXPECT_EQ(l.SkipCheck, c.L == 0);
    }
    EXPECT_FALSE(impastoLayer(p, 0, false).SkipCheck);
    // At half resolution the work size halves.
    const ImpastoPlan big = impastoPlan(3000, 2000, 10, 50, 50, 50, 100);
    // 3000 x 2000 is over the pixel limit at quality 50, so scale 2 turns a 256 brush into a work
    // size of 128.
    EXPECT_EQ(impastoLayer(big, 0, true).WorkBrushSize, 128);
}

// Sweeps band counts, band heights and gaps, including zero rows and a zero gap, and checks the
// phase count k that impastoPhaseCount returns.
TEST(ImpastoPlanTest, BandPhasesKeepTheirBandsFarEnoughApart) {
    for (int bands : {1, 2, 3, 7, 15})
        for (int rows : {0, 1, 13, 60, 400})
            for (int gap : {0, 5, 59, 60, 61, 362, 5000}) {
                SCOPED_TRACE(testing::Message() << bands << " bands of " << rows << ", gap " << gap);
                const int k = impastoPhaseCount(bands, rows, gap);
                ASSERT_GE(k, 1);
                ASSERT_LE(k, bands);
                // Two bands of a phase have k - 1 whole bands between them.
                if (k < bands) {
                    // Example: rows 60, gap 61. One band between (60) is too little and two (120)
                    // are enough, so k is 3 whenever there are more than 3 bands. With zero rows
                    // and a positive gap no k below bands can pass, so k must equal bands.
                    EXPECT_GE((k - 1) * rows, gap);
                    if (k > 1) {
                        EXPECT_LT((k - 2) * rows, gap); // and no more phases than needed
                    }
                }
            }
}

// ---------------------------------------------------------------------------------------------
// Runs.

TEST_F(ImpastoTest, PaintsThePictureWithOpaqueStrokes) {
    const QImage source = photo(160, 240);
    const QImage out = render(source);
    QImage white = makeSurface(160, 240);
    white.fill(0xFFFFFFFFu);
    // Painted error must be under a quarter of the error a blank white canvas has. This shows
    // strokes follow the picture.
    const double painted = meanStoredError(out, source), blank = meanStoredError(white, source);
    EXPECT_LT(painted, blank / 4) << painted << " vs " << blank;
    EXPECT_GT(painted, 0); // strokes, not a copy
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            ASSERT_EQ(qAlpha(out.pixel(x, y)), 255) << x << "," << y;
}

TEST_F(ImpastoTest, AFixedSeedRepeatsTheRunAndAnotherSeedDoesNot) {
    const QImage source = photo(120, 90);
    // Two renders with the fixture's settings must match exactly, so nothing random escapes the
    // seed.
    const QImage a = render(source), b = render(source);
    EXPECT_EQ(a, b);
    runner.setFixedSeed(12);
    EXPECT_NE(render(source), a);
}

TEST_F(ImpastoTest, ReportsEveryLayerThenHidesTheBar) {
    // Quality 0: 8 layers, progress round(L x 100 / 8) with halves to even.
    render(photo(100, 80), {10, 30, 50, 0, 100});
    // Rounding halves to even gives 12.5 -> 12, 37.5 -> 38, 62.5 -> 62 and 87.5 -> 88. The final
    // 101 is the report after the last layer.
    EXPECT_EQ(host.progressValues(), (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100, 101}));
}

TEST_F(ImpastoTest, ThreadedBandsPaintWhatOneThreadPaints) {
    // Small brushes on a tall picture: several bands of a phase run at once; a picture above
    // 1920000 pixels also exercises the full-resolution stamps of a half-resolution run.
    struct Case {
        int w, h, bands;
        std::array<int, 5> p;
    };
    // The first two cases are small brushes on a tall picture, which give several bands per phase.
    // The 1601 x 1200 cases exceed 1920000 pixels and so run at half resolution.
    const Case cases[] = {{200, 400, 6, {2, 10, 50, 50, 100}},
                          {200, 400, 4, {2, 10, 90, 20, 60}},
                          {1601, 1200, 6, {20, 30, 50, 0, 100}},
                          // One band: the full-resolution stamps go to a thread of their own.
                          {1601, 1200, 1, {20, 30, 50, 0, 100}},
                          // One band with large brushes: a spot's trials are shared with the pool.
                          {400, 300, 1, {10, 50, 50, 50, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.bands << " bands");
        const QImage source = photo(c.w, c.h);
        host.load(source);
        // prepare must run before SystematicPaintingInBands is called directly, outside the
        // runner.
        findEffect(builtInEffects(), kImpasto)->prepare(repository);
        auto run = [&](bool serial) {
            std::optional<SerialScope> scope;
            // With a SerialScope alive for the whole call, the same painting runs on one thread,
            // giving the reference result.
            if (serial) scope.emplace();
            QImage dest = makeSurface(c.w, c.h);
            EffectContext ctx(runner, false, 0, 77, host.eraseBackground());
            // The last argument is the band count, so each case picks how the picture is split.
            SystematicPaintingInBands(source, dest, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], false, ctx,
                                      c.bands);
            return dest;
        };
        // Threaded and serial results must match pixel for pixel, and both must still resemble the
        // source.
        const QImage threaded = run(false), serial = run(true);
        EXPECT_EQ(threaded, serial);
        EXPECT_LT(meanStoredError(threaded, source), 80);
    }
}

TEST_F(ImpastoTest, SheetsWithoutUsableBrushesLeaveTheStartCanvas) {
    const QImage source = photo(120, 90);
    QImage transparentSheet = makeSurface(2048, 256);
    struct Case {
        const char* name;
        QImage sheet;
        int count;
    };
    // Each case leaves no usable brush: zero or negative count, no sheet at all, a sheet too short
    // for 256-pixel cells, or cells with nothing visible.
    const Case cases[] = {{"count 0", repository.DefaultBrushes, 0},
                          {"negative count", repository.DefaultBrushes, -3},
                          {"no sheet", QImage(), 40},
                          {"cells outside a short sheet", QImage(2048, 100, kPremultiplied), 40},
                          {"transparent cells", transparentSheet, 8}};
    repository.CustomBrushesOn = true; // the runner keeps the sheet as it is
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repository.Brushes = c.sheet;
        repository.GlobalBrushCount = c.count;
        // The start canvas stays all white, and the progress bar is still hidden with 101.
        EXPECT_TRUE(allPixels(render(source), 0xFFFFFFFFu));
        EXPECT_EQ(host.progressValues().back(), 101);
    }
}

TEST_F(ImpastoTest, ACountBeyondTheSheetPaintsWithTheCellsThereAre) {
    repository.CustomBrushesOn = true;
    // The first 2048 x 256 strip holds 8 cells. With a count of 40 the run must paint with those 8
    // rather than fail.
    repository.Brushes = repository.DefaultBrushes->copy(0, 0, 2048, 256); // 8 cells
    repository.GlobalBrushCount = 40;
    const QImage source = photo(120, 90);
    QImage white = makeSurface(120, 90);
    white.fill(0xFFFFFFFFu);
    EXPECT_LT(meanStoredError(render(source), source), meanStoredError(white, source) / 3);
}

TEST_F(ImpastoTest, NoStrokesWhereTheSourceIsTransparent) {
    QImage source = photo(120, 90);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 60; ++x)
            source.setPixel(x, y, 0);
    // Brush sizes 2 and 8 keep stamps small, so the left edge is far enough from the painted half
    // to stay untouched.
    const QImage out = render(source, {2, 8, 50, 50, 100});
    // The document has transparency: the canvas starts transparent, and stamps (at most 41 pixels)
    // of spots on the right may reach a little way to the left.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(out.pixel(x, y), 0u) << x << "," << y;
    // The opaque right half must still be painted close to its source.
    EXPECT_LT(meanStoredError(out.copy(60, 0, 60, 90), source.copy(60, 0, 60, 90)), 120);
}

TEST_F(ImpastoTest, PaintingOverTheFinishedPictureChangesNothing) {
    // Erase background off over a displayed result equal to the source: no spot has error left,
    // so no stamp can gain anything.
    const QImage source = photo(120, 90);
    // With the background not erased, the canvas starts as the displayed picture, and the run must
    // return it unchanged.
    host.setEraseBackground(false);
    EXPECT_EQ(render(source), source);
}

TEST_F(ImpastoTest, SmallSourcesKeepOnlyTheStartCanvas) {
    // 49 pixels in either direction is too small to paint. A full run keeps its white canvas and a
    // preview its transparent one, while 50 x 50 gets strokes.
    EXPECT_TRUE(allPixels(render(photo(49, 300)), 0xFFFFFFFFu));
    EXPECT_TRUE(allPixels(render(photo(300, 49), {10, 50, 50, 50, 100}, true), 0));
    EXPECT_FALSE(allPixels(render(photo(50, 50)), 0xFFFFFFFFu));
}

TEST_F(ImpastoTest, NarrowPicturesArePaintedEdgeToEdge) {
    // Grid rows whose random start lies beyond a narrow picture wrap to the next row.
    for (const QSize size : {QSize(50, 500), QSize(500, 50)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage source = photo(size.width(), size.height());
        QImage white = makeSurface(size.width(), size.height());
        white.fill(0xFFFFFFFFu);
        EXPECT_LT(meanStoredError(render(source), source), meanStoredError(white, source) / 3);
    }
}

TEST_F(ImpastoTest, PreviewsStartTransparent) {
    const QImage source = photo(120, 90);
    const QImage out = render(source, {10, 50, 50, 50, 100}, true);
    int transparent = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            transparent += qAlpha(out.pixel(x, y)) == 0;
    // Fewer than a tenth of the pixels may stay transparent.
    EXPECT_LT(transparent, 120 * 90 / 10); // strokes cover most of it ...
    EXPECT_NE(out, render(source));        // ... but not over white
}

TEST_F(ImpastoTest, ACancelledRunStopsBeforeTheNextLayer) {
    host.load(photo(160, 120));
    host.setProgressListener([this](int value) {
        // Cancelling at the first report, progress 0, lets only the layer in progress finish.
        if (value == 0) runner.requestCancel();
    });
    runner.ProcessEffect(kImpasto, 10, 50, 50, 50, 100, false);
    runner.waitForIdle();
    EXPECT_EQ(host.progressValues(), (std::vector<int>{0, 101}));
    // One history save holds the first layer, which is then shown, so the displayed picture
    // differs from the source.
    EXPECT_EQ(host.historySaves(), 1); // the first layer, shown as the intermediate picture
    EXPECT_NE(host.displayedImage(), host.sourceImage());
    EXPECT_FALSE(runner.IsEffectRunning());
}

} // namespace
} // namespace pictavo

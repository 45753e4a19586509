#include "brush_painting_test_support.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effects/effects.h"
#include "effects/painting/watercolor_splashes.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pictavo {
namespace {

using namespace brush_test;

constexpr int kSplashes = 302;
constexpr std::array<int, 5> kDefaults{10, 70, 50, 50, 80};

class SplashesTest : public BrushPaintingTest<> {
protected:
    SplashesTest() : BrushPaintingTest(kSplashes, kDefaults, 3) {}
};

TEST(SplashPlanTest, QualityGivesLayersTrialsAndPicks) {
    struct Case {
        int q, L, trials, picks;
        bool earlyStop;
    };
    const Case cases[] = {{0, 10, 1, 10, true},   {12, 10, 1, 10, true},  {13, 11, 1, 10, true},
                          {19, 11, 1, 10, true},  {20, 11, 2, 10, true},  {50, 12, 3, 10, true},
                          {51, 12, 3, 20, true},  {63, 13, 3, 20, true},  {70, 13, 5, 20, true},
                          {75, 13, 5, 20, false}, {81, 13, 5, 30, false}, {90, 14, 8, 30, false},
                          {100, 14, 8, 30, false}};
    for (const Case& c : cases) {
        const SplashPlan p = splashPlan(10, 70, 50, c.q, 80, true);
        EXPECT_EQ(p.L, c.L) << c.q;
        EXPECT_EQ(p.trials, c.trials) << c.q;
        EXPECT_EQ(p.picks, c.picks) << c.q;
        EXPECT_EQ(p.earlyStop, c.earlyStop) << c.q;
    }
    // The first two layers visit a grid, the others pick random spots, for every quality.
    for (int q = 0; q <= 100; ++q) {
        const SplashPlan p = splashPlan(10, 70, 50, q, 80, true);
        for (int i = 0; i <= p.L; ++i)
            ASSERT_EQ(splashLayer(p, i, true).grid, i < 2) << q << " " << i;
    }
}

TEST(SplashPlanTest, BrushSizes) {
    struct Case {
        int P1, P2;
        bool clear;
        int minBrush, maxBrush;
    };
    const Case cases[] = {{10, 70, true, 51, 358},  {80, 20, true, 410, 410},  {100, 0, true, 512, 512},
                          {10, 70, false, 51, 238}, {60, 70, false, 238, 238}, {0, 0, true, 0, 0},
                          {0, 1, true, 3, 5}};
    for (const Case& c : cases) {
        const SplashPlan p = splashPlan(c.P1, c.P2, 50, 50, 80, c.clear);
        EXPECT_EQ(p.MinBrush, c.minBrush) << c.P1 << "," << c.P2 << " " << c.clear;
        EXPECT_EQ(p.MaxBrush, c.maxBrush) << c.P1 << "," << c.P2 << " " << c.clear;
    }
    const SplashPlan p = splashPlan(10, 70, 50, 50, 80, true);
    EXPECT_EQ(splashLayer(p, 0, true).size, 358);
    EXPECT_EQ(splashLayer(p, p.L, true).size, 51);
    EXPECT_FLOAT_EQ(p.density, 50.0f / 15.0f + 0.8f);
}

TEST(SplashPlanTest, WithoutEraseTheThresholdsDrop) {
    for (int q : {10, 90}) {
        const SplashPlan p = splashPlan(10, 70, 50, q, 80, false);
        for (int i = 0; i <= p.L; ++i) {
            const SplashLayer cleared = splashLayer(p, i, true), kept = splashLayer(p, i, false);
            EXPECT_EQ(kept.size, cleared.size);
            EXPECT_EQ(kept.S, cleared.S / 2) << q << " " << i;
            EXPECT_EQ(kept.A, cleared.A / 4) << q << " " << i;
        }
        // Skip threshold: round(t x 50) + 3 (or - 7 above quality 70), at least 2.
        EXPECT_EQ(splashLayer(p, 0, true).S, q > 70 ? 2 : 3);
        EXPECT_EQ(splashLayer(p, p.L, true).S, q > 70 ? 43 : 53);
    }
}

TEST_F(SplashesTest, PaintsThePicture) {
    const QImage source = photo(160, 120);
    QImage white = makeSurface(160, 120);
    white.fill(0xFFFFFFFFu);
    const QImage out = render(source);
    EXPECT_LT(meanStraightError(out, source), meanStraightError(white, source) / 3);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            ASSERT_EQ(qAlpha(out.pixel(x, y)), 255) << x << "," << y;
}

TEST_F(SplashesTest, NarrowPicturesArePainted) {
    for (const QSize size : {QSize(10, 400), QSize(400, 10), QSize(6000, 10)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage source = photo(size.width(), size.height());
        QImage white = makeSurface(size.width(), size.height());
        white.fill(0xFFFFFFFFu);
        EXPECT_LT(meanStraightError(render(source), source), meanStraightError(white, source) / 2);
    }
}

TEST_F(SplashesTest, AFixedSeedRepeatsTheRun) {
    const QImage source = photo(120, 90);
    const QImage a = render(source);
    EXPECT_EQ(render(source), a);
    runner.setFixedSeed(4);
    EXPECT_NE(render(source), a);
}

TEST_F(SplashesTest, ShowsTheStartCanvasAndEveryLayer) {
    render(photo(120, 90), {10, 70, 50, 0, 80}); // 11 layers
    EXPECT_EQ(host.progressValues(), (std::vector<int>{1, 10, 19, 28, 37, 46, 56, 65, 74, 83, 92, 100, 101}));
}

TEST_F(SplashesTest, PaintingOverTheFinishedPictureChangesNothing) {
    // Every spot is already right: random picks stay below the skip threshold and grid trials
    // lose the large penalty.
    const QImage source = photo(120, 90);
    host.setEraseBackground(false);
    EXPECT_EQ(render(source), source);
}

TEST_F(SplashesTest, TransparentPicturesStayTransparent) {
    EXPECT_TRUE(allPixels(render(makeSurface(60, 50)), 0));
    EXPECT_TRUE(allPixels(render(makeSurface(60, 50), kDefaults, true), 0));
}

TEST_F(SplashesTest, ZeroSizedSplashesAndSheetsWithoutUsableCellsPaintNothing) {
    const QImage source = photo(120, 90);
    EXPECT_TRUE(allPixels(render(source, {0, 0, 50, 50, 80}), 0xFFFFFFFFu));
    repository.CustomBrushesOn = true;
    for (const QImage& sheet : {QImage(), makeSurface(2048, 256), makeSurface(256, 256)}) {
        repository.Brushes = sheet;
        EXPECT_TRUE(allPixels(render(source), 0xFFFFFFFFu));
        EXPECT_EQ(host.progressValues().back(), 101);
    }
}

TEST_F(SplashesTest, DrawingOnASecondThreadGivesTheSerialPicture) {
    // From a megapixel on, kept splashes are drawn on a thread of their own while the next ones
    // are decided; a decision waits for the queued splashes over the pixels it reads. The grid
    // layers' neighbouring spots overlap, so a splash read before it is drawn, or drawn out of
    // order, changes the picture.
    // The layers' snapshots are copied on that thread in their turn and shown a layer later: every
    // layer still shows the canvas as that layer left it.
    const QImage source = photo(1100, 1000);
    std::vector<std::pair<int, QImage>> shown;
    host.setProgressListener([&](int value) { shown.emplace_back(value, host.displayedImage()); });
    const QImage threaded = render(source, {10, 40, 50, 50, 80});
    const std::vector<std::pair<int, QImage>> threadedShown = std::exchange(shown, {});
    SerialScope serial;
    EXPECT_EQ(render(source, {10, 40, 50, 50, 80}), threaded);
    ASSERT_EQ(threadedShown.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(threadedShown[i].first, shown[i].first) << i;
        EXPECT_TRUE(threadedShown[i].second == shown[i].second) << "progress " << shown[i].first;
    }
}

TEST_F(SplashesTest, ACancelledRunStopsAtTheNextLayer) {
    host.load(photo(160, 120));
    host.setProgressListener([this](int value) {
        if (value == 1) runner.requestCancel();
    });
    runner.ProcessEffect(kSplashes, 10, 70, 50, 50, 80, false);
    runner.waitForIdle();
    EXPECT_EQ(host.progressValues(), (std::vector<int>{1, 101}));
    EXPECT_EQ(host.historySaves(), 1); // the white start canvas, shown at progress 1
    EXPECT_TRUE(allPixels(host.displayedImage(), 0xFFFFFFFFu));
}

} // namespace
} // namespace pictavo

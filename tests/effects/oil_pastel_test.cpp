/*
 * Tests the oil pastel effect: the pure stroke-size rules of pastelPlan and pastelStrokeSize, then
 * full runs through the fixture. The fixture's CountingHost records how many pictures a run shows.
 * The run tests cover coverage, seeds, intermediate pictures, size limits, transparency, preview
 * cropping, unusable brush sheets and cancellation.
 */
#include "brush_painting_test_support.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effects/effects.h"
#include "effects/painting/oil_pastel.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <set>

namespace pictavo {
namespace {

using namespace brush_test;

// Effect number passed to the fixture, renderSynchronously and ProcessEffect.
constexpr int kPastel = 301;
// Small and quick: sizes 43 .. 123, two strokes per step.
constexpr std::array<int, 5> kQuick{10, 30, 2, 30, 100};

// Counts pixels with any alpha. Zero means nothing was painted and width x height means full
// coverage.
int visiblePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) != 0;
    return n;
}

// Counts the pictures the run shows in the workspace.
class CountingHost : public HeadlessHost {
public:
    // Counts each picture the run shows, then passes it on, so the host's displayed image stays
    // correct.
    void setDisplayedImage(const QImage& image) override {
        ++shown;
        HeadlessHost::setDisplayedImage(image);
    }
    // Public so tests can read it and reset it between runs.
    int shown = 0;
};

class OilPastelTest : public BrushPaintingTest<CountingHost> {
protected:
    // kQuick is the parameter set render uses when a test gives none.
    OilPastelTest() : BrushPaintingTest(kPastel, kQuick, 7) {}
};

TEST(PastelPlanTest, BrushSizesFromTheParameters) {
    struct Case {
        int P1, P2;
        bool clear;
        int minSize, maxSize;
    };
    // Each row is P1, P2, the clear flag and the expected sizes. The flag changes both ends: 20,
    // 20 gives 63..83 when set and 55..55 when not. Negative or zero sizes floor at 3.
    const Case cases[] = {
        {20, 20, true, 63, 83},   {20, 20, false, 55, 55}, {10, 70, true, 43, 283}, {10, 70, false, 43, 188},
        {80, 50, true, 183, 203}, {-5, 10, true, 3, 43},   {3, 3, true, 3, 15},     {0, 0, true, 3, 3},
    };
    for (const Case& c : cases) {
        const PastelPlan p = pastelPlan(c.P1, c.P2, 30, 30, 100, c.clear);
        EXPECT_EQ(p.MinSize, c.minSize) << c.P1 << "," << c.P2 << " " << c.clear;
        EXPECT_EQ(p.MaxSize, c.maxSize) << c.P1 << "," << c.P2 << " " << c.clear;
    }
    // Zero and negative values floor repetitions and q at 1 and alpha at 0.1.
    const PastelPlan low = pastelPlan(10, 70, 0, -4, 0, true);
    EXPECT_EQ(low.reps, 1);
    EXPECT_EQ(low.q, 1);
    EXPECT_FLOAT_EQ(low.alpha, 0.1f);
}

TEST(PastelPlanTest, StrokeSizesShrinkFromMaxToMinWithJitter) {
    const PastelPlan p = pastelPlan(10, 70, 30, 30, 100, true); // 43 .. 283
    RandomGenerator rng(99);
    // For steps 951 .. 1000 the size is MaxSize cut to Half, and no random number is drawn, as the
    // unchanged state shows.
    for (int s = 1000; s >= 951; --s) {
        EXPECT_EQ(pastelStrokeSize(s, p, 1000, rng), 283) << s;
        EXPECT_EQ(pastelStrokeSize(s, p, 100, rng), 100) << s; // cut to Half
    }
    EXPECT_EQ(rng.state(), 99u); // no jitter drawn there
    // Step 0: MinSize + Random(9) - 4, never below MinSize.
    std::set<int> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(pastelStrokeSize(0, p, 1000, rng));
    // 200 draws at step 0 must hit both ends of the jitter, clamped up to MinSize 43, up to 47.
    EXPECT_EQ(*seen.begin(), 43);
    EXPECT_EQ(*seen.rbegin(), 47);
    // Step 500: round(241 x (500 / 950)^4) + 43 = 61, then jitter -6 .. +5.
    for (int i = 0; i < 200; ++i) {
        const int size = pastelStrokeSize(500, p, 1000, rng);
        ASSERT_GE(size, 55);
        ASSERT_LE(size, 66);
    }
    // MinSize wins over a smaller Half.
    EXPECT_EQ(pastelStrokeSize(300, p, 20, rng), 43);
}

TEST_F(OilPastelTest, PaintsThePicture) {
    const QImage source = photo(160, 120);
    QImage white = makeSurface(160, 120);
    white.fill(0xFFFFFFFFu);
    const QImage out = render(source);
    // Straight colour error must be under a third of a blank white sheet's, and every pixel must
    // end up covered.
    EXPECT_LT(meanStraightError(out, source), meanStraightError(white, source) / 3);
    EXPECT_EQ(visiblePixels(out), 160 * 120); // over white paper
}

TEST_F(OilPastelTest, TheSeedIsTheClocksMillisecond) {
    // One run per seed 0 .. 999: seeds 1000 apart paint the same picture.
    const QImage source = photo(120, 100);
    const QImage a = render(source);
    // Seed 1007 must paint what the first run painted, while seed 8 must not.
    runner.setFixedSeed(1007);
    EXPECT_EQ(render(source), a);
    runner.setFixedSeed(8);
    EXPECT_NE(render(source), a);
}

TEST_F(OilPastelTest, ShowsTenIntermediatePictures) {
    render(photo(120, 100));
    // A preview of the same picture shows none, because previews update their own pane.
    EXPECT_EQ(host.shown, 10); // steps 990, 890, .. 90
    host.shown = 0;
    render(photo(120, 100), kQuick, true);
    EXPECT_EQ(host.shown, 0); // previews update their pane instead
}

TEST_F(OilPastelTest, SourcesOf99PixelsOrLessStayBlank) {
    // 99 pixels in either direction paints nothing in a full run or a preview, and 100 x 100 is
    // fully covered.
    EXPECT_EQ(visiblePixels(render(photo(99, 300))), 0);
    EXPECT_EQ(visiblePixels(render(photo(300, 99), kQuick, true)), 0);
    EXPECT_EQ(visiblePixels(render(photo(100, 100))), 100 * 100);
}

TEST_F(OilPastelTest, NarrowPicturesArePainted) {
    for (const QSize size : {QSize(100, 700), QSize(700, 100)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage source = photo(size.width(), size.height());
        QImage white = makeSurface(size.width(), size.height());
        white.fill(0xFFFFFFFFu);
        // The bound here is half the white error, looser than the third used for the regular
        // picture.
        EXPECT_LT(meanStraightError(render(source), source), meanStraightError(white, source) / 2);
    }
}

TEST_F(OilPastelTest, TransparentPicturesGetNoStrokes) {
    QImage clear = makeSurface(150, 120);
    EXPECT_EQ(visiblePixels(render(clear)), 0);
}

// The crop alone counts as the whole document. Rendered as part of the loaded 400 x 400 document
// it keeps only some repetitions, so it must show fewer visible pixels but still some.
TEST_F(OilPastelTest, APreviewPaintsOnlyItsShareOfTheStrokes) {
    // A 100 x 100 crop of a 400 x 400 document keeps a repetition with probability 2 / 16.
    const QImage document = photo(400, 400);
    const QImage crop = document.copy(150, 150, 100, 100);
    const QImage alone = render(crop, kQuick, true); // the crop is the whole document
    host.load(document);
    QImage dest = makeSurface(100, 100);
    ASSERT_TRUE(runner.renderSynchronously(crop, dest, kPastel, kQuick, true));
    EXPECT_LT(visiblePixels(dest), visiblePixels(alone));
    EXPECT_GT(visiblePixels(dest), 0);
}

TEST_F(OilPastelTest, SheetsWithoutUsableCellsLeaveTheStartCanvas) {
    // Cells whose five probe points are all clear are dropped, whatever else they hold.
    QImage offCentre = makeSurface(2048, 256);
    // Each 256-wide cell is black only in its first 100 columns, so its probe points see nothing
    // and every cell is dropped.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 2048; ++x)
            if (x % 256 < 100) offCentre.setPixel(x, y, 0xFF000000u);
    repository.CustomBrushesOn = true;
    // An off-centre sheet, no sheet and a sheet too small for one cell must all leave the white
    // start canvas untouched.
    for (const QImage& sheet : {offCentre, QImage(), makeSurface(100, 100)}) {
        repository.Brushes = sheet;
        const QImage out = render(photo(120, 100));
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                ASSERT_EQ(out.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    }
}

TEST_F(OilPastelTest, ACancelledRunStopsRightAfterItsProgressReport) {
    // Step 990 reports progress 1 and checks cancellation before it shows its picture.
    host.load(photo(160, 120));
    host.setProgressListener([this](int value) {
        // Cancelling at progress 1 stops the run before it shows its first picture: no picture is
        // counted, and the displayed image stays the source.
        if (value == 1) runner.requestCancel();
    });
    runner.ProcessEffect(kPastel, 10, 30, 2, 30, 100, false);
    runner.waitForIdle();
    EXPECT_EQ(host.progressValues(), (std::vector<int>{1, 101}));
    EXPECT_EQ(host.shown, 0);
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_EQ(host.displayedImage(), host.sourceImage());
}

} // namespace
} // namespace pictavo

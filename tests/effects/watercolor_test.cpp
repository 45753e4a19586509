#include "effect_test_support.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/random.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kWatercolor = 300;

// Renders like the runner does: the host holds the document, the run gets `source`. No
// repository unless a test gives one (then its `repository`, filled by the test).
class WatercolorTest : public EffectRenderTest<> {
protected:
    WatercolorTest()
        : EffectRenderTest({.effect = kWatercolor, .seed = 11, .document = Document::SourceIfEmpty}) {}
};

TEST_F(WatercolorTest, RunsAreReproducibleWithAFixedSeed) {
    const QImage photo = blockPhoto(60, 45);
    const std::array<int, 5> p{2, 40, 20, 100, 20};
    const QImage a = render(photo, p);
    EXPECT_EQ(render(photo, p), a);
    EXPECT_NE(a, photo);
    EXPECT_EQ(render(photo, p, true), render(photo, p, true));
    runner.setFixedSeed(12);
    EXPECT_NE(render(photo, p), a);
}

TEST_F(WatercolorTest, WorkOnOtherThreadsGivesTheSerialPicture) {
    // From a megapixel on, the washes are filled on a thread of their own while the next ones are
    // shaped (a seed candidate waits for the queued washes over it), and the edge sheet is drawn
    // ahead on another. Large translucent washes on a busy picture: a candidate read before the
    // washes under it are filled, or washes filled out of order, change the picture.
    const QImage photo = drawn(1100, 1000, [](int x, int y) -> TAlphaColor {
        return makeColor(255, (x * 7 + y * 3) & 255, (x * y / 64) & 255, ((x / 40) ^ (y / 30)) * 37 & 255);
    });
    const std::array<int, 5> p{0, 40, 60, 70, 50};
    const QImage threaded = render(photo, p);
    SerialScope serial;
    EXPECT_EQ(render(photo, p), threaded);
}

TEST_F(WatercolorTest, WashesTakeTheColoursOfThePhoto) {
    // Red on the left, blue on the right: the painting keeps them apart.
    const QImage halves = [] {
        QImage image = makeSurface(80, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                image.setPixel(x, y, x < 40 ? 0xFFC03020u : 0xFF2040C0u);
        return image;
    }();
    const QImage out = render(halves, {5, 40, 20, 100, 0});
    for (int y = 0; y < 40; ++y)
        for (int x : {5, 30, 50, 75}) {
            const TAlphaColor c = pixelAt(out, x, y);
            ASSERT_EQ(alphaOf(c), 255);
            if (x < 40) {
                ASSERT_GT(redOf(c), blueOf(c) + 80) << x << "," << y << " " << hex(c);
            } else {
                ASSERT_GT(blueOf(c), redOf(c) + 80) << x << "," << y << " " << hex(c);
            }
        }
}

TEST_F(WatercolorTest, WithoutWashesOnlyTheFinishingChainTouchesThePaper) {
    // No shapes (P1 = -1 gives a shape count of 0) or fully transparent shapes (P4 = 0), no edge
    // strokes, no paper grid: the white start canvas comes through unchanged.
    const QImage photo = blockPhoto(50, 40);
    for (const std::array<int, 5>& p :
         {std::array<int, 5>{-1, 40, 40, 100, 0}, std::array<int, 5>{3, 40, 40, 0, 0}})
        for (bool preview : {false, true}) {
            SCOPED_TRACE(std::string("P1 ") + std::to_string(p[0]) + " P4 " + std::to_string(p[3]) +
                         (preview ? " preview" : " full"));
            EXPECT_TRUE(allPixels(render(photo, p, preview), 0xFFFFFFFFu));
        }
}

TEST_F(WatercolorTest, PaperGrainComesFromTheRepositoryGrid) {
    // Grid 0 200 / 100 100, mean 100: the grain adds 0.3 x (100 - g), so white stays white except
    // over the 200s, where it becomes 255 - 30 = 225. The grid is offset by the run's first draw.
    repository.WatercolorTexturePixels = {{0, 200}, {100, 100}};
    host.setRepository(&repository);
    const int offset = RandomGenerator(11).Random(2);
    for (bool preview : {false, true}) {
        const QImage out = render(blockPhoto(9, 7), {-1, 40, 40, 100, 0}, preview);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool grain = (y + offset) % 2 == 0 && (x + offset) % 2 == 1;
                ASSERT_EQ(hex(pixelAt(out, x, y)), hex(grain ? 0xFFE1E1E1u : 0xFFFFFFFFu)) << x << "," << y;
            }
    }
    host.setRepository(nullptr);
}

TEST_F(WatercolorTest, MoreThanOnePerMilleTransparentGivesATransparentBackground) {
    // 2000 pixels: two transparent ones still count as opaque (white paper), three do not.
    for (int holes : {2, 3}) {
        QImage photo = blockPhoto(50, 40);
        for (int k = 0; k < holes; ++k)
            photo.setPixel(10 * k, 5, 0u);
        host.load(photo);
        EXPECT_TRUE(allPixels(render(photo, {-1, 40, 40, 100, 0}), holes == 2 ? 0xFFFFFFFFu : 0u)) << holes;
    }
}

TEST_F(WatercolorTest, TransparentPicturesStayTransparentInFullRunsAndWhiteInPreviews) {
    const QImage clear = flat(30, 20, 0);
    EXPECT_TRUE(allPixels(render(clear, {3, 40, 40, 100, 20}), 0u));
    EXPECT_TRUE(allPixels(render(clear, {3, 40, 40, 100, 20}, true), 0xFFFFFFFFu));
}

TEST_F(WatercolorTest, WithEraseBackgroundOffFullRunsPaintOverTheDisplayedPicture) {
    const QImage photo = blockPhoto(40, 30);
    host.load(photo);
    host.setDisplayedImage(flat(40, 30, 0xFF808080u));
    host.setEraseBackground(false);
    const QImage full = render(photo, {-1, 40, 40, 100, 0});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TAlphaColor c = pixelAt(full, x, y);
            ASSERT_EQ(alphaOf(c), 255);
            ASSERT_NEAR(redOf(c), 128, 2) << x << "," << y; // the colour pop moves grey a little
            ASSERT_EQ(redOf(c), blueOf(c));
        }
    // Previews always start on white paper.
    EXPECT_TRUE(allPixels(render(photo, {-1, 40, 40, 100, 0}, true), 0xFFFFFFFFu));
}

TEST_F(WatercolorTest, FullRunsReportProgressPreviewsDoNot) {
    repository.WatercolorTexturePixels = {{0, 200}, {100, 100}};
    host.setRepository(&repository);
    const QImage photo = blockPhoto(60, 45);
    render(photo, {3, 40, 40, 100, 20}, true);
    EXPECT_TRUE(host.progressValues().empty());

    render(photo, {3, 40, 40, 100, 20});
    const std::vector<int> progress = host.progressValues();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    for (int value : {80, 85, 90})
        EXPECT_EQ(std::count(progress.begin(), progress.end(), value), 1) << value;
    EXPECT_EQ(progress.back(), 101);
    host.setRepository(nullptr);
}

TEST_F(WatercolorTest, CancelledRunStopsAtItsNextCheck) {
    // Cancelled when the smoothing reports its first pass: the smoothing ends its three passes
    // (85, 90) and the check before the colour pop stops the run.
    const QImage photo = blockPhoto(60, 45);
    const std::array<int, 5> p{3, 40, 40, 100, 20};
    host.load(photo);
    const QImage finished = render(photo, p);
    const std::size_t before = host.progressValues().size();

    host.setProgressListener([this](int value) {
        if (value == 80) runner.requestCancel();
    });
    runner.ProcessEffect(kWatercolor, p[0], p[1], p[2], p[3], p[4], false);
    runner.waitForIdle();
    const std::vector<int> all = host.progressValues();
    const std::vector<int> progress(all.begin() + std::ptrdiff_t(before), all.end());
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(std::vector<int>(progress.end() - 4, progress.end()), (std::vector<int>{80, 85, 90, 101}));
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_NE(host.displayedImage(), finished);
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(WatercolorTest, CancelledBeforeItStartsLeavesTheDestinationBlank) {
    const QImage photo = blockPhoto(20, 20);
    host.load(photo);
    runner.requestCancel();
    QImage dest = makeSurface(20, 20);
    EXPECT_FALSE(runner.renderSynchronously(photo, dest, kWatercolor, {3, 40, 40, 100, 20}, false));
    EXPECT_TRUE(allPixels(dest, 0u));
}

} // namespace
} // namespace pictavo

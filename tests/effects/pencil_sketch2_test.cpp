#include "effect_test_support.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kPencil2 = 101;
constexpr std::array<int, 5> kDefaults{10, 40, 30, 0, 30};

// A photo-like picture: a colour gradient with a dark disc and a light bar.
QImage testPhoto(int w, int h) {
    return drawn(w, h, [w, h](int x, int y) {
        const int dx = x - w / 3, dy = y - h / 2;
        const bool disc = dx * dx + dy * dy < (h / 4) * (h / 4);
        const bool bar = x > 2 * w / 3 && x < 2 * w / 3 + w / 10;
        return disc  ? makeColor(255, 40, 30, 90)
               : bar ? makeColor(255, 240, 235, 220)
                     : makeColor(255, 200 - 120 * x / w, 90 + 100 * y / h, 60 + 50 * x / w);
    });
}

// Previews unless a test asks for a full run; seed 7 unless it names another.
class PencilSketch2Test : public EffectRenderTest<> {
protected:
    PencilSketch2Test()
        : EffectRenderTest({.effect = kPencil2,
                            .defaults = kDefaults,
                            .preview = true,
                            .seed = 7,
                            .seedEveryRender = true}) {}
};

// Sum of |difference| between each pixel's red and the one at (x + dx, y + dy).
long long shiftedDifference(const QImage& image, int dx, int dy) {
    long long sum = 0;
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            sum += std::abs(qRed(image.pixel(x, y)) - qRed(image.pixel(x + dx, y + dy)));
    return sum;
}

TEST_F(PencilSketch2Test, GreyDrawingThatDependsOnlyOnTheSeed) {
    const QImage photo = testPhoto(160, 120);
    const QImage a = render(photo), b = render(photo), other = render(photo, kDefaults, true, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    int darkened = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb c = a.pixel(x, y);
            ASSERT_EQ(qAlpha(c), 255);
            ASSERT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << "," << y;
            darkened += qRed(c) < 200;
        }
    // The dark disc (a sixth of the picture) is drawn in.
    EXPECT_GT(darkened, 160 * 120 / 10);
}

TEST_F(PencilSketch2Test, FlatPicturesHatchAlongTheFlatDirection) {
    // No gradient anywhere: every stroke lies at 2.6415927 radians, rising to the right with a
    // slope of about -0.55, so the drawing varies far less along (2, -1) than across it (1, 2).
    const QImage out = render(flat(150, 150, 0xFF808080u));
    const long long along = shiftedDifference(out, 2, -1), across = shiftedDifference(out, 1, 2);
    EXPECT_GT(across, 0);
    EXPECT_LT(along * 2, across) << along << " " << across;
}

TEST_F(PencilSketch2Test, PaperStaysWhiteWhereThereIsNothingToDraw) {
    const QImage out = render(flat(60, 50, 0xFFFFFFFFu));
    EXPECT_EQ(out, flat(60, 50, 0xFFFFFFFFu));
}

TEST_F(PencilSketch2Test, TransparencyIsKeptOnlyWhenTheFirstPixelsShowIt) {
    // 100 x 40: the first 2001 pixels are the first 20 rows and one pixel of row 20.
    struct Case {
        const char* name;
        int transparentFromRow;
        TAlphaColor expectedThere;
    };
    const Case cases[] = {
        {"transparent top rows", 0, 0u},
        {"transparent from row 20", 20, 0u},          // pixel 2000 is in row 20: still seen
        {"transparent from row 21", 21, 0xFFFFFFFFu}, // unseen: drawn on as white paper
    };
    for (const Case& c : cases) {
        QImage source = testPhoto(100, 40);
        for (int y = c.transparentFromRow; y < c.transparentFromRow + 10; ++y)
            for (int x = 0; x < 100; ++x)
                source.setPixel(x, y, 0);
        const QImage out = render(source);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inHole = y >= c.transparentFromRow && y < c.transparentFromRow + 10;
                const bool ok = inHole ? out.pixel(x, y) == c.expectedThere : qAlpha(out.pixel(x, y)) == 255;
                ASSERT_TRUE(ok) << c.name << " " << x << "," << y << ": " << std::hex << out.pixel(x, y);
            }
    }
}

TEST_F(PencilSketch2Test, ColourWashIsTheColourBlendOfThePhotoAtTheIntensity) {
    const QImage photo = testPhoto(120, 90);
    const QImage grey = render(photo, {10, 40, 30, 0, 30});
    struct Case {
        int intensity;
        float opacity; // paint alpha round(P4 / 100 x 255) / 255
    };
    for (const Case& c : {Case{100, 1.0f}, Case{50, 128 / 255.0f}, Case{7, 18 / 255.0f}}) {
        QImage expected = grey.copy();
        drawImage(expected, photo, QTransform(), Sampling::High, c.opacity, BlendMode::Color);
        EXPECT_EQ(render(photo, {10, 40, 30, c.intensity, 30}), expected) << "P4 " << c.intensity;
    }
    EXPECT_NE(render(photo, {10, 40, 30, 100, 30}), grey);
}

TEST_F(PencilSketch2Test, FullRunEndsWithTheBarHiddenAndOneHistoryState) {
    // 400 x 300: a full run makes round(3 x 700) + 1 = 2101 iterations, a preview run 700.
    host.load(testPhoto(400, 300));
    runner.setFixedSeed(3);
    runner.ProcessEffect(kPencil2, 10, 40, 30, 0, 30, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 101);
    for (std::size_t k = 0; k + 1 < progress.size(); ++k)
        EXPECT_LE(progress[k], 100);
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_FALSE(runner.IsEffectRunning());
    // The full run draws more strokes than the preview of the same picture: it is darker.
    const QImage full = host.displayedImage(), preview = render(host.sourceImage(), kDefaults, true, 3);
    long long fullSum = 0, previewSum = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            fullSum += qRed(full.pixel(x, y)), previewSum += qRed(preview.pixel(x, y));
    EXPECT_LT(fullSum, previewSum);
}

TEST_F(PencilSketch2Test, CancelledRunStopsAtItsNextIteration) {
    // The first intermediate picture (after 200 ms) cancels; the next outer iteration stops the run
    // and the picture shown at that moment becomes the history state.
    host.load(testPhoto(2000, 2000)); // 70 001 iterations: far longer than 200 ms
    host.setProgressListener([this](int value) {
        if (value <= 100) runner.requestCancel();
    });
    runner.setFixedSeed(3);
    runner.ProcessEffect(kPencil2, 10, 40, 30, 0, 30, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_LT(progress[0], 100);
    EXPECT_EQ(progress[1], 101);
    ASSERT_EQ(host.historySaves(), 1);
    const QImage shown = host.savedStates()[0];
    EXPECT_NE(shown, host.sourceImage());
    EXPECT_EQ(qRed(shown.pixel(0, 0)), qGreen(shown.pixel(0, 0))); // the grey drawing in progress
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(PencilSketch2Test, WorkOnBothCoresGivesTheSerialPicture) {
    // The contour field, the paper and the end are worked on in row bands. A gentle slope gives
    // every pixel of the left half a drawn direction (each band starts its draws where the rows
    // above it end), stripes on the right strong contours; the strokes that follow take the
    // generator where the field left it. Transparent top rows keep their holes.
    const QImage photo = drawn(240, 200, [](int x, int y) -> TAlphaColor {
        if (y < 12) return 0u;
        if (x < 120) return makeColor(255, unsigned(60 + x / 2), unsigned(60 + x / 2), unsigned(80 + y / 4));
        return (x / 9 + y / 13) % 2 ? makeColor(255, 30, 30, 40) : makeColor(255, 230, 220, 210);
    });
    const std::array<int, 5> p{10, 40, 30, 40, 30};
    const QImage threaded = render(photo, p, false);
    SerialScope serial;
    EXPECT_EQ(render(photo, p, false), threaded);
}

} // namespace
} // namespace pictavo

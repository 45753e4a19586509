#include "effect_test_support.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "effects/effects.h"
#include "effects/sketch/box_sums.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kPencil3 = 102;
constexpr std::array<int, 5> kDefaults{20, 80, 30, 25, 0};

// A photo-like picture: a colour gradient with a dark diagonal band and a red square.
QImage testPhoto(int w, int h) {
    return drawn(w, h, [w, h](int x, int y) {
        const bool band = std::abs(x - y) < w / 8;
        const bool square = x > w / 2 && y < h / 3;
        return band     ? makeColor(255, 50, 45, 60)
               : square ? makeColor(255, 200, 40, 30)
                        : makeColor(255, 120 + 100 * x / w, 150, 200 - 100 * y / h);
    });
}

// Previews unless a test asks for a full run; seed 11 unless it names another.
class PencilSketch3Test : public EffectRenderTest<> {
protected:
    PencilSketch3Test()
        : EffectRenderTest({.effect = kPencil3,
                            .defaults = kDefaults,
                            .preview = true,
                            .seed = 11,
                            .seedEveryRender = true}) {}
};

bool isGrey(QRgb c) {
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

TEST_F(PencilSketch3Test, GreyDrawingThatDependsOnlyOnTheSeed) {
    const QImage photo = testPhoto(150, 120);
    const QImage a = render(photo), b = render(photo), other = render(photo, kDefaults, true, 12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    int inked = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            ASSERT_EQ(qAlpha(a.pixel(x, y)), 255);
            ASSERT_TRUE(isGrey(a.pixel(x, y))) << x << "," << y;
            inked += qRed(a.pixel(x, y)) < 128;
        }
    EXPECT_GT(inked, 150 * 120 / 20); // the dark band is drawn
}

TEST_F(PencilSketch3Test, ColourIntensityTintsTheDrawing) {
    const QImage photo = testPhoto(150, 120);
    const QImage grey = render(photo), tinted = render(photo, {20, 80, 30, 25, 100});
    int coloured = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 76; x < 150; ++x)
            coloured += qRed(tinted.pixel(x, y)) > qBlue(tinted.pixel(x, y)) + 30;
    EXPECT_GT(coloured, 20) << "the red square shows through";
    // The colour pass comes after the walks: tones of 201 and above stay as they are.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 150; ++x) {
            if (qRed(grey.pixel(x, y)) >= 201) {
                ASSERT_EQ(tinted.pixel(x, y), grey.pixel(x, y)) << x << "," << y;
            }
        }
}

TEST_F(PencilSketch3Test, PicturesWithoutAStartPointStayWhitePaper) {
    // Brightness 254 and 255 never pass the start test (Random(255) is at most 254): no walk can
    // start, and the run still ends. Half-transparent white is white once composited over paper.
    struct Case {
        const char* name;
        TAlphaColor colour;
    };
    for (const Case& c : {Case{"white", 0xFFFFFFFFu}, Case{"grey 254", 0xFFFEFEFEu},
                          Case{"half-transparent white", 0x80808080u}, Case{"transparent", 0u}}) {
        for (bool preview : {true, false}) {
            const QImage out = render(flat(60, 40, c.colour), kDefaults, preview);
            EXPECT_EQ(out, flat(60, 40, qAlpha(c.colour) == 255 ? 0xFFFFFFFFu : c.colour))
                << c.name << (preview ? " preview" : " full");
        }
    }
}

TEST_F(PencilSketch3Test, RareStartPointsAreFoundOrGivenUp) {
    // One dark pixel in white paper: most walks give up their start search, some start at the dot.
    QImage dot = flat(200, 200, 0xFFFFFFFFu);
    for (int y = 99; y <= 101; ++y)
        for (int x = 99; x <= 101; ++x)
            dot.setPixel(x, y, 0xFF000000u);
    const QImage out = render(dot);
    EXPECT_LT(qRed(out.pixel(100, 100)), 255);
    EXPECT_EQ(out.pixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(out.pixel(190, 20), 0xFFFFFFFFu);
}

TEST_F(PencilSketch3Test, KeepsTheSourceAlpha) {
    QImage source = testPhoto(80, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 20; ++x)
            source.setPixel(x, y, x < 10 ? 0u : 0x60303030u);
    const QImage out = render(source, {20, 80, 30, 25, 60});
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const QRgb c = out.pixel(x, y);
            ASSERT_EQ(qAlpha(c), qAlpha(source.pixel(x, y))) << x << "," << y;
            ASSERT_TRUE(qRed(c) <= qAlpha(c) && qGreen(c) <= qAlpha(c) && qBlue(c) <= qAlpha(c))
                << x << "," << y;
        }
}

TEST_F(PencilSketch3Test, ContrastBoostLeavesFlatPicturesAlone) {
    // A flat picture's neighbourhood mean is its own value, so the boost changes nothing, not even
    // at the borders; on a structured picture it changes the walks.
    const QImage grey = flat(90, 70, 0xFF606060u);
    EXPECT_EQ(render(grey, {20, 80, 30, 0, 0}), render(grey, {20, 80, 30, 100, 0}));
    const QImage photo = testPhoto(90, 70);
    EXPECT_NE(render(photo, {20, 80, 30, 0, 0}), render(photo, {20, 80, 30, 100, 0}));
}

// A 100 x 100 picture runs round(6100 x 0.5 x 0.5) = 1525 walks at the defaults; progress is
// reported every 1525 div 20 = 76 walks and at the last one.
std::vector<int> expectedProgress() {
    std::vector<int> values{0};
    for (int i = 0; i <= 1525; i += 76)
        values.push_back(int(std::nearbyint(i / 1525.0 * 100)));
    values.push_back(100);
    values.push_back(101);
    return values;
}

TEST_F(PencilSketch3Test, FullRunReportsProgressPerTwentiethOfTheWalks) {
    host.load(testPhoto(100, 100));
    runner.setFixedSeed(4);
    runner.ProcessEffect(kPencil3, 20, 80, 30, 25, 0, false);
    runner.waitForIdle();
    EXPECT_EQ(host.progressValues(), expectedProgress());
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(PencilSketch3Test, CancelledRunStopsAtItsNextWalk) {
    // Cancelled at the sixth progress report (walk 380): the next walk stops the run. The picture
    // shown then, the intermediate drawing of the fourth report, becomes the history state.
    host.load(testPhoto(100, 100));
    host.setProgressListener([this](int value) {
        if (value == 25) runner.requestCancel();
    });
    runner.setFixedSeed(4);
    runner.ProcessEffect(kPencil3, 20, 80, 30, 25, 0, false);
    runner.waitForIdle();
    std::vector<int> expected = expectedProgress();
    expected.resize(7); // 0, then the reports of walks 0, 76, 152, 228, 304, 380
    ASSERT_EQ(expected.back(), 25);
    expected.push_back(101);
    EXPECT_EQ(host.progressValues(), expected);
    ASSERT_EQ(host.historySaves(), 1);
    const QImage shown = host.savedStates()[0];
    EXPECT_NE(shown, host.sourceImage());
    EXPECT_TRUE(isGrey(shown.pixel(50, 50)));
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(PencilSketch3Test, WorkOnBothCoresGivesTheSerialPicture) {
    // Thousands of walks in many blocks: starts worked out ahead, paths traced by two threads and
    // strokes drawn in order. Half-transparent areas, the contrast boost and the colour pass run in
    // row bands. A path traced from a drawing still being written, or strokes drawn out of order,
    // change the picture.
    const QImage photo = drawn(420, 330, [](int x, int y) -> TAlphaColor {
        const unsigned a = x < 60 ? 4 * unsigned(x) : 255; // premultiplied colours below
        const auto c = [a](int v) { return unsigned(v & 255) * a / 255; };
        return makeColor(a, c(x * 7 + y * 3), c(x * y / 64), c(((x / 40) ^ (y / 30)) * 37));
    });
    const std::array<int, 5> p{20, 80, 30, 40, 60};
    const QImage threaded = render(photo, p, false);
    SerialScope serial;
    EXPECT_EQ(render(photo, p, false), threaded);
}

TEST(BoxSums, AnyRowGivesTheClampedWindowSums) {
    // Rows in order slide the window down; any other row starts afresh.
    BytePlane plane(13, 11);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x)
            plane.row(y)[x] = std::uint8_t((x * 37 + y * 91 + x * y) & 255);
    auto expected = [&](int x, int y, int r) {
        int sum = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                sum += plane.row(
                    std::clamp(y + dy, 0, plane.height - 1))[std::clamp(x + dx, 0, plane.width - 1)];
        return sum;
    };
    for (int r : {1, 4}) {
        BoxSums sums(plane, r);
        for (int y : {0, 1, 2, 7, 8, 3, 10, 9, 4, 5}) {
            const std::vector<int>& row = sums.rowSums(y);
            for (int x = 0; x < plane.width; ++x)
                ASSERT_EQ(row[std::size_t(x)], expected(x, y, r)) << "r " << r << " at " << x << "," << y;
        }
    }
}

} // namespace
} // namespace pictavo

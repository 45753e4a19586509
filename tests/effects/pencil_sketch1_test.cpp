#include "effect_test_support.h"

#include "core/pixel.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"
#include "engine/repository.h"

#include <gtest/gtest.h>

#include <set>

namespace pictavo {
namespace {

using namespace effect_test;

// No repository (the uniform grey tone table) and fresh seeds.
class PencilSketchTest : public EffectRenderTest<> {
protected:
    PencilSketchTest() : EffectRenderTest({.effect = 100, .defaults = {20, 50, 65, 5, 80}}) {}
};

TEST_F(PencilSketchTest, TinyAndTransparentSourcesGiveTransparentResults) {
    EXPECT_TRUE(allTransparent(render(flat(1, 1, 0xFF808080u))));
    EXPECT_TRUE(allTransparent(render(flat(40, 30, 0))));
    const QImage two = render(flat(2, 2, 0xFF808080u));
    EXPECT_EQ(two.size(), QSize(2, 2));
}

TEST_F(PencilSketchTest, ColourIntensityZeroGivesGrey) {
    const QImage out = render(blockPhoto(120, 90), {20, 50, 65, 5, 0});
    int opaque = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            ASSERT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << "," << y;
            opaque += qAlpha(c) == 255;
        }
    EXPECT_GT(opaque, 120 * 90 / 2);
}

TEST_F(PencilSketchTest, ThresholdDecidesBetweenEdgesAndShading) {
    // A flat grey 128: with threshold 0 every pixel is an edge, 128 - 4 * 50 + 255 = 183.
    // With a huge threshold every pixel is shaded: quantised 120 + v, v = 2 * (166 - 127) + 6 = 84,
    // or 84 + 64 when the random boost is on, which clamps to 255.
    const QImage grey = flat(60, 60, 0xFF808080u);
    const QImage edges = render(grey, {0, 50, 65, 5, 100});
    const QImage shaded = render(grey, {1000, 50, 65, 5, 100});
    std::set<int> shadedValues;
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x) {
            EXPECT_EQ(edges.pixel(x, y), qRgb(183, 183, 183)) << x << "," << y;
            shadedValues.insert(qRed(shaded.pixel(x, y)));
        }
    EXPECT_TRUE(shadedValues.count(204) && shadedValues.count(255));
}

TEST_F(PencilSketchTest, RunsAreRepeatableAndKeepTheSize) {
    const QImage photo = blockPhoto(150, 110);
    const QImage a = render(photo), b = render(photo);
    EXPECT_EQ(a.size(), photo.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, photo);
    // Preview runs use the same pixels.
    EXPECT_EQ(render(photo, {20, 50, 65, 5, 80}, true), a);
}

TEST_F(PencilSketchTest, UsesTheRepositoryTexture) {
    const QImage photo = blockPhoto(150, 110);
    const QImage plain = render(photo, {1000, 50, 65, 5, 80});
    QImage texture(512, 166, kPremultiplied);
    texture.fill(0xFFFFFFFFu); // bright texture tones are subtracted: darker shading
    repository.PencilTexture = texture;
    host.setRepository(&repository);
    const QImage textured = render(photo, {1000, 50, 65, 5, 80});
    host.setRepository(nullptr);
    EXPECT_LT(qRed(textured.pixel(20, 20)), qRed(plain.pixel(20, 20)));
}

TEST_F(PencilSketchTest, CancelledRunStopsAtItsNextCheckpoint) {
    // Progress 5 comes before the main pass; the next checkpoint is row 200 of the rotated picture.
    host.load(blockPhoto(400, 400));
    host.setProgressListener([this](int value) {
        if (value == 5) runner.requestCancel();
    });
    runner.ProcessEffect(100, 20, 50, 65, 5, 80, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    EXPECT_EQ(progress, (std::vector<int>{5, 101}));
    EXPECT_EQ(host.historySaves(), 1); // the displayed picture, kept as one state
    EXPECT_EQ(host.displayedImage(), host.sourceImage());
    EXPECT_FALSE(runner.IsEffectRunning());
}

} // namespace
} // namespace pictavo

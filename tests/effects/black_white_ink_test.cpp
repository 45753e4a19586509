#include "core/pixel.h"
#include "effect_test_support.h"
#include "effects/effects.h"
#include "engine/effect_runner.h"
#include "engine/headless_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pictavo {
namespace {

using namespace effect_test;

constexpr int kBlackWhite = 200;
constexpr std::array<int, 5> kDefaults{50, 50, 0, 0, 0};

QImage grey(int w, int h, int v) {
    return flat(w, h, makeColor(255, v, v, v));
}

// Photo-like noise with some transparent pixels: a hash of the position per channel.
QImage noisy(int w, int h, std::uint32_t salt, bool withTransparency) {
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t z = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^ salt;
            z = (z ^ (z >> 13)) * 0x5bd1e995u;
            z ^= z >> 15;
            // Blocks of similar tone so that thresholds and contours both have work to do.
            const int base = ((x / 3 + y / 4) % 3) * 90;
            const int a = withTransparency && (z & 0x1F) == 0 ? int(z >> 5 & 15) : 255;
            const auto c = [&](int shift) { return std::min(a, (base + int(z >> shift & 63)) * a / 255); };
            image.setPixel(x, y, makeColor(a, c(8), c(16), c(24)));
        }
    return image;
}

// The result as text rows: '#' opaque black, '.' opaque white, ' ' transparent, '?' anything else.
std::vector<std::string> picture(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            row += c == 0xFF000000u ? '#' : c == 0xFFFFFFFFu ? '.' : c == 0 ? ' ' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A slow, direct version of the ink passes (every window summed pixel by pixel with clamped
// coordinates), to check the fast sliding sums on awkward sizes. Returns 0 / 255 tones.
std::vector<std::vector<int>> referenceInk(const QImage& src, std::array<int, 5> p, bool preview) {
    const int W = src.width(), H = src.height();
    auto cx = [&](int x) { return std::clamp(x, 0, W - 1); };
    auto cy = [&](int y) { return std::clamp(y, 0, H - 1); };
    std::vector<std::vector<int>> soft(H, std::vector<int>(W)), out = soft;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QRgb q = src.pixel(cx(x + dx), cy(y + dy));
                    s += qAlpha(q) < 10 ? 255 : (299 * qRed(q) + 587 * qGreen(q) + 114 * qBlue(q)) / 1000;
                }
            soft[y][x] = s / 9;
        }
    const int step = std::max(H / 50, 1);
    long long sum = 0, count = 0;
    for (int i = 0; i < std::min(H, 50); ++i)
        for (int x = 0; x < W; ++x, ++count)
            sum += soft[std::min(i * step, H - 1)][x];
    const int bias = int(sum / count) + 2 * (p[3] - 50);
    const int K = 192 - int(std::nearbyint(p[0] * 2.55));
    const int edgeT = 5 * (int(std::nearbyint(p[1] * 2.55)) - 15);
    auto box = [&](int x, int y, int r) {
        int s = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                s += soft[cy(y + dy)][cx(x + dx)];
        return s;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int c = soft[y][x];
            out[y][x] = ((box(x, y, 4) - c) / 20 + bias + K) / 6 < c ? 255 : 0;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int c = soft[y][x];
            if (3 * (31 * c - 4 * soft[cy(y + 2)][x] - box(x, y, 2)) < edgeT) out[y][x] = 0;
        }
    if (p[2] > 0) {
        const int sp = int(std::nearbyint(p[2] * 2.55));
        auto copy = out;
        const int iterations = preview ? 3 : 15;
        for (int k = 1; k <= iterations; ++k) {
            int changes = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int v = 0;
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                            v += (7 - std::abs(dx) - std::abs(dy)) * copy[cy(y + dy)][cx(x + dx)];
                    if (copy[y][x] > 128 && v <= 160 * sp)
                        out[y][x] = 0, ++changes;
                    else if (copy[y][x] <= 128 && v >= 160 * (255 - sp))
                        out[y][x] = 255, ++changes;
                }
            if (changes <= 10) break;
            copy = out;
        }
        if (!preview)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int dark = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            dark += out[cy(y + dy)][cx(x + dx)] < 128;
                    out[y][x] = dark < 5 ? 255 : 0;
                }
    }
    return out;
}

class BlackWhiteInkTest : public EffectRenderTest<> {
protected:
    BlackWhiteInkTest() : EffectRenderTest({.effect = kBlackWhite, .defaults = kDefaults}) {}
};

// Flat pictures: Soft is the grey c everywhere, the threshold is ((80c) div 20 + c - 100 + 2 P4 +
// 192 - LD) div 6 and the contour response is 6c against EdgeT = 5 (LL - 15).
TEST_F(BlackWhiteInkTest, FlatGreysFollowTheThresholdAndEdgeFormulas) {
    struct Case {
        int w, h, grey;
        std::array<int, 5> p;
        char expected;
    };
    const Case cases[] = {
        {6, 5, 93, kDefaults, '#'},  // 6 x 93 = 558 < 560: inked by the contour pass
        {6, 5, 94, kDefaults, '.'},  // 564: white
        {6, 5, 128, kDefaults, '.'}, // t = (640 - 35) div 6 = 100 < 128
        {1, 1, 0, kDefaults, '#'},   // a single pixel: every window clamps onto it
        {1, 1, 255, kDefaults, '.'},
        {6, 5, 0, {50, 0, 0, 0, 0}, '.'},     // LL = 0: EdgeT = -75, and t = -35 div 6 = -5 < 0
        {6, 5, 92, {0, 0, 0, 0, 0}, '#'},     // K = 192: t = (460 + 92) div 6 = 92, not below 92
        {6, 5, 93, {0, 0, 0, 0, 0}, '.'},     // t = 557 div 6 = 92 < 93
        {6, 5, 165, {50, 0, 0, 100, 0}, '#'}, // P4 = 100 raises the bias by 200: t = 165
        {6, 5, 166, {50, 0, 0, 100, 0}, '.'},
    };
    for (const Case& c : cases) {
        const QImage out = render(grey(c.w, c.h, c.grey), c.p);
        const std::vector<std::string> expected(c.h, std::string(c.w, c.expected));
        EXPECT_EQ(picture(out), expected) << "grey " << c.grey << " size " << c.w << "x" << c.h << " P1 "
                                          << c.p[0] << " P2 " << c.p[1] << " P4 " << c.p[3];
    }
}

TEST_F(BlackWhiteInkTest, ExactPixelsAroundASingleDarkDot) {
    // White 9 x 9 with one black pixel: Soft is 226 on the 3 x 3 around it, 255 elsewhere. The
    // threshold (about 205) keeps everything white; the contour pass inks exactly that 3 x 3 block
    // (e = -36 on its top row, -384 below).
    QImage dot = flat(9, 9, 0xFFFFFFFFu);
    dot.setPixel(4, 4, 0xFF000000u);
    const std::vector<std::string> block = {".........", ".........", ".........", "...###...", "...###...",
                                            "...###...", ".........", ".........", "........."};
    EXPECT_EQ(picture(render(dot)), block);

    // Transparent surroundings count as white paper and stay transparent.
    QImage alone = flat(9, 9, 0);
    alone.setPixel(4, 4, 0xFF000000u);
    std::vector<std::string> only(9, std::string(9, ' '));
    only[4][4] = '#';
    EXPECT_EQ(picture(render(alone)), only);

    // Simplification at 50 (SP = 127): the block holds 51 of the 95 weight units a dark pixel needs
    // to survive, so the speck is removed, in previews as in full runs.
    const std::vector<std::string> clean(9, std::string(9, '.'));
    EXPECT_EQ(picture(render(dot, {50, 50, 50, 0, 0})), clean);
    EXPECT_EQ(picture(render(dot, {50, 50, 50, 0, 0}, true)), clean);
}

TEST_F(BlackWhiteInkTest, AlphaBelowTenBecomesTransparentAndTheRestOpaque) {
    QImage source = grey(5, 1, 200);
    source.setPixel(1, 0, makeColor(9, 9, 9, 9));
    source.setPixel(2, 0, makeColor(10, 10, 10, 10));
    source.setPixel(3, 0, 0);
    const std::vector<std::string> rows = picture(render(source));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], ' ');
    EXPECT_EQ(rows[0][3], ' ');
    EXPECT_TRUE(rows[0][2] == '#' || rows[0][2] == '.') << rows[0];
    EXPECT_TRUE(rows[0][0] == '#' || rows[0][0] == '.') << rows[0];
}

// The fast passes against the direct reference, on sizes around the window radii and with every
// pass switched on.
TEST_F(BlackWhiteInkTest, MatchesTheDirectComputationOnAwkwardSizes) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 3}, {1, 17}, {17, 1}, {5, 9}, {9, 5}, {13, 11}, {40, 31}, {64, 120}};
    const std::array<int, 5> settings[] = {kDefaults,          {0, 0, 0, 0, 0},      {100, 100, 0, 100, 0},
                                           {50, 50, 30, 0, 0}, {70, 40, 100, 50, 0}, {20, 60, 5, 20, 0}};
    std::uint32_t salt = 1;
    for (const Size& s : sizes)
        for (const auto& p : settings)
            for (bool preview : {false, true}) {
                const QImage source = noisy(s.w, s.h, salt++, true);
                const QImage out = render(source, p, preview);
                const auto expected = referenceInk(source, p, preview);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        const QRgb c = out.pixel(x, y);
                        const QRgb want = qAlpha(source.pixel(x, y)) < 10 ? 0u
                                          : expected[y][x]                ? 0xFFFFFFFFu
                                                                          : 0xFF000000u;
                        ASSERT_EQ(c, want)
                            << s.w << "x" << s.h << " at " << x << "," << y << " P " << p[0] << "," << p[1]
                            << "," << p[2] << "," << p[3] << (preview ? " preview" : " full");
                    }
            }
}

TEST_F(BlackWhiteInkTest, PreviewMatchesFullRunWithoutSimplification) {
    const QImage source = noisy(90, 70, 7, false);
    EXPECT_EQ(render(source, kDefaults, true), render(source, kDefaults, false));
}

TEST_F(BlackWhiteInkTest, FullRunReportsProgressAndHidesTheBar) {
    host.load(noisy(120, 100, 3, false));
    runner.ProcessEffect(kBlackWhite, 50, 50, 0, 0, 0, false);
    runner.waitForIdle();
    const std::vector<int> progress = host.progressValues();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 101);
    EXPECT_EQ(host.historySaves(), 1);
    EXPECT_EQ(picture(host.displayedImage()).size(), 100u);
    EXPECT_FALSE(runner.IsEffectRunning());
}

TEST_F(BlackWhiteInkTest, CancelledRunStopsAtItsNextCheckpoint) {
    // Progress 0 is posted at row 0 of the threshold pass; the next checkpoint, 5 rows later, stops it.
    host.load(noisy(100, 100, 9, false));
    host.setProgressListener([this](int value) {
        if (value == 0) runner.requestCancel();
    });
    runner.ProcessEffect(kBlackWhite, 50, 50, 0, 0, 0, false);
    runner.waitForIdle();
    EXPECT_EQ(host.progressValues(), (std::vector<int>{0, 101}));
    EXPECT_EQ(host.historySaves(), 1); // the displayed picture, kept as one state
    EXPECT_EQ(host.displayedImage(), host.sourceImage());
    EXPECT_FALSE(runner.IsEffectRunning());
}

} // namespace
} // namespace pictavo

#include "photolab_test_support.h"

namespace pictavo {
namespace {

using namespace photolab_test;

constexpr int kDreamGlow = 400;

class DreamGlowTest : public PhotoLabTest {
protected:
    DreamGlowTest() : PhotoLabTest(kDreamGlow) {}

    QImage glow(const QImage& source, std::array<int, 5> p, bool preview = false) {
        return render(source, p, preview);
    }
};

TEST_F(DreamGlowTest, NeutralSettingsKeepThePictureExactly) {
    // No strength, exposure or vibrance and no brightness shift, whatever the glow radius; the
    // photo has translucent and clear pixels too.
    const QImage photo = testPhoto(64, 48);
    for (int radius : {0, 3, 40, 100}) {
        EXPECT_EQ(glow(photo, {radius, 0, 0, 0, 50}), photo) << "radius " << radius;
        // Exposure only brightens the glow, which has no say without strength.
        EXPECT_EQ(glow(photo, {radius, 80, 0, 0, 50}), photo) << "radius " << radius;
    }
}

// On a flat picture the glow equals the picture, so every step can be followed by hand.
struct FlatCase {
    const char* name;
    std::array<int, 5> p;
    TAlphaColor in, expected;
    friend void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }
};

class DreamGlowFlat : public DreamGlowTest, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(DreamGlowFlat, StepsOnStoredBytes) {
    const FlatCase& c = GetParam();
    // The large picture (270000 pixels) takes the tabled path over the cores.
    for (QSize size : {QSize(12, 10), QSize(600, 450)}) {
        const QImage out = glow(flat(size.width(), size.height(), c.in), c.p);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{6, 5}, std::pair{size.width() - 1, size.height() - 1}})
            EXPECT_EQ(stored(out, x, y), c.expected)
                << c.name << " " << size.width() << "x" << size.height() << " at " << x << "," << y << ": "
                << std::hex << stored(out, x, y) << " vs " << c.expected;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DreamGlowFlat,
    ::testing::Values(
        // 255 - (255 - c)^2 div 255 per channel: 100 -> 161, 150 -> 212, 200 -> 244.
        FlatCase{"pure screen at strength 100", {5, 0, 100, 0, 50}, 0xFF6496C8u, 0xFFA1D4F4u},
        // Darken/lighten 0: factor 0 blacks out picture and glow before the screen.
        FlatCase{"darkest shift gives black", {5, 0, 100, 0, 0}, 0xFF6496C8u, 0xFF000000u},
        // Glow + glow * 50 div 200 = 125, 187, 250; screened 176, 227, 254; half of the way: 138, 188, 227.
        FlatCase{"exposure and half strength", {5, 50, 50, 0, 50}, 0xFF6496C8u, 0xFF8ABCE3u},
        // A glow brightened to white makes the screen white.
        FlatCase{"white glow gives white", {5, 200, 100, 0, 50}, 0xFF808080u, 0xFFFFFFFFu},
        // Grey (77 R + 150 G + 29 B) shr 8 = 140; 140 + (c - 140) * 150 div 100 = 80, 155, 230.
        FlatCase{"vibrance 50", {5, 0, 0, 50, 50}, 0xFF6496C8u, 0xFF509BE6u},
        // Darken/lighten 25: factor 0.5, rounded halves to even: 101 -> 50, 103 -> 52, 200 -> 100.
        FlatCase{"darkening rounds halves to even", {5, 0, 0, 0, 25}, 0xFF6567C8u, 0xFF323464u},
        // Darken/lighten 70: + 40 on the picture only.
        FlatCase{"lightening adds", {5, 0, 0, 0, 70}, 0xFF6496C8u, 0xFF8CBEF0u},
        // Translucent: + 100 would lift the colour above the alpha; it is held at the alpha.
        FlatCase{"translucent colour held at its alpha", {5, 0, 0, 0, 100}, 0x80402010u, 0x80808074u},
        // Alpha 5 and below is copied, whatever the settings.
        FlatCase{"alpha 5 copied", {5, 100, 100, 100, 100}, 0x05030201u, 0x05030201u},
        FlatCase{"alpha 6 processed", {5, 0, 0, 0, 100}, 0x06030201u, 0x06060606u}),
    caseName<FlatCase>);

TEST_F(DreamGlowTest, GlowSpreadsWithTheRadius) {
    // A white dot on black, screened at full strength: the glow lights the neighbourhood within
    // about three sigmas and nothing beyond; radius 0 leaves the dot alone.
    const QImage dot =
        drawn(41, 41, [](int x, int y) { return x == 20 && y == 20 ? 0xFFFFFFFFu : 0xFF000000u; });
    const QImage sharp = glow(dot, {0, 0, 100, 0, 50});
    EXPECT_EQ(sharp, dot);
    const QImage soft = glow(dot, {2, 200, 100, 0, 50});
    EXPECT_EQ(stored(soft, 20, 20), 0xFFFFFFFFu);
    EXPECT_GT(redOf(stored(soft, 22, 20)), 0);
    EXPECT_EQ(stored(soft, 22, 20), stored(soft, 18, 20));
    EXPECT_EQ(stored(soft, 22, 20), stored(soft, 20, 22));
    EXPECT_EQ(stored(soft, 0, 0), 0xFF000000u);
    EXPECT_EQ(stored(soft, 30, 20), 0xFF000000u);
}

TEST_F(DreamGlowTest, OpaqueEdgesStayLitWithAClampedGlow) {
    // The glow reads the nearest edge pixel beyond the border, so a flat picture glows evenly
    // up to its edges.
    const QImage out = glow(flat(30, 20, 0xFF404040u), {40, 0, 100, 0, 50});
    const TAlphaColor centre = stored(out, 15, 10);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{29, 0}, std::pair{0, 19}, std::pair{29, 19}})
        EXPECT_EQ(stored(out, x, y), centre) << x << "," << y;
}

TEST_F(DreamGlowTest, PreviewsFullRunsAndThreadsAgree) {
    const QImage photo = testPhoto(400, 300); // large enough to split over the cores
    const auto p = defaultParams(kDreamGlow);
    const QImage full = glow(photo, p);
    EXPECT_NE(full, photo);
    EXPECT_EQ(glow(photo, p, true), full);
    EXPECT_EQ(renderSerially(photo, p), full);
}

TEST_F(DreamGlowTest, HasNoCancellationPoints) {
    // A one-pass effect: a cancelled request still draws its whole picture; the runner drops it.
    const QImage photo = testPhoto(80, 60);
    const QImage expected = glow(photo, defaultParams(kDreamGlow));
    runner.requestCancel();
    EXPECT_EQ(glow(photo, defaultParams(kDreamGlow)), expected);
    EXPECT_TRUE(host.progressValues().empty());
}

} // namespace
} // namespace pictavo

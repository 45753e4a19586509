#include "core/random.h"
#include "core/raster.h"
#include "effects/photolab/photolab_pixels.h"
#include "photolab_test_support.h"

namespace pictavo {
namespace {

using namespace photolab_test;

constexpr int kAdjustments = 401;
constexpr std::array<int, 5> kNeutral{50, 50, 50, 0, 50};

class AdjustmentsTest : public PhotoLabTest {
protected:
    AdjustmentsTest() : PhotoLabTest(kAdjustments) {}

    QImage adjust(const QImage& source, std::array<int, 5> p, bool preview = false) {
        return render(source, p, preview);
    }
};

TEST_F(AdjustmentsTest, NeutralSettingsKeepThePictureExactly) {
    // Translucent and clear pixels included: the identity grade is not applied at all.
    const QImage photo = testPhoto(64, 48);
    EXPECT_EQ(adjust(photo, kNeutral), photo);
    // Flat pictures have no local contrast to raise: structure leaves them alone too.
    for (TAlphaColor c : {0xFF6496C8u, 0xFF000000u, 0xFFFFFFFFu, 0x80402010u, 0u}) {
        const QImage picture = flat(20, 15, c);
        EXPECT_EQ(adjust(picture, {50, 50, 50, 100, 50}), picture) << std::hex << c;
    }
}

struct GradeCase {
    const char* name;
    std::array<int, 5> p;
    TAlphaColor expected; // from the opaque colour (100, 150, 200)
    friend void PrintTo(const GradeCase& c, std::ostream* os) { *os << c.name; }
};

class AdjustmentsGrade : public AdjustmentsTest, public ::testing::WithParamInterface<GradeCase> {};

TEST_P(AdjustmentsGrade, ColourMatrix) {
    const GradeCase& c = GetParam();
    const QImage out = adjust(flat(8, 6, 0xFF6496C8u), c.p);
    EXPECT_EQ(stored(out, 3, 2), c.expected) << c.name << ": " << std::hex << stored(out, 3, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustmentsGrade,
    ::testing::Values(
        // Contrast 2 about mid-grey: 2 c - 127.5 -> 72.5, 172.5, 272.5.
        GradeCase{"contrast", {50, 100, 50, 0, 50}, 0xFF49ADFFu},
        // Brightness + 0.25 of full scale: + 63.75.
        GradeCase{"brightness", {100, 50, 50, 0, 50}, 0xFFA4D6FFu},
        // Brightness is added after contrast, not scaled by it: 2 c - 127.5 + 63.75.
        GradeCase{"contrast then brightness", {100, 100, 50, 0, 50}, 0xFF88ECFFu},
        // Saturation 0: every channel the weighted grey 0.213 R + 0.715 G + 0.072 B = 142.95.
        GradeCase{"saturation 0 gives grey", {50, 50, 0, 0, 50}, 0xFF8F8F8Fu}),
    caseName<GradeCase>);

TEST_F(AdjustmentsTest, StructureRaisesLocalContrastAlongRowsAndColumns) {
    // Greys 100 | 200 meeting in the middle (luminance = the grey). Structure 50: box radius 10,
    // gain 2, strength 0.5. Left of the edge the box mean is above the pixel and darkens it, right
    // of it the mean is below and lightens it; (221 - 200) x 0.5 = 10.5 rounds to 10. Far from the
    // edge nothing changes. The same along columns.
    const std::vector<std::pair<int, int>> expected{{0, 100},  {17, 70},  {18, 67}, {19, 63},
                                                    {20, 210}, {21, 210}, {39, 200}};
    // Long pictures (280000 pixels) take the tabled path over the cores: the same values.
    for (int length : {3, 7000}) {
        const QImage across =
            drawn(40, length, [](int x, int) { return x < 20 ? 0xFF646464u : 0xFFC8C8C8u; });
        const QImage down = drawn(length, 40, [](int, int y) { return y < 20 ? 0xFF646464u : 0xFFC8C8C8u; });
        const QImage outAcross = adjust(across, {50, 50, 50, 50, 50});
        const QImage outDown = adjust(down, {50, 50, 50, 50, 50});
        for (auto [i, grey] : expected) {
            const TAlphaColor want = makeColor(255, unsigned(grey), unsigned(grey), unsigned(grey));
            EXPECT_EQ(stored(outAcross, i, length / 2), want) << "x " << i << ", length " << length;
            EXPECT_EQ(stored(outDown, length / 2, i), want) << "y " << i << ", length " << length;
        }
    }
    const QImage across = drawn(40, 3, [](int x, int) { return x < 20 ? 0xFF646464u : 0xFFC8C8C8u; });
    // Structure 100 (radius 15, gain 3, full strength) pushes the dark side of the edge to black.
    EXPECT_EQ(stored(adjust(across, {50, 50, 50, 100, 50}), 19, 1), 0xFF000000u);
}

TEST_F(AdjustmentsTest, StructureKeepsAlphaAndLuminanceZeroColours) {
    // A colour of luminance 0 (blue 8: 29 x 8 < 256) keeps its colour next to white (ratio 1);
    // translucent pixels keep their alpha and stay valid premultiplied colours.
    const QImage picture = drawn(30, 30, [](int x, int y) -> TAlphaColor {
        if (x == 15 && y == 15) return 0xFF000008u;
        if (y < 8) return makeColor(unsigned(x * 8), unsigned(x * 8), unsigned(x * 4), 0);
        return 0xFFFFFFFFu;
    });
    const QImage out = adjust(picture, {50, 50, 50, 100, 50});
    EXPECT_EQ(stored(out, 15, 15), 0xFF000008u);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const TAlphaColor c = stored(out, x, y);
            ASSERT_EQ(alphaOf(c), alphaOf(stored(picture, x, y))) << x << "," << y;
            ASSERT_TRUE(redOf(c) <= alphaOf(c) && greenOf(c) <= alphaOf(c) && blueOf(c) <= alphaOf(c))
                << x << "," << y << " " << std::hex << c;
        }
}

TEST_F(AdjustmentsTest, SharpeningByTheCrossKernel) {
    // Blur/sharpen 80: a = 1, kernel (0, -1, 0), (-1, 5, -1), (0, -1, 0), edges clamped, alpha too.
    // A brighter centre in a 3 x 3 grey picture: centre 5 x 100 - 4 x 50 = 300 -> 255, edge
    // pixels 5 x 50 - 4 x 50 - 100 + 50 = 0, corners 50.
    const QImage picture =
        drawn(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 0xFF646464u : 0xFF323232u; });
    const QImage out = adjust(picture, {50, 50, 50, 0, 80});
    EXPECT_EQ(stored(out, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(stored(out, 1, 0), 0xFF000000u);
    EXPECT_EQ(stored(out, 0, 1), 0xFF000000u);
    EXPECT_EQ(stored(out, 0, 0), 0xFF323232u);
    EXPECT_EQ(stored(out, 2, 2), 0xFF323232u);
}

TEST(AdjustmentsSharpening, MatchesTheGeneralConvolution) {
    // The cross-kernel sharpening is the raster module's 3 x 3 convolution without its zero taps:
    // the same bytes on random premultiplied pixels of every alpha, for small and large amounts,
    // on pictures thin enough that every pixel is an edge pixel too.
    RandomGenerator rng(7);
    for (QSize size : {QSize(1, 1), QSize(2, 3), QSize(1, 9), QSize(37, 23), QSize(300, 260)}) {
        const QImage picture = drawn(size.width(), size.height(), [&](int, int) {
            const unsigned a = unsigned(rng.Random(4) == 0 ? 255 : rng.Random(256));
            return makeColor(a, unsigned(rng.Random(int(a) + 1)), unsigned(rng.Random(int(a) + 1)),
                             unsigned(rng.Random(int(a) + 1)));
        });
        for (float a : {1.0f / 15, 0.5f, 1.0f, 5.0f / 3}) {
            const QImage expected = convolve3x3(picture, {0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0}, 1.0f, 0.0f,
                                                QPoint(1, 1), TileMode::Clamp, true);
            QImage out = makeSurface(size.width(), size.height());
            photolab::sharpenCross(picture, out, a);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    ASSERT_EQ(stored(out, x, y), stored(expected, x, y))
                        << size.width() << "x" << size.height() << " a " << a << " at " << x << "," << y;
        }
    }
}

TEST_F(AdjustmentsTest, BlurSoftensEdgesAndKeepsOpaqueBorders) {
    // Blur/sharpen 0: sigma 10. A step softens across the edge; an opaque picture stays opaque
    // up to its borders (edges clamped, not faded out).
    const QImage step = drawn(80, 40, [](int x, int) { return x < 40 ? 0xFF000000u : 0xFFFFFFFFu; });
    const QImage out = adjust(step, {50, 50, 50, 0, 0});
    EXPECT_GT(redOf(stored(out, 38, 20)), 0);
    EXPECT_LT(redOf(stored(out, 41, 20)), 255);
    EXPECT_LT(redOf(stored(out, 35, 20)), redOf(stored(out, 45, 20)));
    EXPECT_EQ(stored(out, 0, 0), 0xFF000000u);
    EXPECT_EQ(stored(out, 79, 39), 0xFFFFFFFFu);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(alphaOf(stored(out, x, y)), 255) << x << "," << y;
}

TEST_F(AdjustmentsTest, PreviewsFullRunsAndThreadsAgree) {
    const QImage photo = testPhoto(400, 300); // large enough to split over the cores
    for (const std::array<int, 5>& p : {defaultParams(kAdjustments), std::array<int, 5>{70, 40, 80, 100, 10},
                                        std::array<int, 5>{30, 60, 20, 35, 100}}) {
        const QImage full = adjust(photo, p);
        EXPECT_NE(full, photo);
        EXPECT_EQ(adjust(photo, p, true), full);
        EXPECT_EQ(renderSerially(photo, p), full);
    }
}

TEST_F(AdjustmentsTest, HasNoCancellationPoints) {
    // A one-pass effect: a cancelled request still draws its whole picture; the runner drops it.
    const QImage photo = testPhoto(80, 60);
    const QImage expected = adjust(photo, defaultParams(kAdjustments));
    runner.requestCancel();
    EXPECT_EQ(adjust(photo, defaultParams(kAdjustments)), expected);
    EXPECT_TRUE(host.progressValues().empty());
}

} // namespace
} // namespace pictavo

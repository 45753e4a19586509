#include "photolab_test_support.h"

namespace pictavo {
namespace {

using namespace photolab_test;

constexpr int kFilmLook = 402;

class FilmLookTest : public PhotoLabTest {
protected:
    FilmLookTest() : PhotoLabTest(kFilmLook) {}

    QImage grade(const QImage& source, std::array<int, 5> p, bool preview = false) {
        return render(source, p, preview);
    }
};

// Exact values on a 9 x 7 picture of one colour. Centre (4.5, 3.5), maxDist 5.70; the grain at
// (0, 0) is -1, at (1, 0) -0.086, at (5, 3) -0.343, at (3, 5) +0.719.
struct PixelCase {
    const char* name;
    std::array<int, 5> p;
    TAlphaColor in;
    std::vector<std::tuple<int, int, TAlphaColor>> expected; // x, y, stored value
    friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }
};

class FilmLookPixels : public FilmLookTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(FilmLookPixels, GradeFadeGrainVignetteAndMix) {
    const PixelCase& c = GetParam();
    const QImage out = grade(flat(9, 7, c.in), c.p);
    for (auto [x, y, want] : c.expected)
        EXPECT_EQ(stored(out, x, y), want)
            << c.name << " at " << x << "," << y << ": " << std::hex << stored(out, x, y) << " vs " << want;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilmLookPixels,
    ::testing::Values(
        // The defaults: look 4, grain 55, vignette 60, fade 25 (luminance 0), full strength.
        PixelCase{"defaults on grey",
                  {10, 55, 60, 0, 100},
                  0xFF808080u,
                  {{0, 0, 0xFF292930u}, {4, 3, 0xFFA1A0B8u}, {5, 3, 0xFF9493ABu}, {3, 5, 0xFFA6A4BDu}}},
        PixelCase{"defaults on orange",
                  {10, 55, 60, 0, 100},
                  0xFFC87828u,
                  {{0, 0, 0xFF402517u}, {4, 3, 0xFFEC9362u}, {5, 3, 0xFFE08756u}}},
        // Translucent: un-premultiplied, graded and premultiplied again (integer division).
        PixelCase{"defaults on translucent",
                  {10, 55, 60, 0, 100},
                  0x80643C14u,
                  {{0, 0, 0x8020120Bu}, {4, 3, 0x80754931u}, {5, 3, 0x806F432Bu}}},
        // Negative values switch vignette and fade off: only look 3 and the grain at 100.
        PixelCase{"grain alone",
                  {3, 100, -1, -1, 100},
                  0xFF808080u,
                  {{0, 0, 0xFF9C9C9Cu},
                   {1, 0, 0xFFB1B1B1u},
                   {4, 3, 0xFFBDBDBDu},
                   {5, 3, 0xFFABABABu},
                   {3, 5, 0xFFC4C4C4u}}},
        // White stays white through look 3, fade and grain (no grain at full luminance): the
        // vignette alone. Factor 1 inside, 0.3 at the corner that lies at maxDist.
        PixelCase{"vignette alone",
                  {3, 55, 60, 0, 100},
                  0xFFFFFFFFu,
                  {{0, 0, 0xFF4D4D4Du}, {4, 3, 0xFFFFFFFFu}, {0, 3, 0xFFFBFBFBu}, {8, 0, 0xFFDBDBDBu}}},
        // Strength 1: one per cent of the sepia look.
        PixelCase{"strength 1 per cent",
                  {0, -1, -1, -1, 1},
                  0xFFC87828u,
                  {{0, 0, 0xFFC87829u}, {4, 3, 0xFFC87829u}}},
        // Strength 0 means full strength, not off.
        PixelCase{"strength 0 is full",
                  {3, 100, -1, -1, 0},
                  0xFF808080u,
                  {{0, 0, 0xFF9C9C9Cu}, {5, 3, 0xFFABABABu}}},
        // Alpha below 5 is copied; alpha 5 is graded.
        PixelCase{"alpha 4 copied", {10, 55, 60, 0, 100}, 0x04030201u, {{4, 3, 0x04030201u}}},
        PixelCase{"alpha 5 graded", {0, -1, -1, -1, 100}, 0x05050505u, {{4, 3, 0x05050504u}}}),
    caseName<PixelCase>);

TEST_F(FilmLookTest, GrainIsAFixedPatternOfThePosition) {
    // The same picture graded twice, as a preview and as a full run, gives the same grain; two
    // pictures of the same size and colour get it at the same places.
    const QImage grey = flat(120, 90, 0xFF707070u);
    const QImage a = grade(grey, {3, 100, -1, -1, 100});
    EXPECT_EQ(grade(grey, {3, 100, -1, -1, 100}, true), a);
    EXPECT_EQ(grade(flat(120, 90, 0xFF707070u), {3, 100, -1, -1, 100}), a);
    // It is noise: many different values, not a constant shift.
    std::set<TAlphaColor> values;
    for (int x = 0; x < 120; ++x)
        values.insert(stored(a, x, 40));
    EXPECT_GT(values.size(), 10u);
}

TEST_F(FilmLookTest, PreviewsFullRunsAndThreadsAgree) {
    const QImage photo = testPhoto(400, 300); // large enough to split over the cores
    for (int look = 0; look <= 4; ++look) {
        const std::array<int, 5> p{look, 55, 60, 0, 100};
        const QImage full = grade(photo, p);
        EXPECT_NE(full, photo) << look;
        EXPECT_EQ(grade(photo, p, true), full) << look;
        EXPECT_EQ(renderSerially(photo, p), full) << look;
    }
}

TEST_F(FilmLookTest, HasNoCancellationPoints) {
    // A one-pass effect: a cancelled request still draws its whole picture; the runner drops it.
    const QImage photo = testPhoto(80, 60);
    const QImage expected = grade(photo, defaultParams(kFilmLook));
    runner.requestCancel();
    EXPECT_EQ(grade(photo, defaultParams(kFilmLook)), expected);
    EXPECT_TRUE(host.progressValues().empty());
}

} // namespace
} // namespace pictavo

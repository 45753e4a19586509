/*
 * Tests for the pixel helpers: scalar clamps, straight and premultiplied conversion, half-to-even
 * rounding, the orientation of a brush's alpha mass, and the seeded random generator. Each test
 * builds small QImage inputs by writing TAlphaColor words straight into scan lines, calls one
 * helper, and compares the result with values worked out inline from the same byte formulas. The
 * helpers alphaImage and barImage build white masks from a per-pixel alpha function for the
 * orientation tests. The random tests depend on the generator stepping its state before each draw,
 * so the jump tests can compare against plain loops of draws.
 */
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace pictavo {
namespace {

TEST(ClampHelpers, BoundsAndOrder) {
    struct Case {
        float v, lo, hi, expected;
    };
    // The first case has lo above hi, and the expected 10 fixes which bound wins when the bounds
    // cross: the lower one.
    for (const Case& c : {Case{5, 10, 0, 10}, Case{-1, 0, 1, 0}, Case{2, 0, 1, 1}, Case{0.5f, 0, 1, 0.5f}})
        EXPECT_EQ(ClampSingle(c.v, c.lo, c.hi), c.expected) << c.v << " in [" << c.lo << ", " << c.hi << "]";
    // ClampByte takes an int and saturates to 0..255: -7 gives 0, 300 gives 255, and values in
    // range pass through.
    EXPECT_EQ(ClampByte(-7), 0);
    EXPECT_EQ(ClampByte(300), 255);
    EXPECT_EQ(ClampByte(128), 128);
}

// Every (alpha, channel) pair once, as a 256 x 256 picture: row = alpha, column = channel.
TEST(AlphaConversion, InPlaceConversionsAreRoundedPerPixelAndKeepTheFormatPromise) {
    // Row a holds alpha a for every pixel, and along the row red is v, green 255 - v and blue v /
    // 2, so every alpha meets every red and every green byte.
    QImage straight(256, 256, kStraight);
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v)
            reinterpret_cast<TAlphaColor*>(straight.scanLine(a))[v] = makeColor(a, v, 255 - v, v / 2);

    // The conversions run on copies so the straight picture stays as built, and each one must
    // switch the format flag along with the bytes.
    QImage premultiplied = straight.copy();
    premultiplyInPlace(premultiplied);
    ASSERT_EQ(premultiplied.format(), kPremultiplied);
    QImage back = premultiplied.copy();
    unpremultiplyInPlace(back);
    ASSERT_EQ(back.format(), kStraight);

    for (unsigned a = 0; a < 256; ++a)
        for (unsigned v = 0; v < 256; ++v) {
            const TAlphaColor p =
                reinterpret_cast<const TAlphaColor*>(premultiplied.constScanLine(int(a)))[v];
            ASSERT_EQ(alphaOf(p), a);
            // At alpha 255 the channel passes through; otherwise it is v * a divided by 255 with
            // rounding. For example, a = 128 and v = 200 give 25600 / 255 = 100.4, so red is 100.
            ASSERT_EQ(redOf(p), a == 255 ? v : div255(v * a)) << a << " " << v;
            ASSERT_EQ(greenOf(p), a == 255 ? 255 - v : div255((255 - v) * a)) << a << " " << v;
            // Back to straight: the nearest value, unchanged at alpha 0 (no colour to recover).
            const TAlphaColor s = reinterpret_cast<const TAlphaColor*>(back.constScanLine(int(a)))[v];
            const unsigned r = redOf(p);
            // Unpremultiplying is r * 255 / a, rounded by adding a / 2 first and capped at 255.
            // Continuing the example, r = 100 and a = 128 give (25500 + 64) / 128 = 199, so the
            // round trip does not always return the starting 200.
            const unsigned expected = a == 0 || a == 255 ? r : std::min(255u, (r * 255 + a / 2) / a);
            ASSERT_EQ(redOf(s), expected) << a << " " << v;
        }
}

// Ties go to the even integer for both signs, where std::round would send them away from zero.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(3.5), 4);
    EXPECT_EQ(roundHalfEven(-2.5), -2);
    EXPECT_EQ(roundHalfEven(-3.5), -4);
    // This is the largest double below 0.5. Adding 0.5 to it in doubles rounds up to 1.0, so
    // computing floor(x + 0.5) would give 1 here.
    EXPECT_EQ(roundHalfEven(0.49999999999999994), 0);
    // Exact halves and large fractions far from zero must round correctly without overflowing on
    // the way.
    EXPECT_EQ(roundHalfEven(-1.2e9 - 0.5), -1200000000);
    EXPECT_EQ(roundHalfEven(2147483000.7), 2147483001);
    // The usual parameter scaling: 50 * 2.55 lies just below 127.5, 30 * 2.55 is exactly 76.5.
    EXPECT_EQ(roundHalfEven(50 * 2.55), 127);
    EXPECT_EQ(roundHalfEven(30 * 2.55), 76);
}

// A w x h picture, white at the alpha `alpha(x, y)` gives.
QImage alphaImage(int w, int h, const std::function<int(int x, int y)>& alpha) {
    // Each pixel gets a in all four bytes, which is white premultiplied at alpha a, so colour
    // never exceeds alpha.
    QImage image = makeSurface(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TAlphaColor*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = unsigned(alpha(x, y));
            row[x] = makeColor(a, a, a, a);
        }
    }
    return image;
}

QImage barImage(int w, int h, QRect bar) {
    // The lambda captures bar by reference, which holds because alphaImage calls it only before
    // returning.
    return alphaImage(w, h, [&](int x, int y) { return bar.contains(x, y) ? 255 : 0; });
}

TEST(BrushOrientation, FollowsTheMajorAxisOfTheAlphaMass) {
    // An empty image and an all-transparent surface carry no alpha mass, and both must give
    // exactly 0.
    EXPECT_EQ(BrushOrientation(QImage()), 0.0f);
    EXPECT_EQ(BrushOrientation(makeSurface(8, 8)), 0.0f);
    EXPECT_NEAR(BrushOrientation(barImage(32, 32, QRect(2, 14, 28, 4))), 0.0f, 1e-6);
    // The upright 4 x 28 bar may come out as +pi/2 or -pi/2, since both name the same axis, so
    // only the magnitude is checked.
    EXPECT_NEAR(std::abs(BrushOrientation(barImage(32, 32, QRect(14, 2, 4, 28)))), std::numbers::pi / 2,
                1e-6);

    // Only the 32 pixels on x = y are opaque, and the result is +pi/4, so positive angles turn
    // from +x toward +y in image coordinates, with y pointing down.
    QImage diagonal = makeSurface(32, 32);
    for (int i = 0; i < 32; ++i)
        diagonal.setPixel(i, i, 0xFF000000u);
    EXPECT_NEAR(BrushOrientation(diagonal), std::numbers::pi / 4, 1e-6);
}

TEST(BrushAxisAngle, CountsOnlyStrongEnoughPixelsOfAHeavyEnoughBrush) {
    const QImage diagonal = alphaImage(256, 256, [](int x, int y) { return std::abs(x - y) < 6 ? 200 : 0; });
    // A second argument of 21 lets the haze of alpha 20 drop out, and a third of 1000 refuses a
    // mass of 800. So the two arguments act as a per-pixel alpha cut and a total-mass floor.
    EXPECT_NEAR(brushAxisAngle(diagonal, 21, 1000), std::numbers::pi / 4, 1e-4);
    // A faint horizontal haze under the diagonal bar is ignored.
    const QImage hazy = alphaImage(
        256, 256, [](int x, int y) { return std::abs(x - y) < 6 ? 200 : (y > 60 && y < 200 ? 20 : 0); });
    EXPECT_NEAR(brushAxisAngle(hazy, 21, 1000), std::numbers::pi / 4, 1e-4);
    // BrushOrientation counts every pixel, so the same haze pulls its angle more than 0.05 away
    // from pi/4. This shows that the cut is what keeps brushAxisAngle on the bar.
    EXPECT_GT(std::abs(BrushOrientation(hazy) - float(std::numbers::pi / 4)), 0.05);
    // Four pixels of alpha 200 weigh 800, below the mass needed.
    const QImage tiny =
        alphaImage(256, 256, [](int x, int y) { return x >= 10 && x < 14 && y == 10 ? 200 : 0; });
    EXPECT_EQ(brushAxisAngle(tiny, 21, 1000), 0.0f);
    EXPECT_EQ(brushAxisAngle(QImage(), 21, 1000), 0.0f);
}

TEST(PixelArray, HalfTransparentPixelReadsPremultiplied) {
    QImage straight(1, 1, kStraight);
    // Straight 200/100/50 at alpha 128 must become the div255 products, so red is 200 * 128 / 255
    // = 100.4, rounded to 100.
    straight.setPixel(0, 0, qRgba(200, 100, 50, 128));
    const QImage pre = toPremultiplied(straight);
    const TAlphaColor c = reinterpret_cast<const TAlphaColor*>(pre.constScanLine(0))[0];
    EXPECT_EQ(alphaOf(c), 128);
    EXPECT_EQ(redOf(c), div255(200 * 128));
    EXPECT_EQ(greenOf(c), div255(100 * 128));
    EXPECT_EQ(blueOf(c), div255(50 * 128));
}

TEST(RandomGenerator, DrawsAdvanceTheStateFirstAndStayInRange) {
    RandomGenerator rng(1969);
    // Random(n) steps the state first and then maps the new 32-bit state into [0, n) by taking the
    // high word of state * n. The product 1969 * 134775813 wraps modulo 2^32 in unsigned
    // arithmetic.
    const int first = rng.Random(100);
    // One step of S * 134775813 + 1 from 1969, scaled by 100 / 2^32.
    const std::uint32_t s1 = 1969u * 134775813u + 1u;
    EXPECT_EQ(rng.state(), s1);
    EXPECT_EQ(first, int((std::uint64_t(s1) * 100) >> 32));

    // Ten thousand draws check the half-open ranges of both Random and RandomReal.
    for (int i = 0; i < 10000; ++i) {
        const int r = rng.Random(7);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 7);
        const double d = rng.RandomReal();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    // With n = 0 the product state * 0 has nothing in its high word, so the result is 0.
    EXPECT_EQ(rng.Random(0), 0);
}

TEST(RandomGenerator, DerivedGeneratorsDifferAndLeaveTheParentAlone) {
    const RandomGenerator parent(42);
    // derived is called on a const parent and must leave its state at the seed. The same index
    // must give the same state again, so deriving is deterministic.
    RandomGenerator a = parent.derived(0), b = parent.derived(1);
    EXPECT_NE(a.state(), b.state());
    EXPECT_EQ(parent.state(), 42u);
    EXPECT_EQ(parent.derived(1).state(), b.state());
}

TEST(RandomGenerator, AJumpLandsWhereThatManyDrawsWouldAndComposes) {
    // Counts across the bit patterns: none, one, powers of two and their neighbours, a large count.
    for (const std::uint64_t n : {0ull, 1ull, 2ull, 3ull, 7ull, 8ull, 1000ull, 65537ull, 300001ull}) {
        RandomGenerator drawn(0xDEADBEEF);
        for (std::uint64_t k = 0; k < n; ++k)
            drawn.Random(1);
        // jumped returns a moved copy of a temporary, while skip advances its generator in place,
        // and both must agree with n single steps.
        EXPECT_EQ(RandomGenerator(0xDEADBEEF).jumped(n).state(), drawn.state()) << n << " draws";
        RandomGenerator skipped(0xDEADBEEF);
        skipped.skip(RandomJump::of(n));
        EXPECT_EQ(skipped.state(), drawn.state()) << n << " draws";
    }
    // The sequence has period 2^32: a jump of 2^32 draws leaves the state where it was, and
    // 2^32 + 5 equals 5.
    EXPECT_EQ(RandomGenerator(77).jumped(std::uint64_t(1) << 32).state(), 77u);
    EXPECT_EQ(RandomGenerator(77).jumped((std::uint64_t(1) << 32) + 5).state(),
              RandomGenerator(77).jumped(5).state());
}

} // namespace
} // namespace pictavo

// The byte maths of premultiplied pixels against slow references written from the definitions,
// over every input that matters (all 256 x 256 byte pairs, or every premultiplied source pixel
// with every backdrop byte). Each failure prints the inputs, the result and the expected value.
#include "core/premultiplied.h"
#include "core/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace pictavo {
namespace {

// x / 255 rounded to nearest, halves up (none occur for x <= 255 x 255): floor(x / 255 + 1 / 2).
unsigned divRef(unsigned x) {
    return (2 * x + 255) / 510;
}

unsigned byteOf(std::uint32_t p, int shift) {
    return (p >> shift) & 255u;
}

std::uint32_t bytes(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

constexpr int kShifts[] = {0, 8, 16, 24};

TEST(Div255, ScalarIsExactlyRoundedForAllProducts) {
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(div255(a * b), divRef(a * b)) << a << " x " << b;
}

#if PICTAVO_SSE2
TEST(Div255, VectorLanesMatchTheScalarForAllProducts) {
    // One row of products a x b (b = 0 .. 255) per a, eight lanes at a time.
    alignas(32) std::uint16_t in[256], out[256];
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b)
            in[b] = std::uint16_t(a * b);
        for (int i = 0; i < 256; i += 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(out + i),
                            div255x8(_mm_load_si128(reinterpret_cast<const __m128i*>(in + i))));
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(out[b], divRef(a * b)) << "SSE2 lane: " << a << " x " << b;
    }
}
#endif

#if PICTAVO_AVX2
PICTAVO_TARGET_AVX2 void div255Rows16(const std::uint16_t* in, std::uint16_t* out) {
    for (int i = 0; i < 256; i += 16)
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + i),
                           div255x16(_mm256_load_si256(reinterpret_cast<const __m256i*>(in + i))));
}

TEST(Div255, WideVectorLanesMatchTheScalarForAllProducts) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    alignas(32) std::uint16_t in[256], out[256];
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b)
            in[b] = std::uint16_t(a * b);
        div255Rows16(in, out);
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(out[b], divRef(a * b)) << "AVX2 lane: " << a << " x " << b;
    }
}
#endif

TEST(ScalePixel, EveryByteIsScaledAndRoundedOnItsOwn) {
    // Each byte position sees every value v against every factor f; the four differ, so a carry
    // from one lane into the next would show.
    for (unsigned v = 0; v < 256; ++v) {
        const std::uint32_t p = bytes(v, 255 - v, v ^ 0x5Au, (v * 7) & 255u);
        for (unsigned f = 0; f < 256; ++f) {
            const std::uint32_t got = scalePixel(p, f);
            for (int shift : kShifts) {
                const unsigned expected = divRef(byteOf(p, shift) * f);
                ASSERT_EQ(byteOf(got, shift), expected)
                    << std::hex << "pixel " << p << " factor " << std::dec << f << ": got " << std::hex << got
                    << ", byte " << std::dec << shift / 8 << " expected " << expected;
            }
        }
    }
}

// fn(s, d) for every premultiplied source s (every alpha with every colour byte up to it, spread
// over the three channels) and backdrops d that hold every byte value in every channel. Stops at
// the first failed assertion.
template <class Fn> void forEverySourceAndBackdrop(Fn&& fn) {
    for (unsigned sa = 0; sa < 256; ++sa)
        for (unsigned sc = 0; sc <= sa; ++sc)
            for (unsigned dv = 0; dv < 256; ++dv) {
                fn(bytes(sa, sc, sa - sc, sc / 2), bytes(dv, 255 - dv, dv, dv ^ 0xA5u));
                if (::testing::Test::HasFatalFailure()) return;
            }
}

TEST(SrcOver, EveryPremultipliedSourceOverEveryBackdropByte) {
    forEverySourceAndBackdrop([](std::uint32_t s, std::uint32_t d) {
        const std::uint32_t got = srcOver(s, d);
        for (int shift : kShifts) {
            const unsigned expected = byteOf(s, shift) + divRef(byteOf(d, shift) * (255 - (s >> 24)));
            ASSERT_EQ(byteOf(got, shift), expected)
                << std::hex << "src " << s << " over " << d << ": got " << got << ", byte " << std::dec
                << shift / 8 << " expected " << expected;
        }
    });
}

TEST(Modulate, EveryBytePairMultipliesAndRounds) {
    // White stamp pixels (every byte = alpha) take a shortcut; both kinds are checked.
    for (unsigned u = 0; u < 256; ++u) {
        const std::uint32_t c = bytes(u, 255 - u, u / 3, u ^ 0x33u);
        for (unsigned v = 0; v < 256; ++v)
            for (const std::uint32_t p : {bytes(v, v, v, v), bytes(v, v / 2, 255 - v, v ^ 0xC3u)}) {
                const std::uint32_t got = modulate(c, p);
                for (int shift : kShifts) {
                    const unsigned expected = divRef(byteOf(c, shift) * byteOf(p, shift));
                    ASSERT_EQ(byteOf(got, shift), expected)
                        << std::hex << "colour " << c << " on " << p << ": got " << got << ", byte "
                        << std::dec << shift / 8 << " expected " << expected;
                }
            }
    }
}

TEST(StampOver, EveryPremultipliedStampOverEveryBackdropByte) {
    forEverySourceAndBackdrop([](std::uint32_t s, std::uint32_t d) {
        const std::uint32_t got = stampOver(s, d);
        const unsigned sa = s >> 24;
        for (int shift : kShifts) {
            const unsigned k = byteOf(d, shift) * (255 - sa);
            const unsigned share = sa == 255 ? 0 : (k + (k >> 7)) >> 8;
            ASSERT_EQ(byteOf(got, shift), byteOf(s, shift) + share)
                << std::hex << "stamp " << s << " over " << d << ": got " << got << ", byte " << std::dec
                << shift / 8 << " expected " << byteOf(s, shift) + share;
            // The backdrop's share is its exact fraction rounded down, or one above that.
            ASSERT_TRUE(share == k / 255 || share == k / 255 + 1) << k << " gives " << share;
        }
    });
}

TEST(StampOver, TransparentStampsKeepTheCanvasAndOpaqueCanvasesStayOpaque) {
    for (unsigned v = 0; v < 256; ++v) {
        const std::uint32_t d = bytes(v, v / 2, 255 - v, v ^ 0x0Fu);
        ASSERT_EQ(stampOver(0, d), d) << std::hex << d;
        for (unsigned sa = 0; sa < 256; ++sa)
            ASSERT_EQ(stampOver(bytes(sa, sa, 0, sa / 3), bytes(255, v, v, v)) >> 24, 255u) << sa << " " << v;
    }
}

TEST(StampOver, OversizedChannelsAreCappedAt255) {
    // Not premultiplied: colour 250 at alpha 10 over white would sum to 497.
    const std::uint32_t got = stampOver(bytes(10, 250, 250, 250), 0xFFFFFFFFu);
    EXPECT_EQ(got, 0xFFFFFFFFu) << std::hex << got;
}

TEST(ColorError, TwiceTheAlphaDifferencePlusTheColourDifferences) {
    for (unsigned u = 0; u < 256; ++u)
        for (unsigned v = 0; v < 256; ++v) {
            const std::uint32_t a = bytes(u, v, 255 - u, v / 2), b = bytes(v, u, u ^ 0x77u, 255 - v);
            const int expected = 2 * std::abs(int(u) - int(v)) + std::abs(int(v) - int(u)) +
                                 std::abs(int(255 - u) - int(u ^ 0x77u)) +
                                 std::abs(int(v / 2) - int(255 - v));
            ASSERT_EQ(colorError(a, b), expected) << std::hex << a << " vs " << b;
        }
}

TEST(RoundHalfEven, MatchesTheLibraryRoundingAroundEveryHalf) {
    // Every half n + 1/2 for |n| up to 2^20, with its two neighbouring doubles, then values spread
    // over the whole int range.
    for (int n = -(1 << 20); n <= (1 << 20); ++n) {
        const double half = n + 0.5;
        for (const double x : {half, std::nextafter(half, -1e300), std::nextafter(half, 1e300), double(n)})
            ASSERT_EQ(roundHalfEven(x), int(std::nearbyint(x))) << std::hexfloat << x;
    }
    for (double x = -2147483648.0; x < 2147483647.0; x += 65536.37)
        ASSERT_EQ(roundHalfEven(x), int(std::nearbyint(x))) << std::fixed << x;
    EXPECT_EQ(roundHalfEven(2147483646.5), 2147483646);
    EXPECT_EQ(roundHalfEven(-2147483647.5), -2147483648);
}

// Mitchell-Netravali with B = C = 1/3, expanded by hand: (21 x^3 - 36 x^2 + 16) / 18 below 1,
// (-7 x^3 + 36 x^2 - 60 x + 32) / 18 below 2.
double mitchellRef(double x) {
    x = std::abs(x);
    if (x < 1) return (21 * x * x * x - 36 * x * x + 16) / 18;
    if (x < 2) return (-7 * x * x * x + 36 * x * x - 60 * x + 32) / 18;
    return 0;
}

TEST(Mitchell, KernelFollowsTheFormulaAndQ14PhasesSumToOne) {
    for (int i = -600; i <= 600; ++i) {
        const double x = i / 256.0;
        ASSERT_NEAR(mitchellKernel(x), mitchellRef(x), 1e-12) << x;
    }
    const MitchellWeightsQ14& q = mitchellWeightsQ14();
    for (int p = 0; p < MitchellWeightsQ14::kPhases; ++p) {
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            const double exact = mitchellRef(p / 256.0 + 1 - i) * (1 << 14);
            // Rounded, and at most one more step for the tap that takes the remainder.
            ASSERT_LE(std::abs(q.w[p][i] - exact), 1.5)
                << "phase " << p << " tap " << i << ": " << q.w[p][i] << " for " << exact;
            sum += q.w[p][i];
        }
        ASSERT_EQ(sum, 1 << 14) << "phase " << p;
    }
    // At phase 0 the taps sit on pixels -1, 0, 1, 2: 1/18, 8/9, 1/18, 0.
    EXPECT_EQ(q.w[0][0], 910);
    EXPECT_EQ(q.w[0][1], 14564);
    EXPECT_EQ(q.w[0][2], 910);
    EXPECT_EQ(q.w[0][3], 0);
}

} // namespace
} // namespace pictavo

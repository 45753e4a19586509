// Byte maths on premultiplied pixels, the one place every module takes it from: division by 255
// (scalar, and per 16-bit lane for SSE2 and AVX2), scaling, source-over, modulate, the stamp-over of
// the brush-stamp effects and their colour error. Also the one run-time test for AVX2 and AVX-512,
// with the attributes that build a function for them.
//
// Channels are bytes in a TAlphaColor (A, R, G, B from the high byte down); "premultiplied" means
// no colour byte exceeds the alpha byte. Every helper is exact as stated for such pixels; where a
// result is promised for other inputs too, its comment says so.
#pragma once

#include "core/pixel.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__) && !defined(PICTAVO_NO_SIMD)
#include <immintrin.h>
#define PICTAVO_SSE2 1
#endif

#if PICTAVO_SSE2 && defined(__GNUC__)
// Builds one function for AVX2 as well as the baseline; call it only where cpuHasAvx2().
#define PICTAVO_TARGET_AVX2 __attribute__((target("avx2")))
#define PICTAVO_AVX2 1
// The same for AVX-512 (call it only where cpuHasAvx512()), without contraction into fused
// multiply-adds, so that floating-point sums round as in the other builds.
#define PICTAVO_TARGET_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))
#endif

namespace pictavo {

// How wide the vector kernels chosen at run time may be: 0 the baseline (SSE2), 1 AVX2, 2 AVX-512.
enum class SimdLevel { Baseline = 0, Avx2 = 1, Avx512 = 2 };

// The processor's level (tested once, on first use); the baseline wherever PICTAVO_AVX2 is not
// defined.
inline SimdLevel processorSimdLevel() {
#if PICTAVO_AVX2
    static const SimdLevel level = !__builtin_cpu_supports("avx2")      ? SimdLevel::Baseline
                                   : !__builtin_cpu_supports("avx512f") ? SimdLevel::Avx2
                                                                        : SimdLevel::Avx512;
    return level;
#else
    return SimdLevel::Baseline;
#endif
}

namespace detail {
inline std::atomic<int> simdLimit{int(SimdLevel::Avx512)};
} // namespace detail

// Every build of a kernel gives the same pixels; tests check that by lowering the level the
// kernels are chosen by (set it between runs, not during one).
inline void setSimdLimit(SimdLevel limit) {
    detail::simdLimit.store(int(limit), std::memory_order_relaxed);
}

// The level the kernels are chosen by: the processor's, or the limit set when lower.
inline SimdLevel simdLevel() {
    const int limit = detail::simdLimit.load(std::memory_order_relaxed);
    const SimdLevel level = processorSimdLevel();
    return int(level) < limit ? level : SimdLevel(limit);
}

// `if (cpuHasAvx2())` guards the AVX2 kernels, `if (cpuHasAvx512())` the AVX-512 ones.
inline bool cpuHasAvx2() {
    return simdLevel() >= SimdLevel::Avx2;
}
inline bool cpuHasAvx512() {
    return simdLevel() >= SimdLevel::Avx512;
}

// x / 255 rounded to the nearest integer, exact for every x in 0 .. 255 x 255 (no such quotient
// lies exactly halfway).
inline std::uint32_t div255(std::uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

#if PICTAVO_SSE2
// div255 of each of the eight 16-bit lanes (inputs 0 .. 255 x 255).
inline __m128i div255x8(__m128i x) {
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}
#endif

#if PICTAVO_AVX2
// div255 of each of the sixteen 16-bit lanes (inputs 0 .. 255 x 255).
PICTAVO_TARGET_AVX2 inline __m256i div255x16(__m256i x) {
    x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}
#endif

// Every byte of p (alpha included) times f / 255, each rounded as div255; f in 0 .. 255, any p.
// Two channels per multiply, each in its own 16-bit lane.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t f) {
    std::uint32_t rb = (p & 0x00ff00ffu) * f + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((p >> 8) & 0x00ff00ffu) * f + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// s over d: s + d x (255 - s.A) / 255 per byte. Opaque s gives s and transparent s gives d exactly.
// s must be premultiplied (else a sum may pass 255); d may be anything.
inline std::uint32_t srcOver(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t sa = s >> 24;
    if (sa == 255) return s;
    if (sa == 0) return d;
    return s + scalePixel(d, 255 - sa);
}

// "Blend colour c in modulate mode" on pixel p: c x p / 255 per byte, each rounded as div255.
inline std::uint32_t modulate(std::uint32_t c, std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    if (p == a * 0x01010101u) return scalePixel(c, a); // p is white at alpha a: the common case
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= div255(((c >> shift) & 255u) * ((p >> shift) & 255u)) << shift;
    return out;
}

// Stamp pixel s over canvas pixel d, the compositing of the brush-stamp effects: s itself when
// opaque; otherwise, per byte, s + (k + (k >> 7)) >> 8 with k = d x (255 - s.A), which is d x
// (255 - s.A) / 255 rounded down, or one above it. A transparent s leaves d exactly as it was and
// an opaque d stays opaque. The sum cannot pass 255 for premultiplied s; it is capped anyway.
inline std::uint32_t stampOver(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t sa = s >> 24;
    if (sa == 255) return s;
    const std::uint32_t inv = 255 - sa;
    // Two channels per multiply, each in a 16-bit lane: k <= 65025 and k + (k >> 7) < 65536.
    std::uint32_t rb = (d & 0x00FF00FFu) * inv, ag = ((d >> 8) & 0x00FF00FFu) * inv;
    rb = (((rb + ((rb >> 7) & 0x01FF01FFu)) >> 8) & 0x00FF00FFu) + (s & 0x00FF00FFu);
    ag = (((ag + ((ag >> 7) & 0x01FF01FFu)) >> 8) & 0x00FF00FFu) + ((s >> 8) & 0x00FF00FFu);
    // Lanes above 255 (possible only for invalid stamps) become 255.
    auto cap = [](std::uint32_t v) {
        const std::uint32_t over = v & 0x01000100u;
        return (v | (over - (over >> 8))) & 0x00FF00FFu;
    };
    return cap(rb) | (cap(ag) << 8);
}

// Colour error of two pixels, the score of the brush-stamp effects: 2 |dA| + |dR| + |dG| + |dB|,
// 0 .. 1275, for any bytes.
inline int colorError(std::uint32_t a, std::uint32_t b) {
    const int dA = std::abs(int(a >> 24) - int(b >> 24));
#if PICTAVO_SSE2
    // The sum of the four byte differences in one instruction, plus alpha's second share.
    return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b)))) + dA;
#else
    auto d = [&](int shift) { return std::abs(int((a >> shift) & 255u) - int((b >> shift) & 255u)); };
    return 2 * dA + d(16) + d(8) + d(0);
#endif
}

} // namespace pictavo

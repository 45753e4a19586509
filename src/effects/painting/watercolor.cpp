// Watercolor: the picture painted with many small translucent washes.
//
// Each wash is a polygon grown from a seed pixel along N spokes; a spoke walks outwards until its
// budget of steps runs out, and every step costs more the further the colour under it lies from
// the seed's colour, so washes stop at the photo's edges. Seeds prefer untouched canvas. Washes
// start large and shrink linearly over the run, and the last half paints up to five per step.
// The painted canvas then melts together under an edge-preserving smoothing, gets a colour pop,
// darkened Sobel edge strokes of the photo (multiplied in at the edge intensity), a light
// sharpening, and the grain of the built-in watercolour paper.
//
// The generator is reseeded from the clock after the paper offset is drawn, so runs differ unless
// a seed is fixed.
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/random.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "effects/painting/similarity_smooth.h"
#include "effects/painting/sobel_edges.h"
#include "effects/painting/stamp_queue.h"
#include "effects/painting/vibrance_pop.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

namespace pictavo {

namespace {

// Pixels whose alpha is below this count as empty when the picture has transparency.
constexpr int kAlphaThreshold = 10;

// round() of the conventions (halves to even), under this file's short name.
inline int roundEven(double x) {
    return roundHalfEven(x);
}

std::uint32_t tickMs() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The square of the red-weighted RGB distance ("redmean") of two pixels' colour bytes, whole.
inline int redmeanSquare(TAlphaColor a, TAlphaColor b) {
    const int rmean = (redOf(a) + redOf(b)) >> 1;
    const int dR = redOf(a) - redOf(b), dG = greenOf(a) - greenOf(b), dB = blueOf(a) - blueOf(b);
    return (((512 + rmean) * dR * dR) >> 8) + 4 * dG * dG + (((767 - rmean) * dB * dB) >> 8);
}

// A red-weighted RGB distance ("redmean"), grown by up to half for different alphas. Pixels below
// the alpha threshold are all alike and unlike every visible pixel.
inline int ColorDistance(TAlphaColor a, TAlphaColor b) {
    const int aA = alphaOf(a), bA = alphaOf(b);
    if (aA < kAlphaThreshold || bA < kAlphaThreshold)
        return (aA < kAlphaThreshold && bA < kAlphaThreshold) ? 0 : 255;
    const int d = roundEven(std::sqrt(double(redmeanSquare(a, b))));
    if (aA == bA) return d;
    return roundEven(d * (std::abs(aA - bA) / 255.0 * 0.5 + 1));
}

// roundEven(D / 8.0) and roundEven(D / 16.0) of a distance D >= 0, in whole numbers: up when the
// remainder is above half, or half and the quotient odd.
inline int roundEighth(int D) {
    return (D + 3 + ((D >> 3) & 1)) >> 3;
}
inline int roundSixteenth(int D) {
    return (D + 7 + ((D >> 4) & 1)) >> 4;
}

// What a spoke step costs when its pixel is as opaque as the seed and its colour distance D is at
// most the threshold T: max(1, roundSixteenth(D)), looked up by the squared distance (D grows with
// it, so these are the squares below the first whose D passes T). Most steps are of this kind; the
// square root is left to the others.
class NearStepCosts {
public:
    explicit NearStepCosts(int T) {
        for (int X = 0; roundEven(std::sqrt(double(X))) <= T; ++X)
            costs_.push_back(std::uint8_t(std::max(1, roundSixteenth(roundEven(std::sqrt(double(X)))))));
        // The costs never fall as X grows: cost c starts at the first X that reaches it.
        rises_.fill(std::numeric_limits<int>::max());
        for (std::size_t X = 1; X < costs_.size(); ++X)
            for (int c = costs_[X - 1] + 1; c <= costs_[X] && c - 2 < int(rises_.size()); ++c)
                rises_[std::size_t(c - 2)] = int(X);
    }
    // The cost for squared distance X, or 0 when D passes T.
    int operator()(int X) const { return unsigned(X) < costs_.size() ? costs_[std::size_t(X)] : 0; }

    // The first squared distance whose D passes T.
    int limit() const { return int(costs_.size()); }
    // The first squared distance of cost 2, 3, ... (the largest int past the highest cost): the cost
    // of X below limit() is 1 plus the number of these it reaches.
    static constexpr int kRises = 8; // T is at most 140, so costs stay at or below 9
    const std::array<int, kRises>& rises() const { return rises_; }

private:
    std::vector<std::uint8_t> costs_;
    std::array<int, kRises> rises_{};
};

// What a spoke's steps cost for one seed.
struct StepPricer {
    const NearStepCosts& nearCosts;
    TAlphaColor seed;
    unsigned seedAlpha;
    bool seedVisible, hasAlpha;
    double t;
    int T;

    // A step on pixel c: false when it ends the walk (the budget has run out).
    [[gnu::always_inline]] bool pay(TAlphaColor c, int& budget) const {
        if (alphaOf(c) == seedAlpha && seedVisible) {
            const int X = redmeanSquare(c, seed);
            if (const int cost = nearCosts(X)) {
                budget -= cost;
            } else {
                budget = t <= 0.8 ? budget * 3 / 4 : budget / 2;
                budget -= roundEighth(roundEven(std::sqrt(double(X))));
            }
        } else if (hasAlpha && alphaOf(c) < kAlphaThreshold) {
            budget /= 2;
            if (t > 0.6) return false;
        } else {
            const int D = ColorDistance(c, seed);
            if (D > T) {
                budget = t <= 0.8 ? budget * 3 / 4 : budget / 2;
                budget -= roundEighth(D);
            } else {
                budget -= std::max(1, roundSixteenth(D));
            }
        }
        return --budget >= 1;
    }
};

// roundEven(x) for |x| below 2^31, read from the low bits of x + 1.5 x 2^52 (the addition rounds to
// a whole number, halves to even, and its low 32 bits are the result in two's complement).
inline int roundEvenLow(double x) {
    const double shifted = x + 6755399441055744.0;
    std::int64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return int(std::uint32_t(std::uint64_t(bits)));
}

// How far ahead of a spoke its pixels are prefetched, in steps.
constexpr int kPrefetchSteps = 12;
constexpr int kRing = 16; // more than kPrefetchSteps positions, a power of two

// Step r of a spoke from (cx, cy) along (ck, sk): the index of the pixel at (roundEven(cx + r ck),
// roundEven(cy + r sk)), or -1 when that lies outside the w x h picture.
inline std::ptrdiff_t stepIndex(double cx, double cy, double ck, double sk, int r, int w, int h) {
    const int px = roundEvenLow(cx + r * ck), py = roundEvenLow(cy + r * sk);
    return unsigned(px) < unsigned(w) && unsigned(py) < unsigned(h)
               ? std::ptrdiff_t(py) * std::ptrdiff_t(w) + std::ptrdiff_t(px)
               : -1;
}

// The spokes of one wash, walked from (cx, cy) along (cosK[k], sinK[k]) with budgets[k]: their
// lengths (the last step paid for, at least 1) into lengths[k], for k < N. The plain walk.
void walkSpokes(const StepPricer& pricer, const TAlphaColor* pixels, int w, int h, double cx, double cy,
                const double* cosK, const double* sinK, int N, const int* budgets, int* lengths) {
    for (int k = 0; k < N; ++k) {
        const double ck = cosK[k], sk = sinK[k];
        int budget = budgets[k];
        int last = 1;
        // Pixels a few steps ahead are asked for early (they lie on other rows).
        constexpr int kAhead = 4;
        std::ptrdiff_t ahead[kAhead];
        for (int a = 0; a < kAhead; ++a)
            ahead[a] = stepIndex(cx, cy, ck, sk, a + 1, w, h);
        for (int r = 1;; ++r) {
            const std::ptrdiff_t index = ahead[(r - 1) % kAhead];
            if (index < 0) break;
            const std::ptrdiff_t next = stepIndex(cx, cy, ck, sk, r + kAhead, w, h);
            ahead[(r - 1) % kAhead] = next;
            if (next >= 0) __builtin_prefetch(pixels + next);
            if (!pricer.pay(pixels[index], budget)) break;
            last = r;
        }
        lengths[k] = last;
    }
}

#if PICTAVO_AVX2
// GCC 12's intrinsics start some results from an undefined register, and it warns about that
// wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Halves of a 16-lane vector and back, and conversions of eight lanes.
PICTAVO_TARGET_AVX512 inline __m256i lowHalf(__m512i v) {
    return _mm512_castsi512_si256(v);
}
PICTAVO_TARGET_AVX512 inline __m256i highHalf(__m512i v) {
    return _mm512_extracti64x4_epi64(v, 1);
}
PICTAVO_TARGET_AVX512 inline __m512i joinHalves(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}
PICTAVO_TARGET_AVX512 inline __m512d toDoubles(__m256i v) {
    return _mm512_cvtepi32_pd(v);
}
// Rounded halves to even.
PICTAVO_TARGET_AVX512 inline __m256i roundToInts(__m512d v) {
    return _mm512_cvt_roundpd_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The same walk, sixteen spokes at a time, one in each lane: a lane whose spoke ends takes the
// next spoke, so the lanes stay busy until the last spokes. Each lane does the scalar walk's sums
// (positions in doubles, rounded halves to even; costs from the same table, by its rises), so the
// lengths are the same. Steps on pixels of another alpha than the seed's go through the scalar
// pricer. No contraction into fused multiply-adds: the positions must round as the scalar ones.
// The pixels of a step are gathered while the step before is paid for, and a new spoke starts on
// its first pixel, read before the walk: the wait for a gather is not part of a step.
PICTAVO_TARGET_AVX512 void walkSpokesAvx512(const StepPricer& pricer, const TAlphaColor* pixels, int w, int h,
                                            double cx, double cy, const double* cosK, const double* sinK,
                                            int N, const int* budgets, int* lengths,
                                            std::vector<std::uint32_t>& firsts) {
    const __m512i one = _mm512_set1_epi32(1), byte = _mm512_set1_epi32(255);
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i wv = _mm512_set1_epi32(w), hv = _mm512_set1_epi32(h);
    const __m512d cxv = _mm512_set1_pd(cx), cyv = _mm512_set1_pd(cy);
    const __m512i sR = _mm512_set1_epi32(int(redOf(pricer.seed))),
                  sG = _mm512_set1_epi32(int(greenOf(pricer.seed))),
                  sB = _mm512_set1_epi32(int(blueOf(pricer.seed)));
    const __m512i seedAlpha = _mm512_set1_epi32(int(pricer.seedAlpha));
    const __m512i limit = _mm512_set1_epi32(pricer.nearCosts.limit());
    const auto& rises = pricer.nearCosts.rises();
    int riseCount = 0;
    while (riseCount < NearStepCosts::kRises && rises[std::size_t(riseCount)] < pricer.nearCosts.limit())
        ++riseCount;
    const bool quarterOff = pricer.t <= 0.8; // a far step keeps 3/4 of the budget, else 1/2

    // Pixel index of step r along the lanes' directions, and whether it lies in the picture.
    auto locate = [&](__m512i r, __m512d ckLo, __m512d ckHi, __m512d skLo, __m512d skHi, __mmask16 lanes,
                      __mmask16 & inside) __attribute__((always_inline)) {
        const __m512d rLo = toDoubles(lowHalf(r)), rHi = toDoubles(highHalf(r));
        const __m512i px = joinHalves(roundToInts(_mm512_add_pd(cxv, _mm512_mul_pd(rLo, ckLo))),
                                      roundToInts(_mm512_add_pd(cxv, _mm512_mul_pd(rHi, ckHi))));
        const __m512i py = joinHalves(roundToInts(_mm512_add_pd(cyv, _mm512_mul_pd(rLo, skLo))),
                                      roundToInts(_mm512_add_pd(cyv, _mm512_mul_pd(rHi, skHi))));
        inside = _mm512_mask_cmplt_epu32_mask(_mm512_mask_cmplt_epu32_mask(lanes, px, wv), py, hv);
        return _mm512_add_epi32(_mm512_mullo_epi32(py, wv), px);
    };

    // The first step of every spoke: its pixel, and 1 when it lies in the picture (0 when not), in
    // the two halves of `firsts`.
    firsts.resize(2 * std::size_t(N) + 16);
    std::uint32_t* firstPixel = firsts.data();
    std::uint32_t* firstInside = firsts.data() + N;
    for (int k0 = 0; k0 < N; k0 += 16) {
        const __mmask16 lanes = __mmask16(N - k0 >= 16 ? 0xFFFF : (1u << (N - k0)) - 1);
        __mmask16 inside;
        const __m512i index =
            locate(one, _mm512_maskz_loadu_pd(__mmask8(lanes), cosK + k0),
                   _mm512_maskz_loadu_pd(__mmask8(lanes >> 8), cosK + k0 + 8),
                   _mm512_maskz_loadu_pd(__mmask8(lanes), sinK + k0),
                   _mm512_maskz_loadu_pd(__mmask8(lanes >> 8), sinK + k0 + 8), lanes, inside);
        _mm512_mask_storeu_epi32(
            firstPixel + k0, lanes,
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, index, pixels, 4));
        _mm512_mask_storeu_epi32(firstInside + k0, lanes, _mm512_maskz_mov_epi32(inside, one));
    }

    __m512i k = _mm512_setzero_si512(), r = _mm512_setzero_si512(), budget = _mm512_setzero_si512(),
            last = _mm512_setzero_si512(), c = _mm512_setzero_si512();
    __m512d ckLo = _mm512_setzero_pd(), ckHi = ckLo, skLo = ckLo, skHi = ckLo;
    __mmask16 active = 0, inside = 0;
    int next = 0;
    // Lanes in `free` take the next spokes (in lane order), while there are any, at their first step.
    auto refill = [&](__mmask16 free) __attribute__((always_inline)) {
        if (const int left = N - next; left < __builtin_popcount(free))
            for (int drop = __builtin_popcount(free) - left; drop > 0; --drop)
                free &= __mmask16(~(0x8000u >> __builtin_clz(unsigned(free) << 16))); // its top lane
        const int low = __builtin_popcount(free & 0xFFu);
        k = _mm512_mask_expand_epi32(k, free, _mm512_add_epi32(iota, _mm512_set1_epi32(next)));
        budget = _mm512_mask_expandloadu_epi32(budget, free, budgets + next);
        c = _mm512_mask_expandloadu_epi32(c, free, firstPixel + next);
        const __m512i flags = _mm512_maskz_expandloadu_epi32(free, firstInside + next);
        inside = __mmask16((inside & ~free) | _mm512_mask_test_epi32_mask(free, flags, flags));
        r = _mm512_mask_mov_epi32(r, free, one);
        last = _mm512_mask_mov_epi32(last, free, one);
        ckLo = _mm512_mask_expandloadu_pd(ckLo, __mmask8(free), cosK + next);
        skLo = _mm512_mask_expandloadu_pd(skLo, __mmask8(free), sinK + next);
        ckHi = _mm512_mask_expandloadu_pd(ckHi, __mmask8(free >> 8), cosK + next + low);
        skHi = _mm512_mask_expandloadu_pd(skHi, __mmask8(free >> 8), sinK + next + low);
        active |= free;
        next += __builtin_popcount(free);
    };
    refill(0xFFFF);
    alignas(64) std::int32_t laneBudget[16];
    alignas(64) std::uint32_t lanePixel[16];
    while (active) {
        // The next step's pixels, for the lanes whose spokes go on.
        const __m512i rNext = _mm512_add_epi32(r, one);
        __mmask16 insideNext;
        const __m512i indexNext = locate(rNext, ckLo, ckHi, skLo, skHi, active, insideNext);
        const __m512i cNext =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), insideNext, indexNext, pixels, 4);

        // This step: a lane outside the picture has ended its spoke.
        const __m512i cR = _mm512_and_si512(_mm512_srli_epi32(c, 16), byte);
        const __m512i cG = _mm512_and_si512(_mm512_srli_epi32(c, 8), byte);
        const __m512i cB = _mm512_and_si512(c, byte);
        const __m512i rmean = _mm512_srli_epi32(_mm512_add_epi32(cR, sR), 1);
        const __m512i dR = _mm512_sub_epi32(cR, sR), dG = _mm512_sub_epi32(cG, sG),
                      dB = _mm512_sub_epi32(cB, sB);
        const __m512i termR = _mm512_srai_epi32(
            _mm512_mullo_epi32(_mm512_add_epi32(rmean, _mm512_set1_epi32(512)), _mm512_mullo_epi32(dR, dR)),
            8);
        const __m512i termB = _mm512_srai_epi32(
            _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_set1_epi32(767), rmean), _mm512_mullo_epi32(dB, dB)),
            8);
        const __m512i X = _mm512_add_epi32(_mm512_add_epi32(termR, termB),
                                           _mm512_slli_epi32(_mm512_mullo_epi32(dG, dG), 2));

        const __mmask16 near = pricer.seedVisible
                                   ? _mm512_mask_cmpeq_epi32_mask(inside, _mm512_srli_epi32(c, 24), seedAlpha)
                                   : 0;
        const __mmask16 cheap = _mm512_mask_cmplt_epi32_mask(near, X, limit);
        __m512i cost = one;
        for (int i = 0; i < riseCount; ++i)
            cost = _mm512_mask_add_epi32(
                cost, _mm512_cmpge_epi32_mask(X, _mm512_set1_epi32(rises[std::size_t(i)])), cost, one);
        budget = _mm512_mask_sub_epi32(budget, cheap, budget, cost);
        if (const __mmask16 far = near & __mmask16(~cheap)) {
            // The budget is positive before a step: the divisions are shifts.
            const __m512i kept = quarterOff
                                     ? _mm512_srai_epi32(_mm512_mullo_epi32(budget, _mm512_set1_epi32(3)), 2)
                                     : _mm512_srai_epi32(budget, 1);
            const __m512i D = joinHalves(roundToInts(_mm512_sqrt_pd(toDoubles(lowHalf(X)))),
                                         roundToInts(_mm512_sqrt_pd(toDoubles(highHalf(X)))));
            // roundEighth(D)
            const __m512i eighth =
                _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(D, _mm512_set1_epi32(3)),
                                                   _mm512_and_si512(_mm512_srai_epi32(D, 3), one)),
                                  3);
            budget = _mm512_mask_sub_epi32(budget, far, kept, eighth);
        }
        budget = _mm512_mask_sub_epi32(budget, near, budget, one);
        __mmask16 alive = _mm512_mask_cmpge_epi32_mask(near, budget, one);
        if (const __mmask16 other = inside & __mmask16(~near)) {
            _mm512_store_si512(laneBudget, budget);
            _mm512_store_si512(lanePixel, c);
            for (unsigned bits = other; bits; bits &= bits - 1) {
                const int lane = __builtin_ctz(bits);
                if (pricer.pay(lanePixel[lane], laneBudget[lane])) alive |= __mmask16(1u << lane);
            }
            budget = _mm512_load_si512(laneBudget);
        }
        last = _mm512_mask_mov_epi32(last, alive, r);
        r = rNext, c = cNext, inside = insideNext;
        if (const __mmask16 ended = active & __mmask16(~alive)) {
            _mm512_mask_i32scatter_epi32(lengths, ended, k, last, 4);
            active &= alive;
            if (next < N) refill(ended);
        }
    }
}

// n >= 16 pixels set to `color`, sixteen a store (the last store ends on the run's end).
PICTAVO_TARGET_AVX512 void fillRunAvx512(TAlphaColor* d, int n, TAlphaColor color) {
    const __m512i c = _mm512_set1_epi32(int(color));
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_si512(d + i, c);
    if (i < n) _mm512_storeu_si512(d + n - 16, c);
}
#pragma GCC diagnostic pop
#endif

// Fills simple polygons (no self-overlap) with one colour, source-over, anti-aliased. Coverage is
// the exact area of each pixel inside the polygon: every edge adds its signed area to the cells
// of the rows it crosses, and a running sum along the row gives the coverage. Interior runs hold
// no edge, so they are filled as runs. A run paints tens of thousands of washes: a QPainter set
// up per wash, and its thread hand-off on large fills, cost a third more than this and kept the
// other core busy.
class WashFiller {
public:
    explicit WashFiller(QImage& target) : target_(target) {}

    // `xs`, `ys`: the outline, `count` points, closed implicitly. `color` is premultiplied.
    void fill(const double* xs, const double* ys, int count, TAlphaColor color) {
        const int w = target_.width(), h = target_.height();
        if (count < 3 || w <= 0 || h <= 0) return;
        double minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
        for (int i = 1; i < count; ++i) {
            minX = std::min(minX, xs[i]), maxX = std::max(maxX, xs[i]);
            minY = std::min(minY, ys[i]), maxY = std::max(maxY, ys[i]);
        }
        boxX_ = int(std::floor(std::max(0.0, minX)));
        boxY_ = int(std::floor(std::max(0.0, minY)));
        const int x1 = int(std::ceil(std::min(double(w), maxX))),
                  y1 = int(std::ceil(std::min(double(h), maxY)));
        boxW_ = x1 - boxX_, boxH_ = y1 - boxY_;
        if (boxW_ <= 0 || boxH_ <= 0) return;
        stride_ = boxW_ + 2;
        const std::size_t cellCount = std::size_t(stride_) * std::size_t(boxH_);
        if (cells_.size() < cellCount) cells_.resize(cellCount, 0.0f); // cells are all 0 between fills
        if (rowStart_.size() < std::size_t(boxH_) + 2) rowStart_.resize(std::size_t(boxH_) + 2);
        std::fill_n(rowStart_.begin(), boxH_ + 2, 0);
        marks_.clear();

        for (int i = 0; i < count; ++i) {
            const int j = i + 1 == count ? 0 : i + 1;
            addClipped(xs[i] - boxX_, ys[i] - boxY_, xs[j] - boxX_, ys[j] - boxY_);
        }

        // The marks by row, a counting sort: row y's counts sit at y + 2, so that after the sums
        // row y starts at y + 1, and after the scatter it ends there (and starts at y).
        for (int i = 2; i < boxH_ + 2; ++i)
            rowStart_[std::size_t(i)] += rowStart_[std::size_t(i) - 1];
        if (spans_.size() < marks_.size()) spans_.resize(marks_.size());
        for (const Mark& m : marks_)
            spans_[std::size_t(rowStart_[std::size_t(m.y) + 1]++)] = Span{m.first, m.last};

        const std::uint32_t alpha = color >> 24;
#if PICTAVO_SSE2
        const __m128i color16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(color)), _mm_setzero_si128());
#endif
        auto* pixels = reinterpret_cast<TAlphaColor*>(target_.bits()); // rows of w, no padding
        for (int y = 0; y < boxH_; ++y) {
            Span* const begin = spans_.data() + rowStart_[std::size_t(y)];
            Span* const end = spans_.data() + rowStart_[std::size_t(y) + 1];
            if (begin == end) continue;
            float* cells = cells_.data() + std::size_t(y) * stride_;
            auto* row = pixels + std::size_t(boxY_ + y) * std::size_t(w) + std::size_t(boxX_);
            // The edge pixels of the rows below are far apart in memory: ask for those of a row's
            // first and last edges (most often its two sides) early.
            if (const int ahead = y + kRowsAhead; ahead < boxH_) {
                const Span* const aheadBegin = spans_.data() + rowStart_[std::size_t(ahead)];
                const Span* const aheadEnd = spans_.data() + rowStart_[std::size_t(ahead) + 1];
                if (aheadBegin != aheadEnd) {
                    TAlphaColor* next = row + std::size_t(kRowsAhead) * std::size_t(w);
                    __builtin_prefetch(next + std::min(aheadBegin->first, boxW_ - 1), 1);
                    __builtin_prefetch(next + std::min(aheadEnd[-1].first, boxW_ - 1), 1);
                }
            }
            // A row holds a few spans: sorted by their first cell by insertion.
            for (Span* a = begin + 1; a < end; ++a)
                for (Span* b = a; b > begin && b[-1].first > b->first; --b)
                    std::swap(b[-1], b[0]);
            // Cells outside the spans hold no edge: between two spans the coverage stays what it
            // is, a run. Every cell of a span is added to the running sum (and cleared) in order.
            float acc = 0;
            int x = begin->first;
            for (const Span* sp = begin; sp < end; ++sp) {
                if (sp->first > x) {
                    blendRun(row + x, std::min(sp->first, boxW_) - x, color, alpha, coverageOf(acc));
                    x = sp->first;
                }
                // Edge pixels: coverage changes from one to the next, so no branch on it.
                const int stop = std::min(sp->last, boxW_ - 1);
#if PICTAVO_SSE2
                // Four pixels at a time while they lie in the box (most spans are two or three
                // cells long): the ones past the span get coverage 0, which leaves them as they are.
                while (x <= stop && x + 4 <= boxW_) {
                    const int n = std::min(4, stop - x + 1);
                    acc = blendEdge4(row + x, cells + x, n, acc, color16);
                    x += n;
                }
                for (; x < stop; x += 2) {
                    acc += cells[x];
                    const std::uint32_t c0 = coverageOf(acc);
                    acc += cells[x + 1];
                    const std::uint32_t c1 = coverageOf(acc);
                    cells[x] = 0, cells[x + 1] = 0;
                    blendEdge2(row + x, color16, c0, c1);
                }
#endif
                for (; x <= stop; ++x) {
                    acc += cells[x];
                    cells[x] = 0;
                    row[x] = blendEdge(row[x], color, coverageOf(acc));
                }
                for (; x <= sp->last; ++x) // the border cells after the box's last pixel
                    cells[x] = 0;
            }
        }
    }

private:
    static std::uint32_t coverageOf(float acc) {
#if PICTAVO_SSE2
        // min(1, |acc|) x 255 + 0.5, truncated, with no branch: at the edges the coverage is as
        // often 1 as not, and a branch on it is mispredicted half the time.
        const __m128 a = _mm_andnot_ps(_mm_set_ss(-0.0f), _mm_set_ss(acc));
        const __m128 m = _mm_min_ss(a, _mm_set_ss(1.0f)); // 1 also for NaN, as std::min(1, NaN)
        return std::uint32_t(
            _mm_cvttss_si32(_mm_add_ss(_mm_mul_ss(m, _mm_set_ss(255.0f)), _mm_set_ss(0.5f))));
#else
        return std::uint32_t(std::min(1.0f, std::abs(acc)) * 255.0f + 0.5f);
#endif
    }

    // srcOver(scalePixel(color, coverage), d) in one formula for every coverage: it is d for
    // coverage 0 (d x 255 / 255 is exact) and the scaled colour when that is opaque.
    static TAlphaColor blendEdge(TAlphaColor d, TAlphaColor color, std::uint32_t coverage) {
        const TAlphaColor s = scalePixel(color, coverage);
        return s + scalePixel(d, 255 - (s >> 24));
    }

#if PICTAVO_SSE2
    // blendEdge of the two pixels at d with coverages c0 and c1; `color16` holds the colour's bytes
    // in 16-bit lanes, twice. The same sums in lanes: div255 per byte, and no sum passes 255.
    static void blendEdge2(TAlphaColor* d, __m128i color16, std::uint32_t c0, std::uint32_t c1) {
        const __m128i coverage = _mm_unpacklo_epi64(_mm_set1_epi16(short(c0)), _mm_set1_epi16(short(c1)));
        const __m128i s = div255x8(_mm_mullo_epi16(color16, coverage));
        const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        const __m128i px =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), _mm_setzero_si128());
        const __m128i out =
            _mm_add_epi16(s, div255x8(_mm_mullo_epi16(px, _mm_sub_epi16(_mm_set1_epi16(255), sa))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(out, out));
    }
#endif

#if PICTAVO_SSE2
    // blendEdge of the four pixels at d, the first n of them (1 to 4) with the coverage of the running
    // sum `acc` plus their cells (which are then cleared), the others with coverage 0. Returns the
    // sum after the n cells. The sum is taken cell by cell, as in the scalar loop; adding 0 for a
    // pixel past the span changes nothing.
    static float blendEdge4(TAlphaColor* d, float* cells, int n, float acc, __m128i color16) {
        const __m128 inSpan =
            _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n)));
        const __m128 loaded = _mm_loadu_ps(cells);
        const __m128 added = _mm_and_ps(loaded, inSpan);
        _mm_storeu_ps(cells, _mm_andnot_ps(inSpan, loaded));
        const float s0 = acc + _mm_cvtss_f32(added);
        const float s1 = s0 + _mm_cvtss_f32(_mm_shuffle_ps(added, added, 1));
        const float s2 = s1 + _mm_cvtss_f32(_mm_shuffle_ps(added, added, 2));
        const float s3 = s2 + _mm_cvtss_f32(_mm_shuffle_ps(added, added, 3));
        // coverageOf in every lane; 0 past the span.
        const __m128 a =
            _mm_min_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_setr_ps(s0, s1, s2, s3)), _mm_set1_ps(1.0f));
        const __m128i coverage =
            _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f))),
                          _mm_castps_si128(inSpan));
        const __m128i pairs =
            _mm_unpacklo_epi16(_mm_packs_epi32(coverage, coverage), _mm_packs_epi32(coverage, coverage));
        const __m128i first = _mm_unpacklo_epi32(pairs, pairs), second = _mm_unpackhi_epi32(pairs, pairs);
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(255);
        auto blend = [&](__m128i cover, __m128i px16) {
            const __m128i s = div255x8(_mm_mullo_epi16(color16, cover));
            const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
            return _mm_add_epi16(s, div255x8(_mm_mullo_epi16(px16, _mm_sub_epi16(all, sa))));
        };
        const __m128i out = _mm_packus_epi16(blend(first, _mm_unpacklo_epi8(px, zero)),
                                             blend(second, _mm_unpackhi_epi8(px, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
        return n == 1 ? s0 : n == 2 ? s1 : n == 3 ? s2 : s3;
    }

#endif

    static void blendRun(TAlphaColor* d, int n, TAlphaColor color, std::uint32_t alpha,
                         std::uint32_t coverage) {
        if (coverage == 0) return;
        if (coverage == 255 && alpha == 255) {
            int i = 0;
#if PICTAVO_AVX2
            if (n >= 16 && cpuHasAvx512()) return fillRunAvx512(d, n, color);
#endif
#if PICTAVO_SSE2
            // Four pixels a store: interior runs of opaque washes are most of the painting.
            const __m128i c4 = _mm_set1_epi32(int(color));
            for (; i + 4 <= n; i += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), c4);
            if (i < n && n >= 4) { // the last four again, ending on the run's end
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 4), c4);
                return;
            }
#endif
            for (; i < n; ++i)
                d[i] = color;
            return;
        }
        const TAlphaColor s = scalePixel(color, coverage);
        int i = 0;
#if PICTAVO_SSE2
        // srcOver of a constant s, four pixels at a time: s + div255(d x (255 - s.A)) per byte,
        // which is also exact for s.A = 0 (d) and s.A = 255 (s).
        const __m128i s4 = _mm_set1_epi32(int(s)), inv = _mm_set1_epi16(short(255 - (s >> 24)));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i lo = div255x8(_mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), inv));
            const __m128i hi = div255x8(_mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), inv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), s4));
        }
#endif
        for (; i < n; ++i)
            d[i] = srcOver(s, d[i]);
    }

    // An edge in box coordinates: cut to the box's rows, split where it leaves the box's columns,
    // and moved onto the nearest column border there (what lies left of the box still covers it,
    // what lies right of it does not).
    void addClipped(double x0, double y0, double x1, double y1) {
        if (y0 == y1) return;
        const double H = boxH_;
        if ((y0 <= 0 && y1 <= 0) || (y0 >= H && y1 >= H)) return;
        auto xAt = [&](double y) { return x0 + (x1 - x0) * (y - y0) / (y1 - y0); };
        double ax = x0, ay = y0, bx = x1, by = y1;
        if (ay < 0)
            ax = xAt(0), ay = 0;
        else if (ay > H)
            ax = xAt(H), ay = H;
        if (by < 0)
            bx = xAt(0), by = 0;
        else if (by > H)
            bx = xAt(H), by = H;

        const double W = boxW_;
        // Parameters along the edge where it crosses a column border, in order.
        double ts[4] = {0, 0, 0, 1};
        int n = 1;
        for (double border : {0.0, W})
            if ((ax - border) * (bx - border) < 0) ts[n++] = (border - ax) / (bx - ax);
        if (n == 3 && ts[1] > ts[2]) std::swap(ts[1], ts[2]);
        ts[n++] = 1;
        for (int i = 0; i + 1 < n; ++i) {
            const double px = std::clamp(ax + (bx - ax) * ts[i], 0.0, W), py = ay + (by - ay) * ts[i];
            const double qx = std::clamp(ax + (bx - ax) * ts[i + 1], 0.0, W), qy = ay + (by - ay) * ts[i + 1];
            addEdge(float(px), float(py), float(qx), float(qy));
        }
    }

    // Signed area of one edge, added cell by cell along the rows it crosses.
    void addEdge(float x0, float y0, float x1, float y1) {
        if (y0 == y1) return;
        float dir = 1;
        if (y0 > y1) {
            std::swap(x0, x1), std::swap(y0, y1);
            dir = -1;
        }
        const float dxdy = (x1 - x0) / (y1 - y0);
        float x = x0;
        const int yEnd = std::min(boxH_, int(std::ceil(y1)));
        for (int y = std::max(0, int(y0)); y < yEnd; ++y) {
            const float dy = std::min(float(y + 1), y1) - std::max(float(y), y0);
            // The steps add up in floats: an edge that ends on the box's left border can land a
            // hair below 0, whose floor would be the cell before the row.
            const float xNext = std::max(0.0f, x + dxdy * dy);
            const float d = dy * dir;
            const float left = std::min(x, xNext), right = std::max(x, xNext);
            // Both are at least 0: floor and ceil through truncation.
            const int l = int(left), rightInt = int(right);
            const float leftFloor = float(l);
            const int r = std::min(rightInt + (float(rightInt) < right ? 1 : 0), boxW_);
            float* c = cells_.data() + std::size_t(y) * stride_;
            if (r <= l + 1) {
                const float mid = 0.5f * (x + xNext) - leftFloor;
                c[l] += d - d * mid;
                c[l + 1] += d * mid;
                note(y, l, l + 1);
            } else {
                const float s = 1.0f / (right - left);
                const float leftFrac = left - leftFloor;
                const float a0 = 0.5f * s * (1 - leftFrac) * (1 - leftFrac);
                const float rightFrac = right - float(r) + 1;
                const float am = 0.5f * s * rightFrac * rightFrac;
                c[l] += d * a0;
                if (r == l + 2) {
                    c[l + 1] += d * (1 - a0 - am);
                } else {
                    const float a1 = s * (1.5f - leftFrac);
                    c[l + 1] += d * (a1 - a0);
                    for (int k = l + 2; k < r - 1; ++k)
                        c[k] += d * s;
                    const float a2 = a1 + float(r - l - 3) * s;
                    c[r - 1] += d * (1 - a2 - am);
                }
                c[r] += d * am;
                note(y, l, r);
            }
            x = xNext;
        }
    }

    // Cells first .. last of row y may hold edge area now.
    [[gnu::always_inline]] void note(int y, int first, int last) {
        ++rowStart_[std::size_t(y) + 2];
        marks_.push_back(Mark{y, first, last});
    }

    struct Mark {
        int y, first, last;
    };
    struct Span {
        int first, last;
    };

    static constexpr int kRowsAhead = 8;

    QImage& target_;
    std::vector<float> cells_;
    std::vector<int> rowStart_; // where each row's spans start (see fill)
    std::vector<Mark> marks_;   // the spans of cells the edges touched, in the order they were added
    std::vector<Span> spans_;   // the same, by row
    int boxX_ = 0, boxY_ = 0, boxW_ = 0, boxH_ = 0, stride_ = 0;
};

// A wash shaped but not filled yet: its outline (`count` points, closed implicitly), premultiplied
// colour, and the pixels the fill can touch (the outline's box, widened to whole pixels and cut to
// the canvas, as the filler cuts it).
struct Wash {
    std::vector<double> xs, ys;
    int count = 0;
    TAlphaColor color = 0;
    QRect rect;
};

struct WashPainter {
    WashFiller filler;
    void operator()(const Wash& wash) { filler.fill(wash.xs.data(), wash.ys.data(), wash.count, wash.color); }
};

// The washes a run has shaped are filled in order by a second thread while the run walks the
// spokes of the next ones. The run reads the canvas only at its seed candidates, so it waits only
// for the queued washes whose box holds the candidate.
constexpr StampQueueTuning kWashTuning{
    .capacity = 64, .batch = 4, .room = 1, .runSpins = 1024, .drawerSpins = 256};
using WashQueue = StampQueue<Wash, WashPainter, kWashTuning>;

// Circular 7-tap Gaussian smoothing of the spoke lengths, in single precision.
class SpokeSmoother {
public:
    SpokeSmoother(int n, float sigma) : tmp_(std::size_t(n)) {
        sum_ = 0;
        for (int o = -3; o <= 3; ++o) {
            const float r = float(o) / sigma;
            weights_[std::size_t(o + 3)] = std::exp(-0.5f * r * r);
            sum_ += weights_[std::size_t(o + 3)];
        }
    }

    void SmoothSpokeLengths(std::vector<int>& lengths, int n) {
        for (int k = 0; k < n; ++k) {
            float acc = 0;
            for (int o = -3; o <= 3; ++o)
                acc += weights_[std::size_t(o + 3)] * float(lengths[std::size_t((k + o + n) % n)]);
            tmp_[std::size_t(k)] = acc / sum_;
        }
        for (int k = 0; k < n; ++k)
            lengths[std::size_t(k)] = roundEven(tmp_[std::size_t(k)]);
    }

private:
    std::array<float, 7> weights_{};
    float sum_;
    std::vector<float> tmp_;
};

// The paper grain: a luminance grid with its integer mean.
struct PaperTexture {
    int TexW = 0, TexH = 0;
    int TextureMean = 127;
    std::vector<int> values; // TexH rows of TexW
    int at(int row, int col) const { return values[std::size_t(row) * TexW + std::size_t(col)]; }
};

PaperTexture paperFrom(const T2DIntArray& grid) {
    PaperTexture paper;
    if (grid.empty() || grid[0].empty()) return paper;
    const int w = int(grid[0].size()), h = int(grid.size());
    // A ragged grid would be read out of bounds: treat it as no grid.
    for (const auto& row : grid)
        if (int(row.size()) != w) return paper;
    paper.TexW = w, paper.TexH = h;
    paper.values.resize(std::size_t(w) * std::size_t(h));
    std::int64_t sum = 0;
    int* to = paper.values.data();
    for (const auto& row : grid) {
        std::copy(row.begin(), row.end(), to);
        to += w;
        for (int v : row)
            sum += v;
    }
    paper.TextureMean = int(sum / (std::int64_t(w) * h));
    return paper;
}

// The light sharpening of the finished canvas: a 3 x 3 cross on the straight colour, edges clamped,
// alpha kept; the result is premultiplied again with the pixel's own alpha. The sums run in single
// precision in the order of the full 3 x 3 kernel read row by row; its four corner taps are zero
// and add exactly nothing, so they are left out.
void SharpenSurface(QImage& surface, int amount) {
    const float a = float(clampInt(amount, 0, 100) / 100.0);
    const float side = -a, centre = 1 + 4 * a;
    const QImage image = toPremultiplied(surface);
    const int w = image.width(), h = image.height();
    QImage out(w, h, kPremultiplied);
    if (out.isNull() || w <= 0 || h <= 0) {
        surface = out;
        return;
    }
    const auto* in = reinterpret_cast<const TAlphaColor*>(image.constBits());
    auto* outPixels = reinterpret_cast<TAlphaColor*>(out.bits());
    const std::size_t inStride = std::size_t(image.bytesPerLine()) / sizeof(TAlphaColor);
    const std::size_t outStride = std::size_t(out.bytesPerLine()) / sizeof(TAlphaColor);
    const std::size_t pw = std::size_t(w) + 2;

    // Straight colour of row y as three planes (B, G, R) of w + 2 values: pixel x at x + 1, the
    // ends repeating the edge pixels.
    auto straightRow = [&](int y, float* planes) {
        const TAlphaColor* row = in + std::size_t(y) * inStride;
        float *b = planes, *g = planes + pw, *r = planes + 2 * pw;
        for (int x = 0; x < w; ++x) {
            const TAlphaColor p = row[x];
            const unsigned al = alphaOf(p);
            if (al == 255) {
                b[x + 1] = float(blueOf(p)), g[x + 1] = float(greenOf(p)), r[x + 1] = float(redOf(p));
            } else {
                const float inv = al ? 255.0f / float(al) : 0.0f;
                b[x + 1] = float(int(float(blueOf(p)) * inv + 0.5f));
                g[x + 1] = float(int(float(greenOf(p)) * inv + 0.5f));
                r[x + 1] = float(int(float(redOf(p)) * inv + 0.5f));
            }
        }
        for (float* c : {b, g, r})
            c[0] = c[1], c[w + 1] = c[w];
    };
    auto roundClamp255 = [](float v) -> unsigned {
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        return unsigned(int(v + 0.5f));
    };

    parallelFor(
        0, h,
        [&](int y0, int y1) {
            // Three source rows in a ring, and the sums of one output row.
            std::vector<float> ring(3 * 3 * pw), sums(3 * std::size_t(w));
            int held[3] = {-1, -1, -1};
            auto rowPlanes = [&](int y) {
                y = clampInt(y, 0, h - 1);
                float* planes = ring.data() + std::size_t(y % 3) * 3 * pw;
                if (held[y % 3] != y) straightRow(y, planes), held[y % 3] = y;
                return planes;
            };
            for (int y = y0; y < y1; ++y) {
                const float* up = rowPlanes(y - 1);
                const float* mid = rowPlanes(y);
                const float* down = rowPlanes(y + 1);
                for (int c = 0; c < 3; ++c) {
                    const float *u = up + std::size_t(c) * pw, *m = mid + std::size_t(c) * pw,
                                *d = down + std::size_t(c) * pw;
                    float* sum = sums.data() + std::size_t(c) * w;
                    for (int x = 0; x < w; ++x) {
                        float v = 0.0f;
                        v += side * u[x + 1];
                        v += side * m[x];
                        v += centre * m[x + 1];
                        v += side * m[x + 2];
                        v += side * d[x + 1];
                        sum[x] = v;
                    }
                }
                const TAlphaColor* srcRow = in + std::size_t(y) * inStride;
                TAlphaColor* dst = outPixels + std::size_t(y) * outStride;
                const float *sb = sums.data(), *sg = sb + w, *sr = sg + w;
                for (int x = 0; x < w; ++x) {
                    const unsigned al = alphaOf(srcRow[x]);
                    dst[x] = makeColor(al, div255(roundClamp255(sr[x]) * al),
                                       div255(roundClamp255(sg[x]) * al), div255(roundClamp255(sb[x]) * al));
                }
            }
        },
        8);
    surface = out;
}

// The Sobel edge sheet of the finishing chain depends on the picture alone. In a large picture it
// is drawn on a thread of its own, started before the washes: the wash loop is serial and leaves
// the second core idle. Elsewhere it is drawn when it is needed.
class EdgeSheet {
public:
    static constexpr int kThreshold = 5, kDarkness = 230, kLengthFactor = 10;

    EdgeSheet(const QImage& picture, bool ahead) : picture_(picture) {
        if (!ahead) return;
        thread_ = std::thread([this] {
            try {
                sheet_ = SobelEdgeSheet(picture_, kThreshold, kDarkness, kLengthFactor);
            } catch (...) {
                sheet_ = QImage(); // drawn again on the run's thread, where a failure is handled
            }
        });
    }
    ~EdgeSheet() {
        if (thread_.joinable()) thread_.join();
    }
    EdgeSheet(const EdgeSheet&) = delete;
    EdgeSheet& operator=(const EdgeSheet&) = delete;

    QImage take() {
        if (thread_.joinable()) thread_.join();
        if (sheet_.isNull()) sheet_ = SobelEdgeSheet(picture_, kThreshold, kDarkness, kLengthFactor);
        return std::exchange(sheet_, QImage());
    }

private:
    const QImage picture_;
    QImage sheet_;
    std::thread thread_;
};

} // namespace

void CentralSpokeEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview, EffectContext& ctx) {
    RandomGenerator& rng = ctx.random();
    // Progress goes to the bar in full runs only: a preview has no bar, and its 101 must not free
    // the busy slot of a full run working at the same time.
    std::uint32_t lastReport = tickMs();
    auto report = [&](int value) {
        if (Preview) return;
        lastReport = tickMs();
        ctx.ShowProgress(value);
    };

    // Set-up: the paper grid and its random offset (drawn before the clock reseed).
    ctx.CheckCancellation();
    // Read in place (a copy of the 1024 x 1024 grid's rows cost more than flattening it).
    PaperTexture paper;
    ctx.withRepository(
        [&](Repository& repository) { paper = paperFrom(repository.WatercolorTexturePixels); });
    const int TexW = paper.TexW, TexH = paper.TexH;
    const float TextureScale = 1.0f;
    const float TextureStrength = 0.3f;
    const int TextureOffset = rng.Random(std::min(TexH, TexW));
    const int ScaledTexW = std::max(1, roundEven(TexW * TextureScale));
    const int ScaledTexH = std::max(1, roundEven(TexH * TextureScale));
    ctx.CheckCancellation();

    const QImage src = toPremultiplied(Source);
    const int w = src.width(), h = src.height();
    if (w == 0 || h == 0 || Dest.isNull()) return;
    if (Dest.format() != kPremultiplied) Dest = Dest.convertToFormat(kPremultiplied);
    const std::vector<const TAlphaColor*> srcRows = rowTable(src);
    std::vector<TAlphaColor*> dstRows = rowTable(Dest);
    EdgeSheet edges(src, clampInt(P5, 0, 100) > 0 && parallelThreadCount() > 1 && !inSerialScope() &&
                             std::int64_t(w) * h >= 1000000);

    // Transparency: more than 0.1 % of the pixels not fully opaque (counted in whole rows).
    bool HasAlpha = false;
    {
        const std::int64_t limit = std::int64_t(w) * h / 1000;
        std::int64_t count = 0;
        for (int y = 0; y < h && !HasAlpha; ++y) {
            for (int x = 0; x < w; ++x)
                count += alphaOf(srcRows[y][x]) != 255;
            HasAlpha = limit < count;
        }
    }
    const TAlphaColor BackgroundColor = HasAlpha ? 0u : 0xFFFFFFFFu;

    // Start canvas: white in previews; in full runs cleared or the picture painted over.
    if (Preview) {
        Dest.fill(0xFFFFFFFFu);
    } else if (ctx.eraseBackground()) {
        Dest.fill(BackgroundColor);
    } else if (const QImage base = ctx.baseImage(); !base.isNull()) {
        Dest.fill(0);
        drawImage(Dest, toPremultiplied(base), QTransform(), Sampling::Low);
    }
    dstRows = rowTable(Dest);

    // A preview paints the share of the washes that its crop is of the document (taken as 60000
    // pixels). Never more than a full run: a small document would otherwise get up to 60000 times
    // the washes (930 million for a single pixel) and its preview would never finish.
    float Scale = 1.0f;
    if (Preview) {
        const QImage document = ctx.documentSource();
        const double area = double(document.width()) * document.height();
        if (area > 0) Scale = float(std::min(1.0, 60000.0 / area));
    }

    // Derived values.
    int ShapeCount = roundEven(double(Scale) * 500 * (double(P1) + 1));
    // N is capped so absurd parameters cannot exhaust memory (the track bar gives at most 50).
    const int N = std::clamp(P2 / 2, 3, 4096);
    const float step = float(2 * std::numbers::pi / N);
    const double t = std::min(1.0, std::max(0.0, P2 / 100.0));
    const int T = roundEven(140 - 80 * t);
    const float Sigma = float(0.8 - 0.5 * t);
    const double q = std::min(std::max(P4, 0), 100) / 100.0;
    const double f = (w <= 2048 || h <= 2048) ? 1.0 : std::min(5.0, double(w) * h / 4194304.0);
    ShapeCount = roundEven(ShapeCount * f);
    const float base = float((double(P3) * P3 * 0.02 + P3 * 0.2) * f);

    rng.setState(ctx.clockSeed());

    // Spoke directions, k = 0 .. N (the last closes the outline at about 2 pi).
    std::vector<double> cosK(std::size_t(N) + 1), sinK(std::size_t(N) + 1);
    for (int k = 0; k <= N; ++k) {
        const float angle = float(k) * step;
        cosK[std::size_t(k)] = std::cos(double(angle));
        sinK[std::size_t(k)] = std::sin(double(angle));
    }
    std::vector<int> lengths(static_cast<std::size_t>(N)), budgets(static_cast<std::size_t>(N));
    std::vector<std::uint32_t> firstSteps; // the vector walk's scratch
    const auto* srcPixels = reinterpret_cast<const TAlphaColor*>(src.constBits()); // rows of w, no padding
    SpokeSmoother smoother(N, Sigma);
    const NearStepCosts nearCosts(T);
    const unsigned opaqueAlpha = unsigned(roundEven(q * 255));
    // A picture that fits in the caches gains nothing from fetching its pixels ahead.
    const bool prefetchSpokes = std::int64_t(w) * h >= 1 << 18;

    // The shape loop; its buffers go before the finishing chain needs its own.
    // In a small picture most seed candidates fall in the box of a queued wash, and the hand-over
    // would cost more than it saves: those fill their washes at once.
    const bool threadedWashes =
        parallelThreadCount() > 1 && !inSerialScope() && std::int64_t(w) * h >= 1000000;
    {
        // Intermediate pictures are copies into one of two buffers that the window has let go of
        // (it holds at most the one shown last), so a run does not allocate a picture each time.
        std::array<QImage, 2> shown;
        auto snapshotOf = [&shown](const QImage& image) {
            for (QImage& buffer : shown) {
                if (!buffer.isNull() && !buffer.isDetached()) continue;
                if (buffer.isNull()) buffer = QImage(image.size(), kPremultiplied);
                if (buffer.isNull()) break;
                // A copy of the whole canvas each time: both cores take part.
                const std::size_t line = std::size_t(image.bytesPerLine());
                uchar* to = buffer.bits();
                const uchar* from = image.constBits();
                parallelFor(
                    0, image.height(),
                    [&](int y0, int y1) {
                        std::memcpy(to + std::size_t(y0) * line, from + std::size_t(y0) * line,
                                    std::size_t(y1 - y0) * line);
                    },
                    256);
                return buffer;
            }
            return image.copy();
        };

        // Every slot of the queue keeps outline buffers for N + 1 points.
        WashQueue washes(
            WashPainter{WashFiller(Dest)}, threadedWashes,
            Wash{std::vector<double>(std::size_t(N) + 1), std::vector<double>(std::size_t(N) + 1), 0, 0, {}});
        std::vector<double> outlineX(std::size_t(N) + 1), outlineY(std::size_t(N) + 1);

        const int middle = ShapeCount / 2; // half the count, rounded down
        for (int i = 1; i <= ShapeCount; ++i) {
            ctx.CheckCancellation();
            const int m = std::max(0, roundEven(((double(i) - middle) * 8) / ShapeCount));
            for (int rep = 0; rep <= m; ++rep) {
                ctx.CheckCancellation();
                // Spoke budget, shrinking from about 8 (base + 0.5) to 1 over the run.
                const double budgetL = ((double(base) + 0.5) * 8 * (ShapeCount - i)) / ShapeCount;
                const int L = int(std::min<double>(roundEven(std::min(budgetL, 1e9)), 1 << 29)) + 1;

                // Seed: untouched white canvas under a visible, non-white pixel, else the candidate
                // that differs most from the canvas.
                int sx = 0, sy = 0, best = -1;
                // In a large picture the candidates are far apart: ask for all of their pixels at
                // once (the generator's next draws, on a copy of it).
                if (prefetchSpokes) {
                    RandomGenerator ahead(rng.state());
                    for (int attempt = 0; attempt < 8; ++attempt) {
                        const int x = ahead.Random(w);
                        const int y = ahead.Random(h);
                        __builtin_prefetch(srcRows[y] + x);
                        __builtin_prefetch(dstRows[y] + x);
                    }
                }
                for (int attempt = 0; attempt < 8; ++attempt) {
                    const int x = rng.Random(w);
                    const int y = rng.Random(h);
                    washes.settle(x, y);
                    const TAlphaColor s = srcRows[y][x], d = dstRows[y][x];
                    const int D = ColorDistance(s, d);
                    if (D > best) best = D, sx = x, sy = y;
                    if ((!HasAlpha || alphaOf(s) >= kAlphaThreshold) && d == 0xFFFFFFFFu &&
                        s != 0xFFFFFFFFu) {
                        sx = x, sy = y;
                        break;
                    }
                }
                const TAlphaColor s = srcRows[sy][sx];
                if (HasAlpha && alphaOf(s) < kAlphaThreshold) continue;

                // Spokes: each step pays for the colour difference under it. Long spokes leave the
                // cache behind at every step, so in a large picture the pixel a dozen steps ahead
                // is fetched early. A step costs at least 1, so a spoke makes at most its first
                // budget of steps: no position beyond that is worked out there. In a small picture
                // spokes are short and a dozen positions past the end would be most of the work:
                // there the pixel four steps ahead is fetched, or sixteen spokes go at once on an
                // AVX-512 processor. The walks draw no random numbers: the budgets are drawn first,
                // in spoke order.
                const double cx = sx + 0.5, cy = sy + 0.5;
                const StepPricer pricer{nearCosts, s, alphaOf(s), alphaOf(s) >= kAlphaThreshold,
                                        HasAlpha,  t, T};
                for (int k = 0; k < N; ++k)
                    budgets[std::size_t(k)] = L + rng.Random(L) / 4;
                if (!prefetchSpokes) {
#if PICTAVO_AVX2
                    if (cpuHasAvx512())
                        walkSpokesAvx512(pricer, srcPixels, w, h, cx, cy, cosK.data(), sinK.data(), N,
                                         budgets.data(), lengths.data(), firstSteps);
                    else
#endif
                        walkSpokes(pricer, srcPixels, w, h, cx, cy, cosK.data(), sinK.data(), N,
                                   budgets.data(), lengths.data());
                } else {
                    for (int k = 0; k < N; ++k) {
                        const double ck = cosK[std::size_t(k)], sk = sinK[std::size_t(k)];
                        int budget = budgets[std::size_t(k)];
                        const int maxSteps = budget;
                        int last = 1;
                        // The pixel of each step is worked out once, kept in a ring until the walk
                        // gets there.
                        std::ptrdiff_t ring[kRing];
                        for (int a = 1, n = std::min(kPrefetchSteps, maxSteps); a <= n; ++a)
                            ring[a % kRing] = stepIndex(cx, cy, ck, sk, a, w, h);
                        for (int r = 1;; ++r) {
                            const std::ptrdiff_t index = ring[r % kRing];
                            if (index < 0) break;
                            if (const int ahead = r + kPrefetchSteps; ahead <= maxSteps) {
                                const std::ptrdiff_t next = stepIndex(cx, cy, ck, sk, ahead, w, h);
                                ring[ahead % kRing] = next;
                                if (next >= 0) __builtin_prefetch(srcPixels + next);
                            }
                            if (!pricer.pay(srcPixels[index], budget)) break;
                            last = r;
                        }
                        lengths[std::size_t(k)] = last;
                    }
                }
                if (N > 4) smoother.SmoothSpokeLengths(lengths, N);

                // The wash: the seed's stored colour bytes at the shape opacity.
                for (int k = 0; k <= N; ++k) {
                    const int len = lengths[std::size_t(k % N)];
                    outlineX[std::size_t(k)] = cx + len * cosK[std::size_t(k)];
                    outlineY[std::size_t(k)] = cy + len * sinK[std::size_t(k)];
                }
                const unsigned alpha = HasAlpha ? unsigned(roundEven(alphaOf(s) * q)) : opaqueAlpha;
                const TAlphaColor washColor = makeColor(
                    alpha, div255(redOf(s) * alpha), div255(greenOf(s) * alpha), div255(blueOf(s) * alpha));
                washes.emplace([&](Wash& wash) {
                    std::copy_n(outlineX.begin(), N + 1, wash.xs.begin());
                    std::copy_n(outlineY.begin(), N + 1, wash.ys.begin());
                    wash.count = N + 1;
                    wash.color = washColor;
                    double minX = outlineX[0], maxX = outlineX[0], minY = outlineY[0], maxY = outlineY[0];
                    for (int k = 1; k <= N; ++k) {
                        minX = std::min(minX, outlineX[std::size_t(k)]),
                        maxX = std::max(maxX, outlineX[std::size_t(k)]);
                        minY = std::min(minY, outlineY[std::size_t(k)]),
                        maxY = std::max(maxY, outlineY[std::size_t(k)]);
                    }
                    // Pixels [x0, x1) x [y0, y1).
                    const int x0 = int(std::floor(std::max(0.0, minX))),
                              y0 = int(std::floor(std::max(0.0, minY)));
                    const int x1 = int(std::ceil(std::min(double(w), maxX))),
                              y1 = int(std::ceil(std::min(double(h), maxY)));
                    wash.rect = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
                });
                if (!Preview && tickMs() - lastReport > 200) {
                    washes.settleAll();
                    ctx.ShowIntermediateResult(snapshotOf(Dest), roundEven(double(i) / ShapeCount * 75));
                    ctx.CheckCancellation();
                    // Measured from the end of the copy: on a slow machine the copy alone may take
                    // longer than the interval, and painting must still get its share.
                    lastReport = tickMs();
                }
            }
        }
        washes.settleAll();
    }

    // Finishing chain.
    ctx.CheckCancellation();
    SimilaritySmoothSurface_MT(Dest, QImage(), 5, 30, 3, false, 1.2f, 5.0f, 0,
                               [&](float fraction) { report(75 + roundEven(fraction * 15)); });
    ctx.CheckCancellation();
    const QImage snapshot = Dest;
    VibrancePop(snapshot, Dest, 8, 5, 2, 40, 70, Preview);
    ctx.RedrawWorkspace();
    if (clampInt(P5, 0, 100) > 0) BlendSobelSheet(edges.take(), Dest, 0, P5);
    ctx.CheckCancellation();
    SharpenSurface(Dest, 40);

    // Paper grain, column strips of 50 so that progress and cancellation fall on the same columns
    // as a column-by-column pass would (progress at multiples of 50, cancellation of 100).
    ctx.CheckCancellation();
    if (Dest.isNull() || TexW <= 0 || TexH <= 0) {
        report(101);
        return;
    }
    dstRows = rowTable(Dest);
    const auto columns = static_cast<std::size_t>(w), rowCount = static_cast<std::size_t>(h);
    std::vector<int> ix(columns), ix1(columns), iy(rowCount), iy1(rowCount);
    std::vector<double> fu(columns), fv(rowCount);
    for (int x = 0; x < w; ++x) {
        const float u = float((x + TextureOffset) % ScaledTexW) / TextureScale;
        ix[std::size_t(x)] = int(u) % TexW;
        ix1[std::size_t(x)] = (ix[std::size_t(x)] + 1) % TexW;
        fu[std::size_t(x)] = u - std::trunc(u);
    }
    for (int y = 0; y < h; ++y) {
        const float v = float((y + TextureOffset) % ScaledTexH) / TextureScale;
        iy[std::size_t(y)] = int(v) % TexH;
        iy1[std::size_t(y)] = (iy[std::size_t(y)] + 1) % TexH;
        fv[std::size_t(y)] = v - std::trunc(v);
    }
    const double strength = TextureStrength;
    for (int x0 = 0; x0 < w; x0 += 50) {
        if (!Preview && tickMs() - lastReport > 100) report(90 + roundEven(double(x0) / w * 10));
        if (x0 % 100 == 0) ctx.CheckCancellation();
        const int x1 = std::min(w, x0 + 50);
        // Each pixel depends on itself alone: the strip's rows go over the cores.
        parallelFor(
            0, h,
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    TAlphaColor* row = dstRows[y];
                    const int r0 = iy[std::size_t(y)], r1 = iy1[std::size_t(y)];
                    const double wv = fv[std::size_t(y)];
                    for (int x = x0; x < x1; ++x) {
                        const TAlphaColor c = row[x];
                        if (HasAlpha && alphaOf(c) < kAlphaThreshold) continue;
                        const double wu = fu[std::size_t(x)];
                        const int c0 = ix[std::size_t(x)], c1 = ix1[std::size_t(x)];
                        const double top = paper.at(r0, c0) * (1 - wu) + paper.at(r0, c1) * wu;
                        const double bottom = paper.at(r1, c0) * (1 - wu) + paper.at(r1, c1) * wu;
                        const int g = roundEven(top * (1 - wv) + bottom * wv);
                        const double delta = strength * (paper.TextureMean - g);
                        // Premultiplied: a channel may not exceed its alpha (the same as 255 when opaque).
                        const int a = alphaOf(c);
                        row[x] = makeColor(unsigned(a), unsigned(clampInt(roundEven(redOf(c) + delta), 0, a)),
                                           unsigned(clampInt(roundEven(greenOf(c) + delta), 0, a)),
                                           unsigned(clampInt(roundEven(blueOf(c) + delta), 0, a)));
                    }
                }
            },
            64);
    }
    report(101);
}

} // namespace pictavo

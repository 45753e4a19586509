// Stochastic painting: a great many brush strokes thrown at random places, each in the picture's
// colour at its centre, turned along the local edge direction, with a size that falls cubically
// from the largest to the smallest over the run.
//
// A stroke is painted only when it brings the canvas closer to the picture: before drawing, the
// canvas pixels under the brush footprint are compared with the picture, once as they are and once
// as the stroke would leave them, reading the brush template's own alpha copy (nearest texel) on
// every t-th row and column. A stroke that does not help gets a few more tries with other brushes.
// The brushes are 38 greyscale templates of the template atlas, turned into white marks whose alpha
// is 1 - luminance. The generator is the run's, used as found (no reseeding).
#include "effects/painting/stochastic_painting.h"

#include "core/large_buffer.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "effects/painting/stamp_queue.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace pictavo {

namespace {

constexpr int kBrushCount = 38;
constexpr int kTemplate = 250; // side of an atlas cell and of a template
constexpr int kTemplateTexels = kTemplate * kTemplate;
constexpr int kAtlasColumns = 5;
constexpr int kTemplatePad = (BrushMask::kSide - kTemplate) / 2; // template centred in a 256 cell
constexpr double kTwoPi = 2 * std::numbers::pi;

} // namespace

StochasticPlan stochasticPlan(int W, int H, int P1, int P2, int P3, int P4, int P5) {
    StochasticPlan plan;
    plan.minR = clampInt(P1 * 2, 5, 250);
    plan.maxR = clampInt(P2 * 2, 10, 250);
    if (plan.maxR < plan.minR) std::swap(plan.minR, plan.maxR);
    plan.p = clampInt(P4, 1, 100);

    // Strokes per 400 source pixels.
    double k = P3 / 100.0 * 150 + 5;
    if (plan.p > 80) k *= 0.75;
    const std::int64_t blocks = (std::int64_t(std::max(W, 0)) * std::max(H, 0)) / 400;
    plan.N = std::max<std::int64_t>(0, std::llrint(double(blocks) * k));

    plan.t = std::max(1, 10 - plan.p / 10);
    if (P3 > 60 && plan.t < 3) plan.t = 2;
    if (P3 > 85 && plan.t < 4) plan.t = 3;

    plan.R = plan.p / 10 + 1;
    if (P3 > 50) plan.R = std::min(plan.R, 5);
    if (P3 > 80) plan.R = std::min(plan.R, 2);

    plan.a = clampInt(roundHalfEven(P5 * 2.55), 20, 255);
    return plan;
}

float stochasticStrokeSize(std::int64_t s, std::int64_t N, int minR, int maxR) {
    if (N <= 0) return float(maxR);
    const double u = 1.0 - double(s) / double(N);
    return float(minR + (maxR - minR) * (u * u * u));
}

GradientGrid stochasticEdgeGrid(const QImage& source) {
    GradientGrid grid;
    const int W = source.width(), H = source.height();
    if (source.isNull() || W < 1 || H < 1) return grid;
    const int GradW = std::min(W, 256);
    // A very wide, low picture would round to no rows at all.
    const int GradH = std::max(1, roundHalfEven(H * (double(GradW) / W)));
    QImage small = makeSurface(GradW, GradH);
    if (small.isNull()) return grid;
    drawImageRect(small, source, QRectF(source.rect()), QRectF(0, 0, GradW, GradH), Sampling::Medium);

    grid.width = GradW;
    grid.height = GradH;
    grid.cells.assign(std::size_t(GradW) * GradH, TGradientInfo{});
    const auto rows = rowTable(std::as_const(small));
    for (int y = 1; y < GradH - 1; ++y) {
        const TAlphaColor* up = rows[y - 1];
        const TAlphaColor* mid = rows[y];
        const TAlphaColor* down = rows[y + 1];
        auto r = [](const TAlphaColor* row, int x) { return int(redOf(row[x])); };
        for (int x = 1; x < GradW - 1; ++x) {
            const int gx = (r(up, x + 1) + 2 * r(mid, x + 1) + r(down, x + 1)) -
                           (r(up, x - 1) + 2 * r(mid, x - 1) + r(down, x - 1));
            const int gy = (r(down, x - 1) + 2 * r(down, x) + r(down, x + 1)) -
                           (r(up, x - 1) + 2 * r(up, x) + r(up, x + 1));
            TGradientInfo& cell = grid.cells[std::size_t(y) * GradW + x];
            cell.Magnitude = std::uint8_t(std::min(255, std::abs(gx) + std::abs(gy)));
            cell.Angle = float(std::atan2(double(gy), double(gx)) + std::numbers::pi / 2);
        }
    }
    return grid;
}

namespace {

// One brush of the set: its principal-axis angle, its alpha for scoring, and the same template
// centred in a 256 x 256 cell for drawing.
struct StrokeBrush {
    float angle = 0;
    std::vector<std::uint8_t> alpha; // kTemplate x kTemplate, row-major, then one texel 0
    // The texels that count in a score (alpha above 10) lie in columns u0 .. u1 and rows v0 .. v1;
    // u1 < u0 when there are none. A brush mark covers about a quarter of its cell.
    int u0 = 0, u1 = -1, v0 = 0, v1 = -1;
    // The alpha of that box alone (rows of u1 - u0 + 1 texels), then one texel 0: a quarter of the
    // template's bytes, so that the scorer's scattered reads stay in the cache.
    std::vector<std::uint8_t> boxAlpha;
    BrushMask mask;
};

// The 38 templates: atlas cell i (column i mod 5, row i div 5) drawn through the colour matrix
// that makes every pixel white with alpha 1 - luminance, so dark marks become opaque paint.
std::vector<StrokeBrush> buildBrushSet(const QImage& atlas) {
    const ColorFilter whiteByLuminance = ColorFilter::matrix(colorMatrixFromNormalized(
        {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -0.299f, -0.587f, -0.114f, 0, 1}));
    std::vector<StrokeBrush> brushes(kBrushCount);
    parallelForEach(kBrushCount, [&](int i) {
        QImage tmpl = makeSurface(kTemplate, kTemplate);
        if (tmpl.isNull()) return;
        const int column = i % kAtlasColumns, row = i / kAtlasColumns;
        const QRectF cell(column * kTemplate, row * kTemplate, kTemplate, kTemplate);
        drawImageRect(tmpl, atlas, cell, QRectF(0, 0, kTemplate, kTemplate), Sampling::High,
                      whiteByLuminance);

        StrokeBrush& brush = brushes[std::size_t(i)];
        brush.angle = BrushOrientation(tmpl);
        brush.alpha.assign(std::size_t(kTemplateTexels) + 1, 0);
        QImage padded = makeSurface(BrushMask::kSide, BrushMask::kSide);
        for (int y = 0; y < kTemplate; ++y) {
            const auto* row = reinterpret_cast<const TAlphaColor*>(tmpl.constScanLine(y));
            std::uint8_t* out = brush.alpha.data() + std::size_t(y) * kTemplate;
            for (int x = 0; x < kTemplate; ++x)
                out[x] = alphaOf(row[x]);
            if (!padded.isNull())
                std::memcpy(reinterpret_cast<TAlphaColor*>(padded.scanLine(y + kTemplatePad)) + kTemplatePad,
                            row, sizeof(TAlphaColor) * kTemplate);
        }
        brush.mask = BrushMask(padded);
        brush.u0 = brush.v0 = kTemplate;
        for (int y = 0; y < kTemplate; ++y)
            for (int x = 0; x < kTemplate; ++x)
                if (brush.alpha[std::size_t(y) * kTemplate + x] > 10) {
                    brush.u0 = std::min(brush.u0, x);
                    brush.u1 = std::max(brush.u1, x);
                    brush.v0 = std::min(brush.v0, y);
                    brush.v1 = std::max(brush.v1, y);
                }
        const int boxW = brush.u1 - brush.u0 + 1, boxH = brush.v1 - brush.v0 + 1;
        brush.boxAlpha.assign(std::size_t(std::max(0, boxW) * std::max(0, boxH)) + 1, 0);
        for (int y = 0; y < boxH; ++y)
            std::memcpy(brush.boxAlpha.data() + std::size_t(y) * boxW,
                        brush.alpha.data() + std::size_t(brush.v0 + y) * kTemplate + brush.u0,
                        std::size_t(boxW));
    });
    return brushes;
}

// The brush set of an atlas, kept for the next run while the atlas is unchanged: previews run again
// and again with the same atlas, and building the set costs more than a small preview's strokes.
std::shared_ptr<const std::vector<StrokeBrush>> brushSetFor(const QImage& atlas) {
    static std::mutex mutex;
    static qint64 cachedKey = 0;
    static std::shared_ptr<const std::vector<StrokeBrush>> cached;
    {
        std::lock_guard lock(mutex);
        if (cached && cachedKey == atlas.cacheKey()) return cached;
    }
    auto built = std::make_shared<const std::vector<StrokeBrush>>(buildBrushSet(atlas));
    std::lock_guard lock(mutex);
    cachedKey = atlas.cacheKey();
    cached = built;
    return built;
}

// The start canvas. Previews start on white paper. A full run with erase background on starts on
// white, or, when the picture has transparency, on a white silhouette of it (opaque where its alpha
// is not 0); with it off, on the base image, or on the blank destination when there is none.
void startCanvas(QImage& Dest, const QImage& src, bool HasTransparency, bool Preview, EffectContext& ctx) {
    if (Preview) {
        Dest.fill(0xFFFFFFFFu);
        return;
    }
    if (ctx.eraseBackground()) {
        const bool document = !ctx.documentSource().isNull();
        if (!HasTransparency || !document) {
            Dest.fill(0xFFFFFFFFu);
            return;
        }
        // The silhouette of the picture being painted, so that it lines up with Dest also when
        // Dest covers only a rectangle of the document (the manual brush).
        const auto in = rowTable(src);
        for (int y = 0; y < Dest.height(); ++y) {
            auto* out = reinterpret_cast<TAlphaColor*>(Dest.scanLine(y));
            for (int x = 0; x < Dest.width(); ++x)
                out[x] = alphaOf(in[y][x]) != 0 ? 0xFFFFFFFFu : 0u;
        }
        return;
    }
    const QImage base = ctx.baseImage();
    if (!base.isNull()) {
        Dest.fill(0);
        drawImage(Dest, base, QTransform(), Sampling::Low);
    }
}

bool hasTransparency(const std::vector<const TAlphaColor*>& rows, int W) {
    for (const TAlphaColor* row : rows)
        for (int x = 0; x < W; ++x)
            if (alphaOf(row[x]) != 255) return true;
    return false;
}

// The pixels a score with step `step` reads, packed: every step-th pixel of every step-th row of
// the picture and of the canvas (the score's lattice is the picture's: its rows and columns are
// multiples of the step). A stroke's samples then lie on a few cache lines of nearby rows instead
// of on a line and a page each, rows of the picture apart. The canvas copy follows every stroke
// drawn; on the drawing thread it is written inside the stroke's rect only, as the canvas is.
struct Lattice {
    int step = 0;  // 0: no lattice
    int width = 0; // columns 0, step, .. below W
    std::vector<TAlphaColor> src, dest;

    Lattice(int step_, int W, int H, const std::vector<const TAlphaColor*>& srcRows,
            const std::vector<TAlphaColor*>& destRows)
        : step(step_), width((W + step_ - 1) / step_) {
        const int height = (H + step - 1) / step;
        src.resize(std::size_t(width) * height);
        dest.resize(src.size());
        for (int j = 0; j < height; ++j) {
            const TAlphaColor* in = srcRows[std::size_t(j) * step];
            const TAlphaColor* canvas = destRows[std::size_t(j) * step];
            TAlphaColor* outSrc = src.data() + std::size_t(j) * width;
            TAlphaColor* outDest = dest.data() + std::size_t(j) * width;
            for (int i = 0; i < width; ++i) {
                outSrc[i] = in[std::size_t(i) * step];
                outDest[i] = canvas[std::size_t(i) * step];
            }
        }
    }

    // The lattice pixel of picture column `col` (a multiple of the step) on picture row `row` (one too).
    const TAlphaColor* srcAt(int row, int col) const {
        return src.data() + std::size_t(row / step) * width + col / step;
    }
    const TAlphaColor* destAt(int row, int col) const {
        return dest.data() + std::size_t(row / step) * width + col / step;
    }

    // Copies the canvas pixels of the lattice in columns x0 .. x1, rows y0 .. y1 (inside the canvas).
    void follow(const TAlphaColor* const* rows, int x0, int y0, int x1, int y1) {
        const int i0 = (x0 + step - 1) / step, i1 = x1 / step;
        for (int j = (y0 + step - 1) / step; j * step <= y1; ++j) {
            const TAlphaColor* in = rows[std::size_t(j) * step];
            TAlphaColor* out = dest.data() + std::size_t(j) * width;
            for (int i = i0; i <= i1; ++i)
                out[i] = in[std::size_t(i) * step];
        }
    }
};

// Gain of a candidate stroke: over the footprint window's pixels on the step lattice (visible ones
// only when the picture has transparency), the colour distance from canvas to picture minus the
// distance that would remain after the stroke. The stroke's effect on a pixel is predicted from
// the nearest template texel: alpha e = ba a div 255 of colour c over the canvas pixel.
struct Scorer {
    const std::vector<const TAlphaColor*>& src;
    const std::vector<TAlphaColor*>& dest;
    const Lattice* lattice; // read instead of the rows when the step is its step (null: none)
    bool HasTransparency;
    bool UseBoxes; // false: the whole template (the reference the boxes must match)
    // e = (ba a) div 255 per template alpha ba; 0 for ba of 10 or less, which never count.
    std::array<std::uint8_t, 256> strength;
    static constexpr int kBatch = 256; // samples whose texels are fetched together

    std::int64_t score(const StrokeBrush& brush, double angle, int x, int y, int reach, double f, int step,
                       TAlphaColor c, int W, int H) const {
        const int y0 = std::max(0, y - reach), y1 = std::min(H - 1, y + reach);
        const int x0 = std::max(0, x - reach), x1 = std::min(W - 1, x + reach);
        const int u0 = UseBoxes ? brush.u0 : 0, u1 = UseBoxes ? brush.u1 : kTemplate - 1;
        const int v0 = UseBoxes ? brush.v0 : 0, v1 = UseBoxes ? brush.v1 : kTemplate - 1;
        if (u1 < u0) return 0; // no texel counts
        // The texels read: the box's own copy, or the whole template.
        const std::uint8_t* tmpl = UseBoxes ? brush.boxAlpha.data() : brush.alpha.data();
        const int texU0 = UseBoxes ? u0 : 0, texV0 = UseBoxes ? v0 : 0;
        const unsigned texW = unsigned(u1 - u0 + 1), texH = unsigned(v1 - v0 + 1);
        const std::uint32_t zeroTexel = texW * texH;
        const int row0 = (y0 + step - 1) / step * step, col0 = (x0 + step - 1) / step * step;
        // Both from one call: the same values as std::cos(-angle) and std::sin(-angle) (the
        // library computes them with the same reduction and polynomials), for half the time.
        double cs, sn;
        ::sincos(-angle, &sn, &cs);

        // Texel u = (dx cs - dy sn) f + 125, v = (dx sn + dy cs) f + 125. Along a row each is
        // k dx + c0; the columns whose texels can lie inside the brush's box of counting texels
        // are those with k dx + c0 within the box widened by a texel, which leaves room for the
        // rounding to the nearest texel and for the rounding of this bound (the tests below
        // decide). Rows of a turned template are shorter than the window, and most of the
        // template counts for nothing.
        struct Cut {
            double k, inverse;
            bool flat; // k about 0: the whole row or none of it
            int t0, t1;
        };
        auto makeCut = [](double k, int t0, int t1) {
            const bool flat = std::abs(k) < 1e-9;
            return Cut{k, flat ? 0.0 : 1.0 / k, flat, t0, t1};
        };
        const Cut cutU = makeCut(cs * f, u0, u1), cutV = makeCut(sn * f, v0, v1);
        auto cut = [](const Cut& q, double c0, double& lo, double& hi) {
            if (q.flat) {
                if (c0 < q.t0 - 1 || c0 > q.t1 + 1) hi = lo - 1;
                return;
            }
            double e0 = (q.t0 - 1 - c0) * q.inverse, e1 = (q.t1 + 1 - c0) * q.inverse;
            if (e0 > e1) std::swap(e0, e1);
            lo = std::max(lo, e0);
            hi = std::min(hi, e1);
        };

        // The samples are gathered in batches: first every sample's texel index, then the texels,
        // then the pixels of the samples whose texel counts. The texel loads land all over the
        // box and mostly miss the nearest cache; with no branch between them the processor has
        // them all in flight at once.
        std::uint32_t index[kBatch];
        const TAlphaColor* srcAt[kBatch];
        const TAlphaColor* destAt[kBatch];
        int n = 0;
        std::int64_t total = 0;
        // The pixels come from the lattice (one apart) or from the rows (a step apart).
        const bool packed = lattice != nullptr && step == lattice->step;
        const int next = packed ? 1 : step;
        auto flush = [&] {
            total += gains(tmpl, index, srcAt, destAt, n, c);
            n = 0;
        };
        for (int row = row0; row <= y1; row += step) {
            const double dy = row - y;
            const double uy = dy * sn, vy = dy * cs;
            double lo = x0 - x, hi = x1 - x;
            cut(cutU, -uy * f + 125, lo, hi);
            cut(cutV, vy * f + 125, lo, hi);
            if (hi < lo) continue;
            // lo and hi lie within the window's columns here.
            const int loInt = int(lo), hiInt = int(hi);
            int first = x + loInt + (loInt < lo), last = x + hiInt - (hiInt > hi);
            first = std::max(col0, col0 + (first - col0 + step - 1) / step * step);
            last = std::min(last, x1);
            const TAlphaColor* srcPixel = packed ? lattice->srcAt(row, first) : src[std::size_t(row)] + first;
            const TAlphaColor* destPixel =
                packed ? lattice->destAt(row, first) : dest[std::size_t(row)] + first;
            for (int col = first; col <= last; col += step, srcPixel += next, destPixel += next) {
                if (n == kBatch) flush();
                const double dx = col - x;
                const int bx = roundHalfEven((dx * cs - uy) * f + 125);
                const int by = roundHalfEven((dx * sn + vy) * f + 125);
                // Outside the box (so also outside the template): the zero texel behind it.
                const unsigned tu = unsigned(bx - texU0), tv = unsigned(by - texV0);
                index[n] = tu < texW && tv < texH ? tv * texW + tu : zeroTexel;
                srcAt[n] = srcPixel;
                destAt[n] = destPixel;
                ++n;
            }
        }
        if (n > 0) flush();
        return total;
    }

    // The gain of samples 0 .. n - 1.
    std::int64_t gains(const std::uint8_t* tmpl, const std::uint32_t* index, const TAlphaColor* const* srcAt,
                       const TAlphaColor* const* destAt, int n, TAlphaColor c) const {
        std::uint8_t texel[kBatch];
        for (int i = 0; i < n; ++i)
            texel[i] = tmpl[index[i]];
        // Texels of alpha 10 or less count for nothing, and so does e = 0 (the predicted pixel is
        // the canvas pixel: no gain, no loss): only the others are kept.
        std::uint8_t liveE[kBatch];
        std::uint8_t liveI[kBatch];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t e = strength[texel[i]];
            liveE[m] = e;
            liveI[m] = std::uint8_t(i);
            m += e != 0;
        }
#if PICTAVO_SSE2
        // Four samples at a time, each pixel's channels in 16-bit lanes: the predicted pixel
        // (c e + d (255 - e)) div 255 (exact: x div 255 = (x 0x8081) >> 23 up to 65535), then the
        // colour distances as byte sums over R, G and B. e = 0 predicts d itself: no gain.
        const __m128i zero = _mm_setzero_si128(), rgb = _mm_set1_epi32(0x00FFFFFF);
        const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(c)), zero);
        const __m128i full = _mm_set1_epi16(255), div = _mm_set1_epi16(std::int16_t(0x8081));
        __m128i before = zero, after = zero;
        for (int j = 0; j < m; j += 4) {
            std::uint32_t o[4] = {0, 0, 0, 0}, d[4] = {0, 0, 0, 0}, e[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4 && j + k < m; ++k) {
                const int i = liveI[j + k];
                o[k] = *srcAt[i];
                d[k] = *destAt[i];
                e[k] = liveE[j + k];
            }
            const __m128i o4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
            const __m128i d4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
            __m128i e4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
            // Pixels of the picture with alpha 9 or less count for nothing.
            if (HasTransparency)
                e4 = _mm_and_si128(e4, _mm_cmpgt_epi32(_mm_srli_epi32(o4, 24), _mm_set1_epi32(9)));
            e4 = _mm_or_si128(e4, _mm_slli_epi32(e4, 16)); // e in both halves of each pixel's lane
            auto predict = [&](__m128i d16, __m128i e16) {
                const __m128i x =
                    _mm_add_epi16(_mm_mullo_epi16(c16, e16), _mm_mullo_epi16(d16, _mm_sub_epi16(full, e16)));
                return _mm_srli_epi16(_mm_mulhi_epu16(x, div), 7);
            };
            const __m128i p4 =
                _mm_packus_epi16(predict(_mm_unpacklo_epi8(d4, zero), _mm_unpacklo_epi32(e4, e4)),
                                 predict(_mm_unpackhi_epi8(d4, zero), _mm_unpackhi_epi32(e4, e4)));
            const __m128i oc = _mm_and_si128(o4, rgb);
            before = _mm_add_epi64(before, _mm_sad_epu8(oc, _mm_and_si128(d4, rgb)));
            after = _mm_add_epi64(after, _mm_sad_epu8(oc, _mm_and_si128(p4, rgb)));
        }
        const __m128i gain = _mm_sub_epi64(before, after);
        return _mm_cvtsi128_si64(gain) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(gain, gain));
#else
        const int cR = redOf(c), cG = greenOf(c), cB = blueOf(c);
        int sum = 0;
        for (int j = 0; j < m; ++j) {
            const int i = liveI[j], e = liveE[j];
            const TAlphaColor op = *srcAt[i];
            if (HasTransparency && alphaOf(op) <= 9) continue;
            const TAlphaColor dp = *destAt[i];
            const int oR = redOf(op), oG = greenOf(op), oB = blueOf(op);
            const int dR = redOf(dp), dG = greenOf(dp), dB = blueOf(dp);
            // e = 255 gives c itself.
            const int pR = (cR * e + dR * (255 - e)) / 255;
            const int pG = (cG * e + dG * (255 - e)) / 255;
            const int pB = (cB * e + dB * (255 - e)) / 255;
            sum += std::abs(oR - dR) + std::abs(oG - dG) + std::abs(oB - dB) -
                   (std::abs(oR - pR) + std::abs(oG - pG) + std::abs(oB - pB));
        }
        return sum;
#endif
    }
};

// A stroke the run has decided on, waiting to be drawn.
struct Stroke {
    int brush;
    double angle;
    float size;
    TAlphaColor color;
    int x, y;
    QRect rect; // canvas pixels the stroke can touch
    // When set, not a stroke but the copy of the canvas into that picture at this point of the
    // queue (its rect empty: it writes nothing a settle waits for).
    const QImage* snapshot = nullptr;

    // The canvas pixels a stroke of `size` at (x, y) can touch.
    static QRect reach(int x, int y, float size, int W, int H) {
        // The turned square of side `size` (stamp bounds add a pixel of rounding each way).
        const int r =
            int(std::ceil(double(size) * BrushMask::kSide / kTemplate * 0.5 * std::numbers::sqrt2)) + 2;
        return QRect(QPoint(x - r, y - r), QPoint(x + r, y + r)) & QRect(0, 0, W, H);
    }
};

// Draws strokes onto the canvas.
struct StrokePainter {
    const std::vector<StrokeBrush>* brushes;
    TAlphaColor* const* rows;
    int W, H;
    unsigned alpha;
    Lattice* lattice; // follows the canvas (null: none)

    static constexpr int kStampCentre = BrushMask::kSide; // stamp coordinates stay positive around it

    // A stroke's stamp, made a stroke ahead on the drawing thread: the stroke drawn next and the
    // one after it (made just before the next is drawn).
    struct Prepared {
        const Stroke* stroke = nullptr; // null: a free slot
        std::optional<StampTint> tint;
        std::optional<Stamp> stamp;
    };
    std::array<Prepared, 2> prepared;

    // At most one slot is taken when a stroke is made: the other is free.
    Prepared& freeSlot() { return prepared[0].stroke == nullptr ? prepared[0] : prepared[1]; }

    // The template onto the square of side `size` around (x, y), turned by `angle`, tinted with
    // the colour (source-in) at alpha a, medium sampling.
    void make(const Stroke& k, Prepared& slot) const {
        slot.stroke = &k;
        slot.tint.emplace(k.color, alpha);
        slot.stamp.emplace((*brushes)[std::size_t(k.brush)].mask, kStampCentre,
                           double(k.size) * BrushMask::kSide / kTemplate, k.angle, Sampling::Medium,
                           *slot.tint);
    }

    // The stamp pixels of `stamp` that lie on the canvas: columns X0 .. X1, rows Y0 .. Y1.
    struct Window {
        int dx, dy, X0, X1, Y0, Y1;
    };
    Window window(const Stroke& k, const Stamp& stamp) const {
        const QRect sb = stamp.bounds();
        const int dx = k.x - kStampCentre, dy = k.y - kStampCentre;
        return {dx,
                dy,
                std::max(sb.left(), -dx),
                std::min(sb.right(), W - 1 - dx),
                std::max(sb.top(), -dy),
                std::min(sb.bottom(), H - 1 - dy)};
    }

    void operator()(const Stroke& k) {
        if (k.snapshot) {
            SnapshotPool::fill(*k.snapshot, rows); // a picture of the canvas's size
            return;
        }
        Prepared* slot = nullptr;
        for (Prepared& p : prepared)
            if (p.stroke == &k) slot = &p;
        const bool asked = slot != nullptr;
        if (!asked) {
            slot = &freeSlot();
            make(k, *slot);
        }
        const Stamp& stamp = *slot->stamp;
        const Window w = window(k, stamp);
        // The rows lie far apart in a large picture: ask for all of them at once, unless ahead()
        // has asked for them a stroke ago.
        if (!asked) {
            for (int Y = w.Y0; Y <= w.Y1; ++Y) {
                __builtin_prefetch(rows[Y + w.dy] + w.X0 + w.dx, 1);
                __builtin_prefetch(rows[Y + w.dy] + w.X1 + w.dx, 1);
            }
        }
        stamp.drawOver(rows, w.dx, w.dy, QRect(QPoint(w.X0, w.Y0), QPoint(w.X1, w.Y1)));
        if (lattice != nullptr && w.X0 <= w.X1)
            lattice->follow(rows, w.X0 + w.dx, w.Y0 + w.dy, w.X1 + w.dx, w.Y1 + w.dy);
        slot->stroke = nullptr;
    }

    // On the drawing thread the next stroke's stamp is made a stroke ahead and every line of its
    // pixels asked for, so that they arrive while this one is drawn: the scoring reads the canvas
    // on a packed lattice of its own, so nothing else brings these lines near.
    void ahead(const Stroke& next) {
        if (next.snapshot) return;
        // The slot of the stroke drawn next (if made) stays.
        Prepared& slot = freeSlot();
        make(next, slot);
        const Window w = window(next, *slot.stamp);
        for (int Y = w.Y0; Y <= w.Y1; ++Y) {
            const TAlphaColor* row = rows[Y + w.dy] + w.dx;
            for (int X = w.X0; X < w.X1; X += 16)
                __builtin_prefetch(row + X, 1);
            __builtin_prefetch(row + w.X1, 1);
        }
    }
};

// The strokes a run has decided on but not drawn yet are drawn in order by a second thread while
// the run goes on deciding: a decision reads the canvas only inside its footprint window, so it
// waits only for the queued strokes that touch that window (rare in a large picture). A full queue
// waits until half of it is drawn, and a sleeping drawer is woken for a batch of strokes: waking
// either side for every stroke would cost more than the strokes.
constexpr StampQueueTuning kStrokeTuning{.capacity = 64, .batch = 8, .room = 33};
using StrokeQueue = StampQueue<Stroke, StrokePainter, kStrokeTuning>;

std::uint32_t tickMs() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

void StochasticPaintingWithTemplateBoxes(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4,
                                         int P5, bool Preview, EffectContext& ctx, bool UseBoxes) {
    // Set-up.
    if (Source.isNull() || Dest.isNull()) return;
    ctx.CheckCancellation();
    const StochasticPlan plan = stochasticPlan(Source.width(), Source.height(), P1, P2, P3, P4, P5);
    const QImage src = toPremultiplied(Source);
    const int W = src.width(), H = src.height();
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);
    if (Dest.width() < W || Dest.height() < H) return;
    auto srcRows = rowTable(src);
    const bool HasTransparency = hasTransparency(srcRows, W);

    startCanvas(Dest, src, HasTransparency, Preview, ctx);

    ctx.CheckCancellation();
    const GradientGrid grid = stochasticEdgeGrid(src);
    const int GradW = grid.width, GradH = grid.height;
    if (grid.cells.empty()) return;

    ctx.CheckCancellation();
    QImage BrushSheet;
    ctx.withRepository([&](Repository& r) { BrushSheet = r.TemplateMatchingBrushes; });
    if (BrushSheet.isNull() || BrushSheet.width() < 1 || BrushSheet.height() < 1) return;
    const std::shared_ptr<const std::vector<StrokeBrush>> brushSet = brushSetFor(BrushSheet);
    const std::vector<StrokeBrush>& brushes = *brushSet;
    BrushSheet = QImage();

    // Strokes. A second thread pays for itself on large pictures only.
    const bool threaded = parallelThreadCount() > 1 && !inSerialScope() && std::int64_t(W) * H >= 1000000;
    // A large picture is painted on a copy of the start canvas on 2 MiB pages (see CanvasCopy).
    CanvasCopy work(Dest, threaded);
    // Each stroke starts by reading the picture at a random spot, a page the run has not seen for
    // long: on 4 KiB pages that is a walk of the page tables for nearly every stroke. Such a run
    // reads a copy of the picture on 2 MiB pages instead.
    const QImage largeSrc = threaded ? copyToLargePages(src) : QImage();
    if (!largeSrc.isNull()) srcRows = rowTable(largeSrc);
    QImage& canvas = work.canvas();
    const std::vector<TAlphaColor*> destRows = rowTable(canvas);
    // Strokes above 20 pixels are scored on every t-th pixel of every t-th row.
    std::unique_ptr<Lattice> lattice;
    if (plan.t > 1 && plan.maxR > 20) lattice = std::make_unique<Lattice>(plan.t, W, H, srcRows, destRows);
    Scorer scorer{srcRows, destRows, lattice.get(), HasTransparency, UseBoxes, {}};
    for (int ba = 0; ba < 256; ++ba)
        scorer.strength[std::size_t(ba)] = std::uint8_t(ba <= 10 ? 0 : (ba * plan.a) / 255);
    RandomGenerator& rng = ctx.random();
    const std::int64_t N = plan.N;
    const std::int64_t reportEvery = std::max<std::int64_t>(100, N / 100);
    const std::uint32_t reportInterval = Preview ? 100 : 200; // ms
    std::uint32_t lastReport = tickMs();
    SnapshotPool snapshots; // a 12-megapixel run shows up to 100 intermediate pictures
    // An intermediate picture being copied on the drawing thread while the run goes on, and its
    // progress; shown at the next report. Outlives the drawer, which may still copy.
    QImage pending;
    int pendingProgress = 0;
    std::uint64_t pendingJobs = 0; // the jobs queued up to and with its copy
    StrokeQueue drawer(StrokePainter{&brushes, destRows.data(), W, H, unsigned(plan.a), lattice.get(), {}},
                       threaded);

    for (std::int64_t s = 0; s < N; ++s) {
        if (s % 500 == 0) ctx.CheckCancellation();

        const float size = stochasticStrokeSize(s, N, plan.minR, plan.maxR);
        const float radius = size * 0.5f;
        const int reach = int(std::ceil(radius * 1.414));

        const int x = rng.Random(W);
        const int y = rng.Random(H);
        if (!HasTransparency || alphaOf(srcRows[y][x]) > 9) {
            const TGradientInfo& cell = grid.at(clampInt(int(std::int64_t(x) * GradW / W), 0, GradW - 1),
                                                clampInt(int(std::int64_t(y) * GradH / H), 0, GradH - 1));
            const double base = cell.Magnitude < 16 ? rng.RandomReal() * kTwoPi : double(cell.Angle);
            int b = rng.Random(kBrushCount);
            double angle = base - brushes[std::size_t(b)].angle + (rng.RandomReal() - 0.5) * 0.2;
            const TAlphaColor c = srcRows[y][x];
            const double f = kTemplate / double(size);
            const int step = size > 20 ? plan.t : 1;

            {
                // The window's rows lie far apart in a large picture: ask for all of them at once.
                const int y0 = std::max(0, y - reach), y1 = std::min(H - 1, y + reach);
                const int x0 = std::max(0, x - reach), x1 = std::min(W - 1, x + reach);
                const int row0 = (y0 + step - 1) / step * step;
                if (lattice != nullptr && step == lattice->step) {
                    const int col0 = (x0 + step - 1) / step * step, col1 = x1 / step * step;
                    for (int row = row0; row <= y1; row += step) {
                        __builtin_prefetch(lattice->srcAt(row, col0));
                        __builtin_prefetch(lattice->srcAt(row, col1));
                        __builtin_prefetch(lattice->destAt(row, col0));
                        __builtin_prefetch(lattice->destAt(row, col1));
                    }
                } else {
                    for (int row = row0; row <= y1; row += step) {
                        __builtin_prefetch(srcRows[row] + x0);
                        __builtin_prefetch(srcRows[row] + x1);
                        __builtin_prefetch(destRows[row] + x0);
                        __builtin_prefetch(destRows[row] + x1);
                    }
                }
            }
            // Strokes still queued that touch the window must be on the canvas first.
            drawer.settle(QRect(QPoint(std::max(0, x - reach), std::max(0, y - reach)),
                                QPoint(std::min(W - 1, x + reach), std::min(H - 1, y + reach))));
            std::int64_t score = 0;
            for (int attempt = 0; attempt < plan.R; ++attempt) {
                if (attempt > 0) {
                    b = rng.Random(kBrushCount);
                    angle = base - brushes[std::size_t(b)].angle + (rng.RandomReal() - 0.5) * 0.3;
                }
                score = scorer.score(brushes[std::size_t(b)], angle, x, y, reach, f, step, c, W, H);
                if (score > 0) break;
            }

            if (score > 0) drawer.add({b, angle, size, c, x, y, Stroke::reach(x, y, size, W, H), nullptr});
        }

        if (s % reportEvery == 0 && std::uint32_t(tickMs() - lastReport) > reportInterval) {
            lastReport = tickMs();
            const int progress = roundHalfEven(double(s) / double(N) * 100);
            if (!Preview && drawer.threaded()) {
                // Copied on the drawing thread in its turn, so that the run need not wait for the
                // strokes before it; the copy asked for at the previous report is shown now.
                if (!pending.isNull()) {
                    drawer.settleFirst(pendingJobs);
                    ctx.ShowIntermediateResult(std::exchange(pending, QImage()), pendingProgress);
                }
                pending = snapshots.reserve(canvas);
                pendingProgress = progress;
                drawer.add({0, 0, 0, 0, 0, 0, QRect(), &pending});
                pendingJobs = drawer.queued();
            } else {
                drawer.settleAll();
                if (!Preview) {
                    ctx.ShowIntermediateResult(snapshots.take(canvas), progress);
                } else {
                    ctx.SafeUpdatePreview(canvas);
                }
            }
        }
    }

    // The final picture: previews show it in the pane, full runs in the workspace (progress 101
    // hides the bar).
    drawer.settleAll();
    if (!pending.isNull()) ctx.ShowIntermediateResult(std::exchange(pending, QImage()), pendingProgress);
    work.copyBack();
    if (Preview) {
        ctx.SafeUpdatePreview(Dest);
    } else {
        ctx.ShowIntermediateResult(Dest.copy(), 101);
    }
}

void StochasticPainting(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview, EffectContext& ctx) {
    StochasticPaintingWithTemplateBoxes(Source, Dest, P1, P2, P3, P4, P5, Preview, ctx, true);
}

} // namespace pictavo

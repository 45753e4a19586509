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
#include "effects/effects.h"
#include "effects/painting/similarity_smooth.h"
#include "effects/painting/sobel_edges.h"
#include "effects/painting/vibrance_pop.h"
#include "engine/canvas.h"
#include "engine/effect_context.h"
#include "engine/effect_runner.h"
#include "engine/pixel.h"
#include "engine/raster.h"
#include "engine/repository.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>
#include <cstdio>

namespace pictavo {

namespace {

// Pixels whose alpha is below this count as empty when the picture has transparency.
constexpr int kAlphaThreshold = 10;

// round() of the conventions (halves to even), without a library call; exact for |x| < 2^51.
inline int roundEven(double x) { return int((x + 6755399441055744.0) - 6755399441055744.0); }

std::uint32_t tickMs() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A red-weighted RGB distance ("redmean"), grown by up to half for different alphas. Pixels below
// the alpha threshold are all alike and unlike every visible pixel.
inline int ColorDistance(TAlphaColor a, TAlphaColor b) {
    const int aA = alphaOf(a), bA = alphaOf(b);
    if (aA < kAlphaThreshold || bA < kAlphaThreshold) return (aA < kAlphaThreshold && bA < kAlphaThreshold) ? 0 : 255;
    const int rmean = (redOf(a) + redOf(b)) >> 1;
    const int dR = redOf(a) - redOf(b), dG = greenOf(a) - greenOf(b), dB = blueOf(a) - blueOf(b);
    const int d = roundEven(
        std::sqrt(double((((512 + rmean) * dR * dR) >> 8) + 4 * dG * dG + (((767 - rmean) * dB * dB) >> 8))));
    if (aA == bA) return d;
    return roundEven(d * (std::abs(aA - bA) / 255.0 * 0.5 + 1));
}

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
    paper.values.reserve(std::size_t(w) * std::size_t(h));
    std::int64_t sum = 0;
    for (const auto& row : grid)
        for (int v : row) {
            paper.values.push_back(v);
            sum += v;
        }
    paper.TextureMean = int(sum / (std::int64_t(w) * h));
    return paper;
}

// The light sharpening of the finished canvas: a 3 x 3 cross, colour only, edges clamped.
void SharpenSurface(QImage& surface, int amount) {
    const float a = float(clampInt(amount, 0, 100) / 100.0);
    const std::array<float, 9> kernel{0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0};
    surface = convolve3x3(surface, kernel, 1.0f, 0.0f, QPoint(1, 1), TileMode::Clamp, false);
}

} // namespace

void CentralSpokeEffect(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview,
                        EffectContext& ctx) {
    RandomGenerator& rng = ctx.random();
    // Progress goes to the bar in full runs only: a preview has no bar, and its 101 must not free
    // the busy slot of a full run working at the same time.
    std::uint32_t lastReport = tickMs();
    auto report = [&](int value) {
        if (Preview) return;
        lastReport = tickMs();
        ctx.runOnUiThread([&] { ctx.runner().UpdateProgressBar(value); });
    };

    // Set-up: the paper grid and its random offset (drawn before the clock reseed).
    ctx.CheckCancellation();
    T2DIntArray grid;
    ctx.withRepository([&](Repository& repository) { grid = repository.WatercolorTexturePixels; });
    const PaperTexture paper = paperFrom(grid);
    grid = T2DIntArray();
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

    // Previews paint as many washes as a 60000-pixel document would, whatever the crop.
    float Scale = 1.0f;
    if (Preview) {
        QImage document;
        ctx.runOnUiThread([&] { document = ctx.runner().host().sourceImage(); });
        const double area = double(document.width()) * document.height();
        if (area > 0) Scale = float(60000.0 / area);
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
    std::vector<int> lengths(static_cast<std::size_t>(N));
    SpokeSmoother smoother(N, Sigma);
    const unsigned opaqueAlpha = unsigned(roundEven(q * 255));

    Canvas canvas(Dest);
    Paint paint;
    paint.antiAlias = true;
    paint.style = Paint::Style::Fill;
    QPainterPath path;

    auto PROF_now = [] { return std::chrono::steady_clock::now(); };
    double PROF_walk = 0, PROF_fill = 0, PROF_snap = 0; long PROF_shapes = 0, PROF_steps = 0;
    auto PROF_t0 = PROF_now();
    for (int i = 1; i <= ShapeCount; ++i) {
        ctx.CheckCancellation();
        const int m = std::max(0, roundEven(((double(i) - ShapeCount / 2) * 8) / ShapeCount));
        for (int rep = 0; rep <= m; ++rep) {
            ctx.CheckCancellation();
            // Spoke budget, shrinking from about 8 (base + 0.5) to 1 over the run.
            const double budgetL = ((double(base) + 0.5) * 8 * (ShapeCount - i)) / ShapeCount;
            const int L = int(std::min<double>(roundEven(std::min(budgetL, 1e9)), 1 << 29)) + 1;

            // Seed: untouched white canvas under a visible, non-white pixel, else the candidate
            // that differs most from the canvas.
            int sx = 0, sy = 0, best = -1;
            for (int attempt = 0; attempt < 8; ++attempt) {
                const int x = rng.Random(w);
                const int y = rng.Random(h);
                const TAlphaColor s = srcRows[y][x], d = dstRows[y][x];
                const int D = ColorDistance(s, d);
                if (D > best) best = D, sx = x, sy = y;
                if ((!HasAlpha || alphaOf(s) >= kAlphaThreshold) && d == 0xFFFFFFFFu && s != 0xFFFFFFFFu) {
                    sx = x, sy = y;
                    break;
                }
            }
            const TAlphaColor s = srcRows[sy][sx];
            if (HasAlpha && alphaOf(s) < kAlphaThreshold) continue;

            auto PROF_a = PROF_now(); ++PROF_shapes;
            // Spokes: each step pays for the colour difference under it.
            const double cx = sx + 0.5, cy = sy + 0.5;
            for (int k = 0; k < N; ++k) {
                const double ck = cosK[std::size_t(k)], sk = sinK[std::size_t(k)];
                int budget = L + rng.Random(L) / 4;
                int last = 1;
                for (int r = 1;; ++r) {
                    const int px = roundEven(cx + r * ck), py = roundEven(cy + r * sk);
                    if (px < 0 || py < 0 || px >= w || py >= h) break;
                    const TAlphaColor c = srcRows[py][px];
                    if (HasAlpha && alphaOf(c) < kAlphaThreshold) {
                        budget /= 2;
                        if (t > 0.6) break;
                    } else {
                        const int D = ColorDistance(c, s);
                        if (D > T) {
                            budget = t <= 0.8 ? budget * 3 / 4 : budget / 2;
                            budget -= roundEven(D / 8.0);
                        } else {
                            budget -= std::max(1, roundEven(D / 16.0));
                        }
                    }
                    ++PROF_steps;
                    if (--budget < 1) break;
                    last = r;
                }
                lengths[std::size_t(k)] = last;
            }
            if (N > 4) smoother.SmoothSpokeLengths(lengths, N);

            auto PROF_b = PROF_now(); PROF_walk += std::chrono::duration<double>(PROF_b - PROF_a).count();
            // The wash: the seed's stored colour bytes at the shape opacity.
            path.clear();
            path.moveTo(cx + lengths[0] * cosK[0], cy + lengths[0] * sinK[0]);
            for (int k = 1; k <= N; ++k) {
                const int len = lengths[std::size_t(k % N)];
                path.lineTo(cx + len * cosK[std::size_t(k)], cy + len * sinK[std::size_t(k)]);
            }
            path.closeSubpath();
            const unsigned alpha = HasAlpha ? unsigned(roundEven(alphaOf(s) * q)) : opaqueAlpha;
            paint.color = QColor(redOf(s), greenOf(s), blueOf(s), int(alpha));
            canvas.drawPath(path, paint);
            auto PROF_c = PROF_now(); PROF_fill += std::chrono::duration<double>(PROF_c - PROF_b).count();

            if (!Preview && tickMs() - lastReport > 200) {
                lastReport = tickMs();
                ctx.ShowIntermediateResult(Dest, roundEven(double(i) / ShapeCount * 75));
                ctx.CheckCancellation();
                dstRows = rowTable(Dest); // the snapshot shares the pixels until we write again
                PROF_snap += std::chrono::duration<double>(PROF_now() - PROF_c).count();
            }
        }
    }

    auto PROF_t1 = PROF_now();
    fprintf(stderr, "PROF shapes %ld steps %ld loop %.3f walk %.3f fill %.3f snap %.3f\n", PROF_shapes, PROF_steps, std::chrono::duration<double>(PROF_t1 - PROF_t0).count(), PROF_walk, PROF_fill, PROF_snap);
    // Finishing chain.
    ctx.CheckCancellation();
    SimilaritySmoothSurface_MT(Dest, QImage(), 5, 30, 3, false, 1.2f, 5.0f, 0,
                               [&](float fraction) { report(75 + roundEven(fraction * 15)); });
    auto PROF_t2 = PROF_now();
    ctx.CheckCancellation();
    const QImage snapshot = Dest;
    VibrancePop(snapshot, Dest, 8, 5, 2, 40, 70, Preview);
    if (!Preview) ctx.runOnUiThread([&] { ctx.runner().host().redrawWorkspace(); });
    auto PROF_t3 = PROF_now();
    BlendSobelEdges(src, Dest, 5, 230, 10, 0, P5);
    auto PROF_t4 = PROF_now();
    ctx.CheckCancellation();
    SharpenSurface(Dest, 40);
    auto PROF_t5 = PROF_now();
    fprintf(stderr, "PROF smooth %.3f vib %.3f sobel %.3f sharpen %.3f\n", std::chrono::duration<double>(PROF_t2 - PROF_t1).count(), std::chrono::duration<double>(PROF_t3 - PROF_t2).count(), std::chrono::duration<double>(PROF_t4 - PROF_t3).count(), std::chrono::duration<double>(PROF_t5 - PROF_t4).count());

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
        for (int y = 0; y < h; ++y) {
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
    }
    fprintf(stderr, "PROF texture %.3f\n", std::chrono::duration<double>(PROF_now() - PROF_t5).count());
    report(101);
}

} // namespace pictavo

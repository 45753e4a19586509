// Oil pastel: randomly placed, randomly turned pastel strokes in 1001 steps from the largest stroke
// size to the smallest.
//
// For every stroke the spot where the canvas differs most from the picture is searched first (a few
// random groups of probe points); there several random brushes at random angles are tried, tinted
// with the picture's colour, and the one that removes the most colour error is kept when the gain
// clears a size-dependent threshold. Large strokes get the impasto relief. Everything happens on the
// destination at full resolution, one stroke after the other. Each run reseeds the generator from
// the clock's milliseconds, so it looks different every time (the seed takes 1000 values).
#include "effects/painting/oil_pastel.h"

#include "core/pixel.h"
#include "core/premultiplied.h"
#include "effects/effects.h"
#include "effects/painting/stamp_painting.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pictavo {

namespace {
constexpr int kPastelRelief = 35;
constexpr int kBigError = 2000; // a probe point this far off ends the search at once
} // namespace

PastelPlan pastelPlan(int P1, int P2, int P3, int P4, int P5, bool DoClear) {
    PastelPlan p{};
    // Sizes below 0 mean nothing; beyond 1000 they would only overflow.
    const int p2 = std::clamp(P2, 0, 1000);
    const int p1 = std::max(0, P1 >= P2 ? p2 - 5 : std::clamp(P1, 0, 1000));
    p.MinSize = p1 * 4 + 3;
    p.MaxSize = p2 * 4 + 3;
    p.reps = std::max(1, P3);
    p.q = std::max(1, P4);
    p.alpha = std::max(0.1f, float(P5) / 100.0f);
    if (!DoClear) p.MaxSize = (p.MaxSize * 2) / 3;
    p.MinSize = std::min(p.MinSize, p.MaxSize);
    return p;
}

int pastelStrokeSize(int s, const PastelPlan& p, int Half, RandomGenerator& rng) {
    int size;
    if (s >= 951) {
        size = p.MaxSize;
    } else {
        const double t = s / 950.0;
        size = roundHalfEven((p.MaxSize - p.MinSize + 1) * (t * t * t * t)) + p.MinSize;
        size += rng.Random(std::max(1, roundHalfEven(size * 0.2))) - roundHalfEven(size * 0.1);
    }
    if (size > Half) size = Half;
    if (size < p.MinSize) size = p.MinSize;
    return size;
}

namespace {

struct PastelRun {
    EffectContext& ctx;
    int W, H;
    bool DoClear;
    PastelPlan plan;
    std::vector<const TAlphaColor*> src;
    std::vector<TAlphaColor*> dest;
    std::vector<BrushMask> brushes;
    unsigned opacity; // stroke alpha in 0 .. 255
    int side, C;
    StampScratch scratch;

    void strokeAttempt(int s, int size, int lo, int hi, int B, int k, RandomGenerator& rng);
};

void PastelRun::strokeAttempt(int s, int size, int lo, int hi, int B, int k, RandomGenerator& rng) {
    ctx.CheckCancellation();

    // The spot: among groups of ten probes around random centres, the point with the largest error
    // (the first of equal ones), with the errors a third of the size away diagonally added in.
    const int p = std::max(1, size / 3);
    const int groups = std::clamp(B / 10, 1, 15);
    int bestE = -1, wx = 0, wy = 0;
    auto errorAt = [&](int x, int y) { return colorError(src[y][x], dest[y][x]); };
    for (int g = 0; g < groups && bestE <= kBigError; ++g) {
        const int cx = rng.Random(W - 20) + 10;
        const int cy = rng.Random(H - 20) + 10;
        for (int i = 0; i < 10; ++i) {
            const int x = cx + rng.Random(64) - 32;
            const int y = cy + rng.Random(64) - 32;
            if (x <= 0 || x >= W - 1 || y <= 0 || y >= H - 1 || alphaOf(src[y][x]) <= 9) continue;
            const TAlphaColor cv = dest[y][x];
            int e = errorAt(x, y);
            if (DoClear && s > 800 && redOf(cv) > 230 && greenOf(cv) > 230 && blueOf(cv) > 230) e *= 50;
            if (e > 20) {
                for (const auto& [ox, oy] :
                     {std::pair{-p, -p}, std::pair{p, -p}, std::pair{-p, p}, std::pair{p, p}}) {
                    const int qx = x + ox, qy = y + oy;
                    if (qx >= 0 && qx < W && qy >= 0 && qy < H) e += errorAt(qx, qy);
                }
            }
            if (e > bestE) {
                bestE = e;
                wx = x;
                wy = y;
            }
            if (e > kBigError) break;
        }
    }
    if (bestE < 0) return;

    // Trials: random brushes at random angles, scored on every k-th scratch row and column.
    const StampTint tint(src[wy][wx], opacity);
    const int T = size < 15 ? 1 : plan.q / 15 + 1;
    const std::int64_t enough = std::int64_t(size) * size * 20;
    const int penalty = size < 15 ? 5 : size < 40 ? 15 : 35;
    const int dx = wx - C, dy = wy - C;
    // Columns whose canvas position lies inside the picture, on the lattice lo + i k.
    const int c0 = std::max(lo, -dx), c1 = std::min(hi, W - 1 - dx);
    const int firstCol = c0 <= lo ? lo : lo + (c0 - lo + k - 1) / k * k;
    const int brushCount = int(brushes.size());
    bool found = false;
    std::int64_t bestScore = 0;
    int bestBrush = 0;
    double bestAngle = 0;
    for (int t = 0; t < T; ++t) {
        const int b = rng.Random(brushCount);
        const double a = rng.Random(360) * (std::numbers::pi / 180);
        if (b < 0 || b >= brushCount) continue;
        const Stamp stamp(brushes[std::size_t(b)], C, size, a, Sampling::High, tint);
        const QRect sb = stamp.bounds();
        TrialSums sums;
        for (int r = lo; r <= hi; r += k) {
            if (r % 50 == 0) ctx.CheckCancellation();
            const int y = dy + r;
            if (y < 0 || y >= H || r < sb.top() || r > sb.bottom()) continue;
            stamp.scoreRow(r, firstCol, c1, k, src[y] + dx, dest[y] + dx, !DoClear, sums);
        }
        // Over a kept canvas, a pixel that already matches the picture costs the penalty instead.
        std::int64_t score = sums.before - sums.after;
        if (!DoClear) score += sums.sameAfter - penalty * sums.sameCount;
        score *= std::int64_t(k) * k;
        if (!found || score > bestScore) {
            found = true;
            bestScore = score;
            bestBrush = b;
            bestAngle = a;
        }
        if (bestScore > enough) break;
    }
    if (!found) return;

    std::int64_t threshold =
        s < 501 ? std::int64_t(std::nearbyint(double(size) * size * 1.1 * ((s / 500.0) * 3 + 2)))
                : std::int64_t(std::nearbyint(double(size) * size * 2.5));
    if (!DoClear) threshold /= 2;
    if (bestScore <= threshold) return;
    Stamp(brushes[std::size_t(bestBrush)], C, size, bestAngle, Sampling::High, tint).drawInto(scratch);
    if (size > 29) ImpastoRelief(scratch, C, size, kPastelRelief, lo + 1, hi - 1);
    const QRect window =
        QRect(QPoint(lo, lo), QPoint(hi, hi)) & QRect(QPoint(-dx, -dy), QPoint(W - 1 - dx, H - 1 - dy));
    scratch.compositeOnto(dest.data(), dx, dy, window);
}

} // namespace

void NewRandomStrokes_BestOfN(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                              bool Preview, EffectContext& ctx) {
    ctx.CheckCancellation();
    RandomGenerator& rng = ctx.random();
    rng.setState(ctx.clockSeed() % 1000); // the millisecond of the clock

    const QImage source = toPremultiplied(Source);
    const int W = source.width(), H = source.height();
    if (W <= 99 || H <= 99 || Dest.isNull()) return;
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);

    // A preview paints only its share of the strokes the whole picture would get near it.
    float r = 1;
    if (Preview) {
        const QSize document = ctx.documentSource().size();
        if (document.width() > 0 && document.height() > 0)
            r = float(double(W) * H) / float(double(document.width()) * document.height());
    }

    const bool DoClear = startPaintingCanvas(Dest, Preview, ctx);
    const PastelPlan plan = pastelPlan(P1, P2, P3, P4, P5, DoClear);
    const int Half = std::min(W, H) / 2;
    const int side = std::max(370, roundHalfEven(std::min(plan.MaxSize, Half) * 1.6) + 20);

    PastelRun run{ctx,
                  W,
                  H,
                  DoClear,
                  plan,
                  rowTable(source),
                  rowTable(Dest),
                  {},
                  unsigned(std::lround(plan.alpha * 255.0f)),
                  side,
                  side / 2,
                  StampScratch(side)};
    {
        QImage sheet;
        int count = 0;
        readBrushSheet(ctx, sheet, count);
        for (const QImage& cell : readBrushCells(sheet, true))
            run.brushes.emplace_back(cell);
    }
    // A sheet without a usable cell paints nothing: the start canvas is the result.
    if (run.brushes.empty()) {
        if (!Preview)
            ctx.SafeUpdateProgress(101);
        else
            ctx.SafeUpdatePreview(Dest);
        return;
    }

    const int C = run.C;
    SnapshotPool snapshots;
    for (int s = 1000; s >= 0; --s) {
        ctx.CheckCancellation();
        const int size = pastelStrokeSize(s, plan, Half, rng);
        const int reach = roundHalfEven(size * 0.75) + 4;
        const int lo = std::max(1, C - reach), hi = std::min(side - 2, C + reach);
        int B = plan.q * 50;
        if (size < 0.75 * plan.MaxSize) B /= 2;
        if (size < 0.5 * plan.MaxSize) B /= 3;
        if (size < 0.25 * plan.MaxSize) B /= 2;
        B = std::max(1, B);
        const int k = size < 31 ? 1 : size <= 60 ? 2 : 4;
        const int extra = size < 50 ? std::clamp(((14000 / (size * size)) * 2 / 3 - 1) / 5, 0, 50) : 0;
        int R = plan.reps;
        if (size > 30) R = std::max(1, plan.reps / 2);
        if (size > 60) R = std::max(1, R / 3);

        for (int rep = 0; rep <= R; ++rep) {
            if (Preview && r < 1 && !(rng.RandomReal() <= 2 * double(r))) continue;
            for (int i = 0; i <= extra; ++i)
                run.strokeAttempt(s, size, lo, hi, B, k, rng);
            ctx.CheckCancellation();
        }

        if ((s + 10) % 50 == 0) {
            ctx.CheckCancellation();
            if (!Preview) {
                ctx.SafeUpdateProgress((1000 - s) / 10);
                if ((s + 10) % 100 == 0) {
                    const QImage TempImg = snapshots.take(Dest);
                    ctx.CheckCancellation();
                    ctx.ShowIntermediateResult(TempImg, -1);
                }
            } else {
                ctx.SafeUpdatePreview(Dest);
            }
        }
    }
    if (!Preview)
        ctx.SafeUpdateProgress(101);
    else
        ctx.SafeUpdatePreview(Dest);
}

} // namespace pictavo

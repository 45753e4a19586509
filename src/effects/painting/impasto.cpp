// Impasto brushstrokes: the picture repainted with textured bristle stamps, in layers from the
// largest brush to the smallest.
//
// At every candidate spot a few random brushes are tried at angles around the local edge direction,
// tinted with the picture's colour there; each trial is scored by the colour error it removes from
// a working canvas, and the best one is kept only when it removes enough. A kept stamp gets a relief
// shading (a lit and a shaded flank) and lands both on the working canvas, which every later
// decision reads, and on the destination at full resolution. Early layers visit spots on a jittered
// grid, the late ones pick them at random, mostly where the canvas is still far from the picture.
// Pictures above 1920000 pixels are decided at half resolution. Each layer is split into horizontal
// bands painted in parallel.
#include "effects/painting/impasto.h"

#include "core/large_buffer.h"
#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/random.h"
#include "core/raster.h"
#include "effects/effects.h"
#include "effects/painting/stamp_painting.h"
#include "effects/painting/stamp_queue.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace pictavo {

namespace {

constexpr int kImpastoStrength = 30;
constexpr double kSideStepAngle = 0.08726646259971647; // 5 degrees
constexpr int kMaxRefines = 100 / 10 + 2;              // RefineBase at quality 100
constexpr int kMaxSides = 2 * 4 + 1;                   // four side steps either way
// Trials of a spot worth sharing with the pool: samples scored in all (about 100 microseconds).
constexpr std::int64_t kSplitSamples = 20000;

// One trial's outcome: whether it was made (its brush exists), whether it removes enough error,
// its score and its angle.
struct Trial {
    bool tried = false, gains = false;
    std::int64_t score = 0;
    double angle = 0;
};

// Round of a real first cut to [lo, hi], so that huge parameters cannot overflow.
int roundClamped(double v, int lo, int hi) {
    return roundHalfEven(std::clamp(v, double(lo), double(hi)));
}

} // namespace

ImpastoPlan impastoPlan(int w, int h, int P1, int P2, int P3, int P4, int P5) {
    ImpastoPlan p{};
    p.MinBrush = roundClamped(P1 * 5.12, 3, 1024);
    p.MaxBrush = roundClamped(P2 * 5.12, p.MinBrush, 2048);
    p.GlobalOpacity = std::max(0.05f, float(clampInt(P5, 0, 100)) / 100.0f);
    p.q = clampInt(P4, 0, 100);
    p.P3 = clampInt(P3, 0, 100);
    p.RefineBase = p.q / 10 + 2;
    p.ScaleFactor = double(w) * h > 1920000 && p.q < 98 ? 2 : 1;
    p.WorkW = std::max(1, w / p.ScaleFactor);
    p.WorkH = std::max(1, h / p.ScaleFactor);
    p.LayerCount = clampInt(roundHalfEven(p.q / 25.0) * 4 + 8, 6, 18);
    p.ScratchSize = roundHalfEven(std::min(p.MaxBrush, std::min(p.WorkW, p.WorkH) / 2) * 1.5) + 256;
    p.ScratchCenter = p.ScratchSize / 2;
    return p;
}

ImpastoLayer impastoLayer(const ImpastoPlan& p, int L, bool DoClear) {
    ImpastoLayer l{};
    const double F = double(p.LayerCount - L) / std::max(p.LayerCount, 1);
    l.CurrentBrushSize = roundHalfEven((p.MaxBrush - p.MinBrush) * F * F * F * F) + p.MinBrush;
    l.WorkBrushSize = std::max(1, l.CurrentBrushSize / p.ScaleFactor);
    const int wbs = l.WorkBrushSize;
    l.IsStochastic = L > p.LayerCount * 0.7;
    l.ScanLimit = roundHalfEven(wbs * 0.7) + 2;
    l.SkipLimit = roundHalfEven((100 - p.q) * 0.45) + 20;
    l.SkipCheck = L == 0 && DoClear;
    l.Threshold = roundHalfEven(double(wbs) * wbs * 0.35);
    l.CheckStep = wbs > 80 ? 5 : wbs > 40 ? 4 : wbs > 20 ? 3 : wbs > 8 ? 2 : 1;
    if (wbs < 10) {
        l.CurrentRefineCount = 1;
        l.CurrentSideSteps = 0;
    } else if (wbs < 40) {
        l.CurrentRefineCount = std::max(1, p.RefineBase / 2);
        l.CurrentSideSteps = 1;
    } else {
        l.CurrentRefineCount = p.RefineBase;
        l.CurrentSideSteps = 4;
    }
    if (l.IsStochastic) {
        l.GridStep = 1;
        l.DensityLayers = 1;
    } else {
        l.GridStep = std::max(2, roundHalfEven(wbs * 0.8));
        l.DensityLayers = p.P3 >= 80 ? 3 : p.P3 >= 40 ? 2 : 1;
    }
    return l;
}

int impastoPhaseCount(int bandCount, int bandRows, int gapRows) {
    if (bandCount <= 1) return 1;
    if (bandRows <= 0) return bandCount;
    const int between = (std::max(0, gapRows) + bandRows - 1) / bandRows; // bands needed in between
    return std::min(bandCount, between + 1);
}

namespace {

// A block of the working canvas that is still far from the picture.
struct ErrorRegion {
    int x, y, width, height;
};

// A kept stamp at full resolution, waiting to be drawn onto Dest: brush, angle and tint colour of
// the stamp, its relief and cut window in scratch coordinates, and the offset (fx, fy) of the
// scratch on Dest. Or, with `snapshot` set, the copy of Dest into that picture at this point of
// the queue (its rect empty: it writes nothing a settle waits for).
struct DestStamp {
    int brush = 0;
    double angle = 0;
    TAlphaColor color = 0;
    int size = 0; // CurrentBrushSize
    int fx = 0, fy = 0;
    QRect window, rect;
    const QImage* snapshot = nullptr;
};
using DestQueue = StampQueue<DestStamp, std::function<void(const DestStamp&)>>;

// The state one run shares with its band workers: read only during a layer, apart from the two
// canvases, whose rows the band phases keep apart (see paintLayer).
struct ImpastoRun {
    const ImpastoPlan& plan;
    EffectContext& ctx;
    int w, h;
    std::vector<const TAlphaColor*> src; // working source rows
    std::vector<TAlphaColor*> canvas;    // working canvas rows
    std::vector<TAlphaColor*> dest;      // Dest rows
    GradientGrid grad;
    std::vector<BrushMask> brushes;
    std::vector<float> BrushAngles;
    unsigned opacity; // GlobalOpacity in 0 .. 255

    // Values of the current layer.
    ImpastoLayer layer{};
    int lo = 0, hi = 0;   // scoring window (scratch rows and columns)
    int lo2 = 0, hi2 = 0; // full-resolution window
    // Where the full-resolution stamps go when a second thread draws them (see the run); null:
    // each is drawn at once.
    DestQueue* destQueue = nullptr;
    // Whether a spot's trials may be shared with the pool (the layer runs as one band).
    bool splitTrials = false;

    void startLayer(int L, bool DoClear) {
        layer = impastoLayer(plan, L, DoClear);
        const int C = plan.ScratchCenter, S = plan.ScratchSize;
        lo = std::max(0, C - layer.ScanLimit);
        hi = std::min(S - 1, C + layer.ScanLimit);
        const int half2 = roundHalfEven(layer.CurrentBrushSize * 0.7) + 2;
        lo2 = std::max(0, C - half2);
        hi2 = std::min(S - 1, C + half2);
    }

    // Rows of other bands that must lie between two bands painting at once: a spot at row y reads
    // and writes working rows y - C + lo .. y - C + hi and full-resolution rows around y x
    // ScaleFactor by lo2 .. hi2.
    int gapRows() const {
        const int C = plan.ScratchCenter, SF = plan.ScaleFactor;
        const int reach = std::max(C - lo, hi - C);
        const int reach2 = std::max(C - lo2, hi2 - C);
        return std::max(2 * reach, (2 * reach2 + SF - 1) / SF);
    }

    void band(int b, int bandCount, int L, StampScratch& scratch) const;
    std::vector<ErrorRegion> BuildErrorRegions(int y0, int y1) const;
    void treatSpot(int x, int y, bool gridPass, RandomGenerator& rng, StampScratch& scratch) const;
    // The relief of a kept stamp of full-resolution size `CBS` in `scratch`.
    void relief(StampScratch& scratch, int CBS) const {
        const int C = plan.ScratchCenter;
        if (CBS > 15)
            ImpastoRelief(scratch, C, CBS, kImpastoStrength, std::max(1, C - CBS / 2 - 2),
                          std::min(plan.ScratchSize - 2, C + CBS / 2 + 2));
    }
    // The kept stamp at full resolution onto Dest (scale factor above 1).
    void drawDest(const DestStamp& k, StampScratch& scratch) const {
        const StampTint tint(k.color, opacity);
        Stamp(brushes[std::size_t(k.brush)], plan.ScratchCenter, k.size, k.angle, Sampling::Medium, tint)
            .drawInto(scratch);
        relief(scratch, k.size);
        scratch.compositeOnto(dest.data(), k.fx, k.fy, k.window);
    }
};

std::vector<ErrorRegion> ImpastoRun::BuildErrorRegions(int y0, int y1) const {
    std::vector<ErrorRegion> regions;
    const int D = std::max(32, layer.WorkBrushSize);
    const int W = plan.WorkW;
    for (int by = y0; by < y1; by += D) {
        for (int bx = 0; bx < W; bx += D) {
            // Measured inside the band only: the rows below belong to a band that may be painting.
            std::int64_t sum = 0, count = 0;
            for (int y = (by + 3) / 4 * 4; y < std::min(by + D, y1); y += 4) {
                const TAlphaColor* s = src[y];
                const TAlphaColor* c = canvas[y];
                for (int x = (bx + 3) / 4 * 4; x < std::min(bx + D, W); x += 4) {
                    sum += std::abs(int(redOf(s[x])) - int(redOf(c[x]))) +
                           std::abs(int(greenOf(s[x])) - int(greenOf(c[x]))) +
                           std::abs(int(blueOf(s[x])) - int(blueOf(c[x])));
                    ++count;
                }
            }
            if (count > 0 && sum > std::int64_t(layer.SkipLimit) * count) regions.push_back({bx, by, D, D});
        }
    }
    return regions;
}

void ImpastoRun::band(int b, int bandCount, int L, StampScratch& scratch) const {
    const int W = plan.WorkW, H = plan.WorkH;
    const int R = H / bandCount;
    const int y0 = b * R;
    const int y1 = b == bandCount - 1 ? H : y0 + R;
    // Each band and layer draws from a generator of its own, whatever thread runs it.
    RandomGenerator rng = ctx.random().derived(std::uint32_t(L) * 1024u + std::uint32_t(b));
    const std::vector<ErrorRegion> regions =
        layer.IsStochastic ? BuildErrorRegions(y0, y1) : std::vector<ErrorRegion>();

    for (int pass = 1; pass <= layer.DensityLayers; ++pass) {
        if (ctx.IsEffectCancelled()) return;
        if (!layer.IsStochastic) {
            const int G = layer.GridStep;
            int ox = 0, oy = 0;
            if (pass >= 2) {
                ox = rng.Random(G);
                oy = rng.Random(G);
            }
            int y = y0 + rng.Random(G / 2) + oy;
            int x = rng.Random(G / 2) + ox;
            while (y < y1) {
                if (x >= W) {
                    y += G;
                    x = rng.Random(G / 2);
                    continue; // a start beyond a narrow picture wraps again
                }
                if (ctx.IsEffectCancelled()) return;
                treatSpot(x, y, true, rng, scratch);
                x += G;
            }
        } else {
            const double density = std::pow(plan.P3 / 100.0, 2) * 8 + 0.002;
            const double wbs = layer.WorkBrushSize;
            const std::int64_t target = std::int64_t(std::clamp(
                std::nearbyint(double(W) * (y1 - y0) / std::max(1.0, wbs * wbs) * density), 1.0, 100000.0));
            std::int64_t draws = 0, accepted = 0;
            while (draws < 20 * target && accepted < target) {
                ++draws;
                int x, y;
                const bool inRegion = !regions.empty() && rng.Random(100) < 80;
                if (inRegion) {
                    const ErrorRegion& r = regions[std::size_t(rng.Random(int(regions.size())))];
                    x = r.x + rng.Random(std::max(1, r.width));
                    y = r.y + rng.Random(std::max(1, r.height));
                } else {
                    y = y0 + rng.Random(y1 - y0);
                    x = rng.Random(W);
                }
                if (y < y0 || y >= y1 || x < 0 || x >= W) continue;
                const int e = colorError(src[y][x], canvas[y][x]);
                const int m = grad.at(x * grad.width / W, y * grad.height / H).Magnitude;
                int value = m;
                if (!inRegion) {
                    if (e > layer.SkipLimit + 20)
                        value = 300;
                    else if (e > layer.SkipLimit && m < 100)
                        value = 120;
                    if (e < layer.SkipLimit && m < 20) value = 5;
                } else {
                    value = e < 31 ? 100 : 300;
                }
                if (rng.Random(255) < std::clamp(value, 0, 255)) {
                    ++accepted;
                    if (ctx.IsEffectCancelled()) return;
                    treatSpot(x, y, false, rng, scratch);
                }
            }
        }
    }
}

void ImpastoRun::treatSpot(int x, int y, bool gridPass, RandomGenerator& rng, StampScratch& scratch) const {
    const int W = plan.WorkW, H = plan.WorkH, C = plan.ScratchCenter, SF = plan.ScaleFactor;
    const TAlphaColor c = src[y][x];
    if (alphaOf(c) < 10) return;
    if (gridPass && !layer.SkipCheck && colorError(c, canvas[y][x]) < layer.SkipLimit) return;

    double base;
    const TGradientInfo& cell = grad.at(x * grad.width / W, y * grad.height / H);
    if (cell.Magnitude < 16)
        base = rng.RandomReal() * 2 * std::numbers::pi;
    else
        base = cell.Angle + std::numbers::pi / 2;

    const StampTint tint(c, opacity);

    // The scoring window, cut to the working canvas; samples on multiples of CheckStep.
    const int ry0 = std::max(lo, C - y), ry1 = std::min(hi, C + H - 1 - y);
    const int rx0 = std::max(lo, C - x), rx1 = std::min(hi, C + W - 1 - x);
    if (ry0 > ry1 || rx0 > rx1) return;
    const int k = layer.CheckStep;
    const int firstRow = (ry0 + k - 1) / k * k, firstCol = (rx0 + k - 1) / k * k;
    const int dx = x - C, dy = y - C;

    // The trials: a brush drawn for each refinement, tried at every side step. Their scores depend
    // only on the canvas, which no trial writes, so they may be computed in any order and on any
    // thread; the brushes are drawn first, in the order the loop would draw them, and the best is
    // chosen in trial order (the first of equal scores wins).
    const int refines = layer.CurrentRefineCount, sides = 2 * layer.CurrentSideSteps + 1;
    const int brushCount = int(brushes.size());
    std::array<int, kMaxRefines> kbs{};
    for (int t = 0; t < refines; ++t)
        kbs[std::size_t(t)] = rng.Random(brushCount);
    std::array<Trial, kMaxRefines * kMaxSides> trials{};
    auto score = [&](int t) {
        const int kb = kbs[std::size_t(t)];
        if (kb < 0 || kb >= brushCount || brushes[std::size_t(kb)].isNull()) return;
        for (int si = 0; si < sides; ++si) {
            const double a =
                base - BrushAngles[std::size_t(kb)] + (si - layer.CurrentSideSteps) * kSideStepAngle;
            const Stamp stamp(brushes[std::size_t(kb)], C, layer.WorkBrushSize, a, Sampling::Medium, tint);
            TrialSums sums;
            const QRect sb = stamp.bounds();
            const int rowStart = sb.top() > firstRow ? (sb.top() + k - 1) / k * k : firstRow;
            for (int r = rowStart; r <= std::min(ry1, sb.bottom()); r += k) {
                stamp.scoreRow(r, firstCol, rx1, k, src[dy + r] + dx, canvas[dy + r] + dx, false, sums);
            }
            const std::int64_t gain = sums.before - sums.after;
            const std::int64_t avg = sums.count ? sums.after / sums.count : 2147483647;
            trials[std::size_t(t * sides + si)] = Trial{true, gain > layer.Threshold, gain - 2 * avg, a};
        }
    };
    // Large trials are shared with the pool (the run's thread takes its part too); a sample costs
    // a few nanoseconds, a hand-over some microseconds.
    const std::int64_t samples = std::int64_t((ry1 - firstRow) / k + 1) * ((rx1 - firstCol) / k + 1);
    if (splitTrials && refines > 1 && samples * refines * sides >= kSplitSamples)
        parallelForEach(refines, score);
    else
        for (int t = 0; t < refines; ++t)
            score(t);

    bool found = false;
    std::int64_t bestScore = 0;
    int bestBrush = 0;
    double bestAngle = 0;
    for (int t = 0; t < refines; ++t) {
        for (int si = 0; si < sides; ++si) {
            const Trial& trial = trials[std::size_t(t * sides + si)];
            if (!trial.tried) break;
            if (trial.gains && (!found || trial.score > bestScore)) {
                found = true;
                bestScore = trial.score;
                bestBrush = kbs[std::size_t(t)];
                bestAngle = trial.angle;
            }
        }
    }
    if (!found) return;

    // The winner on the working canvas: the whole cut window, not only the sampled pixels.
    const BrushMask& brush = brushes[std::size_t(bestBrush)];
    const int CBS = layer.CurrentBrushSize;
    Stamp(brush, C, layer.WorkBrushSize, bestAngle, Sampling::Medium, tint).drawInto(scratch);
    relief(scratch, CBS);
    scratch.compositeOnto(canvas.data(), dx, dy, QRect(QPoint(rx0, ry0), QPoint(rx1, ry1)));

    // The same brush at full resolution onto Dest. At scale 1 that stamp, its relief and its cut
    // window are the ones just drawn. No decision reads Dest, so at a larger scale the queue's
    // thread may draw it later, as long as the stamps land on Dest in the order they were kept.
    const int fx = x * SF - C, fy = y * SF - C;
    const QRect window =
        QRect(QPoint(lo2, lo2), QPoint(hi2, hi2)) & QRect(QPoint(-fx, -fy), QPoint(w - 1 - fx, h - 1 - fy));
    if (SF != 1) {
        const DestStamp k{bestBrush, bestAngle, c, CBS, fx, fy, window, window.translated(fx, fy)};
        if (destQueue)
            destQueue->add(k);
        else
            drawDest(k, scratch);
        return;
    }
    scratch.compositeOnto(dest.data(), fx, fy, window);
}

} // namespace

void SystematicPaintingInBands(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                               bool Preview, EffectContext& ctx, int ThreadCount) {
    if (Source.isNull() || Dest.isNull()) return;
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);
    const bool DoClear = startPaintingCanvas(Dest, Preview, ctx);

    const QImage source = toPremultiplied(Source);
    const int w = source.width(), h = source.height();
    if (w <= 49 || h <= 49) return;
    const ImpastoPlan plan = impastoPlan(w, h, P1, P2, P3, P4, P5);
    const int WorkW = plan.WorkW, WorkH = plan.WorkH;
    ThreadCount = std::max(1, ThreadCount);

    // Working source (TempImg), working canvas, edge directions.
    // On 2 MiB pages where large: the trials read them a whole row apart.
    auto surface = [](int width, int height) {
        QImage image = makeLargeSurfaceUninitialised(width, height);
        if (image.isNull()) return makeSurface(width, height);
        image.fill(0);
        return image;
    };
    QImage TempImg = surface(WorkW, WorkH);
    QImage WorkCanvas = surface(WorkW, WorkH);
    if (TempImg.isNull() || WorkCanvas.isNull()) return;
    drawImageRect(TempImg, source, QRectF(source.rect()), QRectF(0, 0, WorkW, WorkH), Sampling::Medium);
    if (!DoClear)
        drawImageRect(WorkCanvas, Dest, QRectF(Dest.rect()), QRectF(0, 0, WorkW, WorkH), Sampling::Medium);
    const int GradW = std::min(WorkW, 256);
    const int GradH = std::max(1, roundHalfEven(WorkH * (double(GradW) / std::max(WorkW, 1))));

    ImpastoRun run{plan, ctx, w, h, {}, {}, {}, buildGradientGrid(TempImg, GradW, GradH), {}, {}, 0};
    run.opacity = unsigned(std::lround(plan.GlobalOpacity * 255.0f));

    // Exactly GlobalBrushCount cells in cell order, without the visibility test; cells outside
    // the sheet stay null and are skipped.
    {
        QImage BrushSheet;
        int kBrushCount = 0;
        readBrushSheet(ctx, BrushSheet, kBrushCount);
        const std::vector<QImage> cells =
            readBrushCells(BrushSheet, false, std::clamp(kBrushCount, 0, kMaxComposedBrushes));
        for (const QImage& cell : cells) {
            run.brushes.emplace_back(cell);
            run.BrushAngles.push_back(BrushOrientation(cell));
        }
    }
    // Without a single brush image nothing can be painted: the start canvas is the result.
    const bool anyBrush =
        std::any_of(run.brushes.begin(), run.brushes.end(), [](const BrushMask& m) { return !m.isNull(); });
    if (!anyBrush) {
        if (!Preview) ctx.ShowIntermediateResult(Dest.copy(), 101);
        return;
    }

    run.src = rowTable(std::as_const(TempImg));
    run.canvas = rowTable(WorkCanvas);
    run.dest = rowTable(Dest);

    // Stamps of neighbouring bands may overlap. Bands therefore run in phases: band b in phase
    // b mod k, with k chosen per layer so that at least a stamp's full reach (both ways) of other
    // bands' rows separates two bands of a phase. Bands of a phase touch disjoint rows of both
    // canvases, so they run at once without locks, and every kept stamp is composited exactly once,
    // by its own band. Each band draws from its own generator, so the picture is the same whatever
    // runs the phases (threads or one thread in order); it is the picture of a run in which each
    // band waits for the bands of earlier phases, one of the schedules bands painting all at once
    // could take.
    std::vector<StampScratch> scratches; // one per band of a phase, reused by every layer
    SnapshotPool snapshots;
    // A layer's snapshot being copied on the queue's thread while the next layer is decided, and
    // its progress; shown at the end of that next layer. Outlives the queue, which may still copy.
    QImage pending;
    int pendingProgress = 0;
    scratches.reserve(std::size_t(ThreadCount));
    // With one band the layer keeps one core busy; the full-resolution stamps, which no decision
    // reads, are then drawn on a second thread meanwhile.
    std::optional<DestQueue> destQueue;
    if (plan.ScaleFactor != 1 && ThreadCount == 1 && parallelThreadCount() > 1 && !inSerialScope()) {
        auto destScratch = std::make_shared<StampScratch>(plan.ScratchSize);
        destQueue.emplace(
            [&run, destScratch](const DestStamp& k) {
                if (!k.snapshot) {
                    run.drawDest(k, *destScratch);
                    return;
                }
                SnapshotPool::fill(*k.snapshot, run.dest.data());
            },
            true);
        run.destQueue = &*destQueue;
    }
    run.splitTrials = ThreadCount == 1 && parallelThreadCount() > 1 && !inSerialScope();

    const int LayerCount = plan.LayerCount;
    for (int L = 0; L <= LayerCount; ++L) {
        if (ctx.IsEffectCancelled()) {
            ctx.EndProgress();
            return;
        }
        run.startLayer(L, DoClear);
        const int k = impastoPhaseCount(ThreadCount, WorkH / ThreadCount, run.gapRows());
        const int perPhase = (ThreadCount + k - 1) / k;
        while (int(scratches.size()) < perPhase)
            scratches.emplace_back(plan.ScratchSize);
        for (int phase = 0; phase < k; ++phase) {
            const int count = (ThreadCount - phase + k - 1) / k;
            parallelForEach(
                count, [&](int j) { run.band(phase + j * k, ThreadCount, L, scratches[std::size_t(j)]); });
        }
        if (destQueue) destQueue->settleAll();

        if (Preview) {
            ctx.SafeUpdatePreview(Dest);
            continue;
        }
        const int Progress = roundHalfEven(L * 100.0 / std::max(LayerCount, 1));
        // The queue drew the previous layer's snapshot before this layer's stamps.
        if (!pending.isNull()) ctx.ShowIntermediateResult(std::exchange(pending, QImage()), pendingProgress);
        if (destQueue && L < LayerCount) {
            // Copied on the queue's thread: the next layer's decisions need not wait for it.
            pending = snapshots.reserve(Dest);
            pendingProgress = Progress;
            DestStamp copy;
            copy.snapshot = &pending;
            destQueue->add(copy);
        } else {
            ctx.ShowIntermediateResult(snapshots.take(Dest), Progress);
        }
    }
    if (!Preview) ctx.ShowIntermediateResult(snapshots.take(Dest), 101);
}

void SystematicPainting(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview, EffectContext& ctx) {
    // One band per logical processor but one, as the look was tuned with, unless the run pins the
    // count (a recipe replays the count its run used, so the picture is the same on any machine).
    SystematicPaintingInBands(Source, Dest, P1, P2, P3, P4, P5, Preview, ctx,
                              ctx.bandCount(std::max(1, parallelThreadCount() - 1)));
}

} // namespace pictavo

// Watercolor splashes: brush splashes from the watercolour sheet in 11 to 15 layers of shrinking
// size.
//
// Each splash is turned along the local edge direction of the picture (with up to 20 degrees of
// play either way), tinted with the picture's colour, and painted only when it brings the canvas
// closer to the picture by more than a size-dependent amount. The first, largest layers visit the
// picture on a jittered grid; the later ones pick random spots where the canvas still differs most
// from the picture. Large splashes get the impasto relief.
#include "effects/painting/watercolor_splashes.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "core/premultiplied.h"
#include "core/random.h"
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
constexpr int kScratchSide = 778; // 768 + 10: the largest turned splash (512) fits
constexpr int kCentre = 389;
constexpr int kSplashRelief = 20;
constexpr std::int64_t kFixedScore = 100000; // first layer over a cleared canvas: no evaluation
constexpr int kMaxPicks = 30;                // the most random picks of a spot (see splashPlan)
} // namespace

SplashPlan splashPlan(int P1, int P2, int P3, int P4, int P5, bool DoClear) {
    SplashPlan p{};
    const int p1 = std::clamp(P1, 0, 1000), p2 = std::clamp(P2, 0, 1000);
    p.MinBrush = clampInt(roundHalfEven(p1 * 5.12), 3, 512);
    p.MaxBrush = std::min(roundHalfEven(std::max(p1, p2) * 5.12), 512);
    if (!DoClear) p.MaxBrush = (p.MaxBrush * 2) / 3;
    if (p.MinBrush > p.MaxBrush) p.MinBrush = p.MaxBrush;
    p.density = float(std::max(1, P3)) / 15.0f + 0.8f;
    const int q = std::clamp(P4, -1000, 1000);
    p.q = q;
    p.trials = q < 20 ? 1 : q < 50 ? 2 : q < 70 ? 3 : q < 90 ? 5 : 8;
    p.picks = q > 80 ? 30 : q > 50 ? 20 : 10;
    p.L = std::max(1, roundHalfEven((q / 100.0) * 4) + 10);
    p.earlyStop = q < 75;
    p.alpha = std::max(0.1f, float(P5) / 100.0f);
    return p;
}

SplashLayer splashLayer(const SplashPlan& p, int i, bool DoClear) {
    SplashLayer l{};
    const float F = float(p.L - i) / float(p.L);
    l.size = roundHalfEven((p.MaxBrush - p.MinBrush) * double(F * F * F)) + p.MinBrush;
    l.half = roundHalfEven(l.size * 0.7) + 2;
    l.lo = std::max(0, kCentre - l.half);
    l.hi = std::min(kScratchSide - 1, kCentre + l.half);
    const double t = double(p.MaxBrush - l.size) / std::max(1, p.MaxBrush - p.MinBrush);
    l.S = std::max(2, roundHalfEven(t * 50) + (p.q > 70 ? -7 : 3));
    if (!DoClear) l.S /= 2;
    l.A = roundHalfEven(double(l.size) * l.size * 0.1);
    if (!DoClear) l.A /= 4;
    l.k = l.size > 50 ? 4 : l.size > 30 ? 3 : 2;
    l.grid = F > 0.87f;
    return l;
}

namespace {

// A kept splash waiting to be drawn: its brush, angle, size and tint colour, the offset (dx, dy) of
// the scratch on the canvas, the window (scratch coordinates) it is cut to, and the canvas pixels
// it can write.
struct Splash {
    int brush = 0;
    double angle = 0;
    int size = 0;
    TAlphaColor color = 0;
    int dx = 0, dy = 0;
    QRect window, rect;
    // In a PrestampQueue: the slot's own scratch (kept from one use of the slot to the next), into
    // which the run has drawn the stamp; the relief and the compositing are left to the drawer.
    std::shared_ptr<StampScratch> stamped;
    // In a SplashQueue: when set, not a splash but the copy of the canvas into that picture at
    // this point of the queue (its rect empty: it writes nothing a settle waits for).
    const QImage* snapshot = nullptr;
};
using SplashQueue = StampQueue<Splash, std::function<void(const Splash&)>>;
// The first layer over a cleared canvas: the run draws each stamp into a slot's scratch and the
// drawer adds the relief and composites it. Few slots, so that their scratches stay in the cache.
using PrestampQueue = StampQueue<Splash, std::function<void(const Splash&)>,
                                 StampQueueTuning{.capacity = 2, .batch = 1, .room = 1}>;

struct SplashRun {
    EffectContext& ctx;
    int W, H;
    bool DoClear;
    SplashPlan plan;
    std::vector<const TAlphaColor*> src;
    std::vector<TAlphaColor*> canvas;
    GradientGrid grad;
    std::vector<BrushMask> brushes;
    std::vector<float> BrushAngles;
    unsigned opacity; // splash alpha in 0 .. 255
    StampScratch scratch{kScratchSide};
    // Where kept splashes go when a second thread draws them; null: each is drawn at once.
    SplashQueue* queue = nullptr;
    // Where the first layer's splashes go over a cleared canvas, while it runs (see PrestampQueue).
    PrestampQueue* prestamp = nullptr;

    // The canvas pixel (x, y), once no queued splash can still change it.
    TAlphaColor canvasAt(int x, int y) {
        if (queue) queue->settle(x, y);
        return canvas[y][x];
    }
    void draw(const Splash& k, StampScratch& onto) const;
    void stamp(const Splash& k, StampScratch& onto) const;
    void finish(const Splash& k, StampScratch& onto) const;
    void treatSpot(int x, int y, const SplashLayer& layer, bool fixedScore, RandomGenerator& rng);
};

void SplashRun::treatSpot(int x, int y, const SplashLayer& layer, bool fixedScore, RandomGenerator& rng) {
    const TAlphaColor c = src[y][x];
    const TGradientInfo& cell = grad.at(std::clamp(x * grad.width / W, 0, grad.width - 1),
                                        std::clamp(y * grad.height / H, 0, grad.height - 1));
    float base;
    if (cell.Magnitude < 16)
        base = float(rng.Random(360)) * std::numbers::pi_v<float> / 180.0f;
    else
        base = cell.Angle + std::numbers::pi_v<float> / 2;

    const StampTint tint(c, opacity);
    const int size = layer.size, k = layer.k;
    const int dx = x - kCentre, dy = y - kCentre;
    // Window rows and columns on multiples of k whose canvas position lies inside the picture.
    const int c0 = std::max(layer.lo, -dx), c1 = std::min(layer.hi, W - 1 - dx);
    const int r0 = std::max(layer.lo, -dy), r1 = std::min(layer.hi, H - 1 - dy);
    const int firstCol = (c0 + k - 1) / k * k;
    const int brushCount = int(brushes.size());
    const int trials = plan.trials + (size > 40 ? 2 : 0);
    const std::int64_t A = layer.A;

    bool found = false;
    std::int64_t bestScore = 0;
    int bestBrush = 0;
    double bestAngle = 0;
    for (int t = 0; t < trials; ++t) {
        const int b = rng.Random(brushCount);
        if (b < 0 || b >= brushCount) continue;
        const double a =
            double(base) - BrushAngles[std::size_t(b)] + (rng.Random(40) - 20) * (std::numbers::pi / 180);
        std::int64_t score = kFixedScore;
        if (!fixedScore) {
            if (t == 0 && queue && r0 <= r1 && c0 <= c1)
                queue->settle(QRect(QPoint(c0, r0), QPoint(c1, r1)).translated(dx, dy));
            const Stamp stamp(brushes[std::size_t(b)], kCentre, size, a, Sampling::Medium, tint);
            const QRect sb = stamp.bounds();
            TrialSums sums;
            const int first = std::max(r0, sb.top());
            const int rowEnd = std::min(r1, sb.bottom());
            const int px0 = std::max(firstCol, sb.left()) + dx, px1 = std::min(c1, sb.right()) + dx;
            const int rowStart = (first + k - 1) / k * k;
            for (int r = rowStart; r <= rowEnd && r < rowStart + 2 * k; r += k) {
                prefetchPixels(src[dy + r], px0, px1);
                prefetchPixels(canvas[dy + r], px0, px1);
            }
            for (int r = rowStart; r <= rowEnd; r += k) {
                if (r + 2 * k <= rowEnd) {
                    prefetchPixels(src[dy + r + 2 * k], px0, px1);
                    prefetchPixels(canvas[dy + r + 2 * k], px0, px1);
                }
                stamp.scoreRow(r, firstCol, c1, k, src[dy + r] + dx, canvas[dy + r] + dx, false, sums);
            }
            score = sums.before - sums.after;
            // Spots that are already close to the picture are left alone.
            if (sums.count > 0 && sums.before / sums.count < layer.S) score -= kFixedScore;
        }
        if (!found || score > bestScore) {
            found = true;
            bestScore = score;
            bestBrush = b;
            bestAngle = a;
        }
        if (plan.earlyStop && score > 2 * A) break;
    }
    if (!found || bestScore <= A) return;

    Splash kept{bestBrush, bestAngle, size, c, dx, dy, {}, {}, {}, nullptr};
    if (r0 <= r1 && c0 <= c1) {
        kept.window = QRect(QPoint(c0, r0), QPoint(c1, r1));
        kept.rect = kept.window.translated(dx, dy);
    }
    if (fixedScore && prestamp) {
        // The decisions of this layer read no canvas, so the run has nothing to wait for: it draws
        // the stamp itself and leaves the drawer the rest.
        prestamp->emplace([&](Splash& slot) {
            std::shared_ptr<StampScratch> own = std::move(slot.stamped);
            slot = kept;
            if (!own) own = std::make_shared<StampScratch>(kScratchSide);
            stamp(slot, *own);
            slot.stamped = std::move(own);
        });
    } else if (queue) {
        queue->add(kept);
    } else {
        draw(kept, scratch);
    }
}

void SplashRun::draw(const Splash& k, StampScratch& onto) const {
    stamp(k, onto);
    finish(k, onto);
}

void SplashRun::stamp(const Splash& k, StampScratch& onto) const {
    const StampTint tint(k.color, opacity);
    Stamp(brushes[std::size_t(k.brush)], kCentre, k.size, k.angle, Sampling::Medium, tint).drawInto(onto);
}

void SplashRun::finish(const Splash& k, StampScratch& onto) const {
    const int size = k.size;
    if (size > 14)
        ImpastoRelief(onto, kCentre, size, kSplashRelief, std::max(1, kCentre - size / 2 - 2),
                      std::min(kScratchSide - 2, kCentre + size / 2 + 2));
    if (!k.window.isEmpty()) onto.compositeOnto(canvas.data(), k.dx, k.dy, k.window);
}

} // namespace

void NewDirectionalStrokesgood(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                               bool Preview, EffectContext& ctx) {
    ctx.CheckCancellation();
    const QImage source = toPremultiplied(Source);
    const int W = source.width(), H = source.height();
    if (W <= 9 || H <= 9 || Dest.isNull()) return;
    if (Dest.format() != kPremultiplied) Dest.convertTo(kPremultiplied);

    const bool DoClear = startPaintingCanvas(Dest, Preview, ctx);
    SnapshotPool snapshots;
    if (!Preview) ctx.ShowIntermediateResult(snapshots.take(Dest), 1);
    const SplashPlan plan = splashPlan(P1, P2, P3, P4, P5, DoClear);

    // A very wide picture would otherwise get a grid of no rows.
    const int GradW = std::min(W, 256);
    const int GradH = std::max(1, roundHalfEven(H * (double(GradW) / W)));
    // On a large picture a second thread draws the kept splashes (see below), and the run reads
    // the picture and paints the canvas on copies on 2 MiB pages: the picks and the splashes land
    // all over them (see CanvasCopy).
    const bool threaded = parallelThreadCount() > 1 && !inSerialScope() && std::int64_t(W) * H >= 1000000;
    const QImage largeSource = threaded ? copyToLargePages(source) : QImage();
    CanvasCopy work(Dest, threaded);
    SplashRun run{ctx,
                  W,
                  H,
                  DoClear,
                  plan,
                  rowTable(largeSource.isNull() ? source : largeSource),
                  rowTable(work.canvas()),
                  buildGradientGrid(source, GradW, GradH),
                  {},
                  {},
                  unsigned(std::lround(plan.alpha * 255.0f))};
    {
        QImage sheet;
        int count = 0;
        readBrushSheet(ctx, sheet, count);
        for (const QImage& cell : readBrushCells(sheet, true)) {
            run.brushes.emplace_back(cell);
            run.BrushAngles.push_back(brushAxisAngle(cell, 21, 1000));
        }
    }
    // A sheet without a usable cell paints nothing: the start canvas is the result.
    if (run.brushes.empty()) {
        if (!Preview) ctx.ShowIntermediateResult(Dest.copy(), 101);
        return;
    }

    // A layer's snapshot being copied on the queue's thread while the next layer is decided, and its
    // progress; shown at the end of that next layer. Outlives the queue, which may still copy.
    QImage pending;
    int pendingProgress = 0;
    // On a large picture a second thread draws the kept splashes while the next ones are decided;
    // a decision first waits for the queued splashes over the canvas pixels it reads. It copies the
    // layers' snapshots too.
    std::optional<SplashQueue> queue;
    if (threaded) {
        auto scratch = std::make_shared<StampScratch>(kScratchSide);
        queue.emplace(
            [&run, scratch](const Splash& k) {
                if (!k.snapshot) {
                    run.draw(k, *scratch);
                    return;
                }
                SnapshotPool::fill(*k.snapshot, run.canvas.data());
            },
            true);
        run.queue = &*queue;
    }

    RandomGenerator& rng = ctx.random();
    const int L = plan.L;
    for (int i = 0; i <= L; ++i) {
        ctx.CheckCancellation();
        const SplashLayer layer = splashLayer(plan, i, DoClear);
        // A splash below one pixel (minimum and maximum size 0) covers nothing.
        if (layer.size >= 1) {
            if (layer.grid) {
                const bool fixedScore = i == 0 && DoClear;
                std::optional<PrestampQueue> prestamp;
                if (fixedScore && queue) {
                    prestamp.emplace([&run](const Splash& k) { run.finish(k, *k.stamped); }, true);
                    run.prestamp = &*prestamp;
                }
                const int g = std::max(1, roundHalfEven(layer.size / double(plan.density)));
                for (int y = rng.Random(g); y < H; y += g) {
                    ctx.CheckCancellation(); // small splashes make long grid rows
                    for (int x = rng.Random(g); x < W; x += g)
                        run.treatSpot(x, y, layer, fixedScore, rng);
                }
                // Its splashes are all drawn before the next layer reads the canvas.
                run.prestamp = nullptr;
                if (prestamp) prestamp->settleAll();
            } else {
                const int repeats = int(std::clamp(
                    std::nearbyint(double(W) * H * 3 / (double(layer.size) * layer.size)), 200.0, 30000.0));
                for (int n = 0; n < repeats; ++n) {
                    ctx.CheckCancellation();
                    // The picks land anywhere in a large picture: all of them are drawn and their
                    // pixels asked for before the first is read.
                    std::array<int, kMaxPicks> xs{}, ys{};
                    const int picks = std::min(plan.picks, kMaxPicks);
                    for (int j = 0; j < picks; ++j) {
                        xs[std::size_t(j)] = rng.Random(W);
                        ys[std::size_t(j)] = rng.Random(H);
                        __builtin_prefetch(run.src[std::size_t(ys[std::size_t(j)])] + xs[std::size_t(j)]);
                        __builtin_prefetch(run.canvas[std::size_t(ys[std::size_t(j)])] + xs[std::size_t(j)]);
                    }
                    int bestE = -1, bx = 0, by = 0;
                    for (int j = 0; j < picks; ++j) {
                        const int x = xs[std::size_t(j)], y = ys[std::size_t(j)];
                        const int e = colorError(run.src[y][x], run.canvasAt(x, y));
                        if (e > bestE) {
                            bestE = e;
                            bx = x;
                            by = y;
                        }
                    }
                    if (bestE >= layer.S) run.treatSpot(bx, by, layer, false, rng);
                }
            }
        }
        if (queue) queue->settleAll();
        if (i == L) work.copyBack(); // the last layer is painted: Dest is read from here on
        if (!Preview) {
            const int Progress = std::min(100, roundHalfEven((i + 1) / double(L + 1) * 100) + 1);
            // The queue copied the previous layer's snapshot before this layer's splashes.
            if (!pending.isNull())
                ctx.ShowIntermediateResult(std::exchange(pending, QImage()), pendingProgress);
            if (queue && i < L) {
                // Copied on the queue's thread: the next layer's decisions need not wait for it.
                pending = snapshots.reserve(Dest);
                pendingProgress = Progress;
                Splash copy;
                copy.snapshot = &pending;
                queue->add(copy);
            } else {
                ctx.ShowIntermediateResult(snapshots.take(Dest), Progress);
            }
        }
    }
    if (!Preview) ctx.ShowIntermediateResult(snapshots.take(Dest), 101);
}

} // namespace pictavo

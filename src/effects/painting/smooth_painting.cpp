// Smooth painting: the picture repainted with one brush mark in seven orientations.
//
// For every pixel the orientation is found under which the mark's footprint covers the most
// uniform colour (the mean colour there becomes the stroke's colour); the gradient and the local
// contrast decide which orientations are tried. On a coarse grid the best-matching pixel of each
// window becomes a stroke; the strokes are stamped from the worst match to the best, so the best
// ones end on top. A cycle is four such passes over a white silhouette of the picture, with a
// gap-filling step before the second pass and a speckle clean-up at the end; further cycles repaint
// the previous cycle's result.
//
// This file holds the cycle and the steps between passes (gap filling, speckle clean-up); the
// matching is in smooth_matching.cpp, the selection, order and stamping of strokes in
// smooth_strokes.cpp.
#include "effects/painting/smooth_painting.h"

#include "core/parallel.h"
#include "core/pixel.h"
#include "effects/effects.h"
#include "effects/painting/smooth_matching.h"
#include "effects/painting/smooth_strokes.h"
#include "effects/painting/stamp_painting.h"
#include "engine/effect_context.h"
#include "engine/repository.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>

namespace pictavo {

namespace smooth {

Plan planFor(int P1, int P2) {
    Plan p{};
    p.S = clampInt(P1 / 2, 8, 50);
    p.HalfSize = p.S / 2;
    p.cycles = clampInt(P2 / 20, 1, 5);
    p.cell = std::max(1, p.S / 10);
    return p;
}

void fillWhitePixels(QImage& dest, const QImage& reference) {
    const int w = dest.width(), h = dest.height();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    const auto canvasRows = rowTable(dest);
    const auto refRows = rowTable(reference);
    // 1: marked, 2: visited.
    std::vector<std::uint8_t> state(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TAlphaColor r = refRows[std::size_t(y)][x];
            if (alphaOf(r) > 9 && channelSum(canvasRows[std::size_t(y)][x]) / 3 - channelSum(r) / 3 > 15)
                state[std::size_t(y) * w + x] = 1;
        }

    std::vector<int> stack, patch;
    for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
            const std::size_t seed = std::size_t(sy) * w + sx;
            if (state[seed] != 1) continue;
            state[seed] = 2;
            stack.assign(1, int(seed));
            patch.clear();
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                patch.push_back(p);
                const int px = p % w, py = p / w;
                const int nx[4] = {px - 1, px + 1, px, px};
                const int ny[4] = {py, py, py - 1, py + 1};
                for (int i = 0; i < 4; ++i) {
                    if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
                    const int q = ny[i] * w + nx[i];
                    const int dx = nx[i] - sx, dy = ny[i] - sy;
                    if (state[std::size_t(q)] != 1 || dx * dx + dy * dy > 625) continue;
                    state[std::size_t(q)] = 2;
                    stack.push_back(q);
                }
            }
            std::int64_t sR = 0, sG = 0, sB = 0, count = 0;
            for (int p : patch) {
                const TAlphaColor r = refRows[std::size_t(p / w)][p % w];
                if (alphaOf(r) < 11) continue;
                sR += redOf(r), sG += greenOf(r), sB += blueOf(r), ++count;
            }
            if (count == 0) continue;
            const TAlphaColor fill =
                makeColor(255, unsigned(sR / count), unsigned(sG / count), unsigned(sB / count));
            for (int p : patch)
                canvasRows[std::size_t(p / w)][p % w] = fill;
        }
}

void despeckle(QImage& dest) {
    const int w = dest.width(), h = dest.height();
    const auto rows = rowTable(dest);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            TAlphaColor& p = rows[std::size_t(y)][x];
            if (alphaOf(p) <= 9) continue;
            const int g = channelSum(p) / 3;
            int sR = 0, sG = 0, sB = 0, count = 0, darker = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const TAlphaColor q = rows[std::size_t(y + dy)][x + dx];
                    if (alphaOf(q) <= 9) continue;
                    sR += redOf(q), sG += greenOf(q), sB += blueOf(q), ++count;
                    if (g - channelSum(q) / 3 > 30) ++darker;
                }
            if (count > 0 && darker > 5)
                p = makeColor(255, unsigned(sR / count), unsigned(sG / count), unsigned(sB / count));
        }
}

} // namespace smooth

void TemplateMatching(const QImage& Source, QImage& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview, EffectContext& ctx) {
    using namespace smooth;
    using Clock = std::chrono::steady_clock;
    if (ctx.IsEffectCancelled()) return;

    QImage AtlasImage;
    ctx.withRepository([&](Repository& r) { AtlasImage = r.TemplateMatchingBrushes; });
    // Both template cells must lie inside the atlas; without them nothing is painted.
    if (AtlasImage.width() < 2 * kAtlasCell || AtlasImage.height() < 8 * kAtlasCell) return;
    AtlasImage = toPremultiplied(AtlasImage);

    const Plan plan = planFor(P1, P2);
    const int S = plan.S, HalfSize = plan.HalfSize;
    const int w = Source.width(), h = Source.height();
    if (w <= 0 || h <= 0) return;
    std::vector<TMatch> MatchTable(std::size_t(w) * std::size_t(h), kUnmatched);
    std::vector<std::uint8_t> ContrastMap;
    Workspace workspace;
    const double total = plan.cycles * 430.0; // per cycle: 4 passes of 100, gap filling 20, 10
    double sum = 0;
    const std::function<bool()> cancelled = [&ctx] { return ctx.IsEffectCancelled(); };

    auto UpdateProgress = [&](int value) {
        if (!ctx.IsEffectCancelled()) ctx.ShowProgress(clampInt(value, 0, 101));
    };
    SnapshotPool snapshots;
    Clock::time_point lastDisplay{};
    bool displayed = false;
    auto UpdateDisplay = [&](bool force) {
        if (Preview) return;
        const Clock::time_point now = Clock::now();
        if (!force && displayed && now - lastDisplay <= std::chrono::milliseconds(1000)) return;
        ctx.ShowIntermediateResult(snapshots.take(Dest), -1);
        lastDisplay = now;
        displayed = true;
    };

    UpdateProgress(0);
    QImage image = toPremultiplied(Source); // the picture matched in this cycle
    const int stride = int(image.bytesPerLine() / 4);
    std::uint32_t passIndex = 0;

    // Matching, stroke selection and order of one pass into `strokes`; false when cancelled on
    // the way. The picture (and so its contrast map) stays the same through the passes of a
    // cycle; `reuse` says whether the pass records its footprint errors or replays those of the
    // previous pass.
    auto ChooseStrokes = [&](const TemplateSet& templates, MatchReuse reuse,
                             std::vector<TScoredStroke>& strokes) {
        sum += 8;
        matchPixels(image, ContrastMap, templates, HalfSize, ctx.random().derived(passIndex++).state(),
                    MatchTable, cancelled, &workspace, reuse);
        if (cancelled()) return false;
        sum += 40;
        selectStrokes(MatchTable, w, h, HalfSize, plan.cell, strokes);
        sum += 20;
        sortAndTrimStrokes(strokes, workspace.spare);
        sum += 8;
        return true;
    };
    // Stamps the strokes in order, in chunks of max(200, count div 10), each drawn by bands (in
    // parallel outside a SerialScope); cancellation (and, when `report` is set, progress and the intermediate
    // display) come between chunks. False when cancelled on the way.
    auto DrawStrokes = [&](const std::vector<TScoredStroke>& strokes, const TemplateSet& templates,
                           bool report) {
        const int count = int(strokes.size());
        const int every = std::max(200, count / 10);
        for (int drawn = 0; drawn < count;) {
            if (cancelled()) return false;
            const int next = std::min(count, drawn + every);
            drawStrokes(Dest, strokes, drawn, next, templates);
            drawn = next;
            if (report && drawn % every == 0) {
                UpdateProgress(roundHalfEven((sum + double(drawn) / count * 24) / total * 100));
                UpdateDisplay(false);
            }
        }
        return true;
    };

    // Large pictures on more than one core stamp each pass's strokes on a thread of their own
    // while the next pass is matched and its strokes chosen (the serial steps, stroke choice and
    // order, gap filling, no longer leave a core idle): the matching reads only the picture,
    // never the canvas, and the stamping (with the gap filling before the second pass) keeps its
    // order, so the canvas is the same. Progress, displays and snapshots stay on this thread and
    // come when a pass's stamping has ended.
    const bool overlap = parallelThreadCount() > 1 && !inSerialScope() && std::int64_t(w) * h >= 1000000;
    std::array<TemplateSet, 2> templateSets;               // pass 1's, and those of passes 2 .. 4
    std::array<std::vector<TScoredStroke>, 2> strokeLists; // a pass's strokes, the next pass's
    std::future<bool> stamping;                            // the previous pass's stamping
    int stampingPass = 0;
    // Waits for the previous pass's stamping; false when it was cancelled.
    auto EndStamping = [&]() {
        if (!stamping.valid()) return true;
        const bool done = stamping.get();
        if (stampingPass == 2) sum += 20;
        if (!done || cancelled()) return false;
        sum += 24;
        UpdateProgress(roundHalfEven(sum / total * 100));
        UpdateDisplay(true);
        if (Preview) ctx.ShowPreviewSnapshot(Dest.copy());
        return true;
    };

    for (int cycle = 1; cycle <= plan.cycles && !cancelled(); ++cycle) {
        if (cycle > 1) image = Dest.copy();

        // A white silhouette of the picture to paint on.
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const TAlphaColor*>(image.constScanLine(y));
            auto* dst = reinterpret_cast<TAlphaColor*>(Dest.scanLine(y));
            for (int x = 0; x < w; ++x)
                dst[x] = alphaOf(src[x]) * 0x01010101u;
        }
        UpdateDisplay(true);

        buildContrastMap(image, ContrastMap);
        for (int pass = 1; pass <= 4; ++pass) {
            if (cancelled()) break;
            if (pass <= 2)
                templateSets[std::size_t(pass - 1)] = prepareTemplates(AtlasImage, pass, S, HalfSize, stride);
            const TemplateSet& templates = templateSets[pass == 1 ? 0 : 1];
            // Pass 1 has templates of its own; passes 3 and 4 replay what pass 2 records.
            const MatchReuse reuse = pass == 1   ? MatchReuse::None
                                     : pass == 2 ? MatchReuse::Record
                                                 : MatchReuse::Replay;
            std::vector<TScoredStroke>& strokes = strokeLists[std::size_t(pass % 2)];
            if (overlap) {
                if (!ChooseStrokes(templates, reuse, strokes) || !EndStamping()) break;
                stampingPass = pass;
                stamping = std::async(std::launch::async, [&, pass] {
                    // One thread stamps, by bands in order; the pool's threads stay with the
                    // matching (stamping by bands on the pool as well measured 25 % more CPU time).
                    // The last pass's stamping has no matching beside it: it takes the pool.
                    std::optional<SerialScope> serial;
                    if (pass < 4) serial.emplace();
                    if (pass == 2) fillWhitePixels(Dest, image);
                    return DrawStrokes(strokes, templates, false);
                });
                continue;
            }
            if (pass == 2) {
                fillWhitePixels(Dest, image);
                sum += 20;
                UpdateDisplay(true);
            }
            if (!ChooseStrokes(templates, reuse, strokes) || !DrawStrokes(strokes, templates, true)) break;
            sum += 24;
            UpdateDisplay(true);
            if (Preview) ctx.ShowPreviewSnapshot(Dest.copy());
        }
        if (!EndStamping() || cancelled()) break;
        despeckle(Dest);
        sum += 10;
        UpdateProgress(roundHalfEven(sum / total * 100));
    }
    if (cancelled()) {
        // Strokes drawn so far stay in Dest; a full run still hides its progress bar.
        ctx.EndProgress();
        return;
    }
    UpdateDisplay(true);
    UpdateProgress(101);
}

} // namespace pictavo

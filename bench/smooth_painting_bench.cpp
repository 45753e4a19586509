// The steps of one smooth-painting pass (effect 304) at its defaults (template 17, grid cell 1) on
// a 3-megapixel photo: contrast map, matching, stroke selection, sorting, stamping, gap filling
// and the speckle clean-up. Each step starts from the previous step's real output.
#include "core/pixel.h"
#include "effects/painting/smooth_matching.h"
#include "effects/painting/smooth_painting.h"
#include "effects/painting/smooth_strokes.h"
#include "engine/repository.h"
#include "io/image_io.h"

#include <benchmark/benchmark.h>

namespace pictavo {
namespace {

using namespace smooth;

// Every step's input and output for one pass, computed once so that each benchmark can time a
// single step on real data from the step before it.
struct PassData {
    // The plan's S, HalfSize and cell are what template preparation, matching and selection below
    // are given.
    Plan plan = planFor(35, 0);
    QImage image;
    TemplateSet templates;
    std::vector<std::uint8_t> contrast;
    std::vector<TMatch> table; // as matched
    std::vector<TScoredStroke> selected, sorted;
    QImage silhouette, painted; // before and after stamping
};

// Built on the first call, which each benchmark makes before its timed loop, so building the whole
// pass is never timed.
const PassData& pass() {
    static const PassData data = [] {
        PassData d;
        QImage photo = decodeImageFile(QStringLiteral(PICTAVO_SOURCE_DIR "/resources/default-photo.jpg"));
        // If the photo fails to decode, a flat grey surface stands in so that the benchmarks still
        // run.
        if (photo.isNull()) {
            photo = makeSurface(960, 1440);
            photo.fill(0xFF808080u);
        }
        // 1500 x 2000 is 3,000,000 pixels, the 3 megapixels of the benchmark names.
        d.image = toPremultiplied(photo.scaled(1500, 2000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const int w = d.image.width(), h = d.image.height();
        // The last argument is the row stride in pixels: bytesPerLine / 4, e.g. 6000 / 4 = 1500
        // for this 32-bit picture.
        d.templates = prepareTemplates(toPremultiplied(Repository::builtIn().TemplateMatchingBrushes), 1,
                                       d.plan.S, d.plan.HalfSize, int(d.image.bytesPerLine() / 4));
        buildContrastMap(d.image, d.contrast);
        // One match entry per pixel, all starting unmatched before matchPixels fills them in.
        d.table.assign(std::size_t(w) * h, kUnmatched);
        matchPixels(d.image, d.contrast, d.templates, d.plan.HalfSize, 1, d.table);
        // Selection gets a copy, so d.table stays as matched; Select copies it again before each
        // timed call.
        std::vector<TMatch> table = d.table;
        d.selected = selectStrokes(table, w, h, d.plan.HalfSize, d.plan.cell);
        d.sorted = d.selected;
        sortAndTrimStrokes(d.sorted);
        // The stamping canvas starts all white; painted is a copy of it after every sorted stroke
        // is drawn.
        d.silhouette = makeSurface(w, h);
        d.silhouette.fill(0xFFFFFFFFu);
        d.painted = d.silhouette.copy();
        drawStrokes(d.painted, d.sorted, 0, int(d.sorted.size()), d.templates);
        return d;
    }();
    return data;
}

// kIsIterationInvariantRate multiplies the 3.0 megapixels by the iteration count and divides by
// the time, giving megapixels per second.
void setPixels(benchmark::State& state) {
    const PassData& d = pass();
    state.counters["Mpix/s"] = benchmark::Counter(double(d.image.width()) * d.image.height() / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void ContrastMap(benchmark::State& state) {
    const PassData& d = pass();
    std::vector<std::uint8_t> contrast;
    for (auto _ : state) {
        buildContrastMap(d.image, contrast);
        benchmark::DoNotOptimize(contrast.data());
    }
    setPixels(state);
}

void Match(benchmark::State& state) {
    const PassData& d = pass();
    // Sized like d.table, but refilled before each call, so only its size is taken from the pass.
    std::vector<TMatch> table(d.table.size());
    Workspace workspace; // reused from pass to pass, as in a run
    for (auto _ : state) {
        // The reset to unmatched is inside the timed region, so it counts toward the match time.
        std::fill(table.begin(), table.end(), kUnmatched);
        matchPixels(d.image, d.contrast, d.templates, d.plan.HalfSize, 1, table, {}, &workspace);
        benchmark::DoNotOptimize(table.data());
    }
    setPixels(state);
}

void Select(benchmark::State& state) {
    const PassData& d = pass();
    std::vector<TMatch> table;
    std::vector<TScoredStroke> strokes;
    for (auto _ : state) {
        // Only the copy is paused, so every timed selection starts from the matched table rather
        // than from the previous call's result.
        state.PauseTiming();
        table = d.table;
        state.ResumeTiming();
        selectStrokes(table, d.image.width(), d.image.height(), d.plan.HalfSize, d.plan.cell, strokes);
        benchmark::DoNotOptimize(strokes.data());
    }
    setPixels(state);
}

void Sort(benchmark::State& state) {
    const PassData& d = pass();
    // spare lives across iterations, so sorting can reuse its storage from call to call.
    std::vector<TScoredStroke> strokes, spare;
    for (auto _ : state) {
        state.PauseTiming();
        strokes = d.selected;
        state.ResumeTiming();
        sortAndTrimStrokes(strokes, spare);
        benchmark::DoNotOptimize(strokes.data());
    }
    setPixels(state);
}

void Stamp(benchmark::State& state) {
    const PassData& d = pass();
    QImage canvas;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh white canvas each time, so strokes never land on the previous iteration's paint.
        canvas = d.silhouette.copy();
        state.ResumeTiming();
        drawStrokes(canvas, d.sorted, 0, int(d.sorted.size()), d.templates);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    setPixels(state);
}

void FillGaps(benchmark::State& state) {
    const PassData& d = pass();
    QImage canvas;
    for (auto _ : state) {
        state.PauseTiming();
        canvas = d.painted.copy();
        state.ResumeTiming();
        // The gaps are filled from d.image, the scaled photo the pass started from.
        fillWhitePixels(canvas, d.image);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    setPixels(state);
}

void Despeckle(benchmark::State& state) {
    const PassData& d = pass();
    QImage canvas;
    for (auto _ : state) {
        state.PauseTiming();
        // Despeckling starts from the stamped canvas, not from the output of gap filling.
        canvas = d.painted.copy();
        state.ResumeTiming();
        despeckle(canvas);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    setPixels(state);
}

// UseRealTime reports wall-clock time for each step, under names grouped as Smooth/.
BENCHMARK(ContrastMap)->Name("Smooth/contrast_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Match)->Name("Smooth/match_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Select)->Name("Smooth/select_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sort)->Name("Smooth/sort_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Stamp)->Name("Smooth/stamp_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FillGaps)->Name("Smooth/fill_gaps_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Despeckle)->Name("Smooth/despeckle_3MP")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace pictavo
